#include "tests/support/offscreen_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "machine/machine.h"

namespace kalvar::test {

void startOffscreenMachine(const std::string& suite) {
    static bool started = false;
    if (started) return;
    setenv("KALVAR_VIDEO", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    machine::StartOptions options;
    options.role = machine::Role::Detached;
    options.machineName = "/kalvar-test-" + suite + "-" + std::to_string(getpid());
    std::string error;
    ASSERT_TRUE(machine::machineStart(options, &error)) << error;
    ASSERT_TRUE(machine::displayOpen(&error)) << error;
    started = true;
}

} // namespace kalvar::test
