// A machine of one process alone (Role::Detached without a name, as render uses) keeps no name
// in /dev/shm while it runs, so that a process ended by any signal leaves nothing there; the
// machine works all the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "machine/keyboard.h"
#include "machine/machine.h"

namespace {

bool ownSegmentListed() {
    const std::string prefix = "kalvar-test-" + std::to_string(::getpid()) + "-";
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", e))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(PrivateMachine, RunsWithoutANameLeftInSharedMemory) {
    std::string error;
    ASSERT_TRUE(machine::machineStart({machine::Role::Detached, ""}, &error)) << error;
    EXPECT_FALSE(ownSegmentListed());
    ASSERT_TRUE(machine::biosStoreKey(0x1c0d));
    ASSERT_TRUE(machine::biosKeyAvailable());
    EXPECT_EQ(machine::biosReadKey(), 0x1c0du);
    machine::machineStop();
    EXPECT_FALSE(ownSegmentListed());
}

} // namespace
