// What the player types is what the program reads: key words from the resident copy arrive
// through the program's own event poll as its key codes (128 + scan code for extended keys).
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <time.h>

#include "demoplayer/resident.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/timer.h"
#include "platform/events.h"
#include "rovel_process.h"

namespace demoplayer {
namespace {

// The monotonic clock keeps the deadlines right even if the wall clock is set during the test.
std::int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

TEST(PlayedKeys, ReachTheProgramsEventPollAsItsKeyCodes) {
    const std::string name = testing::uniqueMachineName("keycodes");
    machine::StartOptions start;
    start.role = machine::Role::Detached;
    start.machineName = name;
    std::string error;
    ASSERT_TRUE(machine::machineStart(start, &error)) << error;
    machine::setTimerDivisor(1193); // 1000 Hz

    struct Key {
        std::uint16_t word;
        std::uint8_t code;
    };
    const Key keys[] = {{0x3B00, 187}, {0x3C00, 188}, {0x2D00, 173}, {0x5000, 208}, {0x1E61, 97}, {0x1C0D, 13}};
    std::vector<unsigned short> words;
    for (const Key& k : keys) words.push_back(k.word);
    testing::ScratchFolder dir;
    dir.write("codes.key", testing::scriptBytes(words));
    const auto loaded = testing::runRovel({"l+", "codes.key", "d=5", "p=2"}, name, dir.path());
    ASSERT_EQ(loaded.out, "Rovel loaded !\n");

    kalvar::resetEventState();
    for (const Key& k : keys) {
        const std::int64_t deadline = nowMs() + 5000;
        while (!machine::biosKeyAvailable() && nowMs() < deadline) machine::waitForInput(5);
        ASSERT_TRUE(machine::biosKeyAvailable()) << "waiting for " << std::hex << k.word;
        kalvar::Event event;
        kalvar::getEvent(event);
        EXPECT_EQ(event.kind, kalvar::evKeyboard);
        EXPECT_EQ(event.keyCode, k.code) << std::hex << k.word;
    }

    EXPECT_EQ(testing::runRovel({"l-"}, name).out, "Rovel unloaded !\n");
    ResidentBlock b;
    std::memcpy(&b, machine::residentArea() + kResidentBlockOffset, sizeof b);
    if (b.playerSignature == kPlayerSignature) ::kill(b.residentPid, SIGKILL);
    machine::machineStop();
}

} // namespace
} // namespace demoplayer
