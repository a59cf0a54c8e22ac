/*
 * Starts one offscreen machine per test process and reads pixels back from its screen.
 */
#include "tests/support/offscreen_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "machine/display.h"
#include "machine/machine.h"
#include "machine/shared.h"

namespace kalvar::test {

void startOffscreenMachine(const std::string& suite) {
    static bool started = false;
    if (started) return;
    // Both variables must be in the environment before the machine and the display are started
    // below.
    setenv("KALVAR_VIDEO", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    machine::StartOptions options;
    options.role = machine::Role::Detached;
    options.machineName = "/kalvar-test-" + suite + "-" + std::to_string(getpid());
    std::string error;
    ASSERT_TRUE(machine::machineStart(options, &error)) << error;
    ASSERT_TRUE(machine::displayOpen(&error)) << error;
    // Reached only when both starts succeeded, because a failed ASSERT_TRUE returns from the
    // function; a later call then tries again.
    started = true;
}

std::uint8_t pixel(int x, int y) { return machine::getPixel(x, y); }

int countColour(int x1, int y1, int x2, int y2, std::uint8_t colour) {
    machine::InterruptGuard noTicks;
    int n = 0;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (machine::getPixel(x, y) == colour) ++n;
    return n;
}

} // namespace kalvar::test
