/*
 * Checks the timer divisor, the hook on the user tick vector, the beeper and the setting of the
 * DOS clock. The fixture starts a machine, then clears savedTickVector and the speaker log, which
 * would otherwise carry over from test to test. The hook tests place a known vector, hook over it,
 * and check that unhookTick puts it back. TearDown unhooks while the machine still runs, then
 * switches the sound on again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "machine/machine.h"
#include "platform/timer.h"

namespace kalvar {
namespace {

// Beeps follow the switch handed to connectSoundSwitch.
void setSoundForTest(bool on) {
    // Static because connectSoundSwitch gets its address: the variable must outlive this call for
    // later beeps to read it.
    static bool soundOn = true;
    soundOn = on;
    connectSoundSwitch(&soundOn);
}

class TimerServices : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps a driver already chosen in the environment; otherwise the
        // dummy driver lets the tests run without sound hardware.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        std::string error;
        ASSERT_TRUE(machine::machineStart({machine::Role::Detached, ""}, &error)) << error;
        savedTickVector = {};
        machine::resetSpeakerLog();
    }
    void TearDown() override {
        unhookTick();
        setSoundForTest(true);
        machine::machineStop();
    }
};

TEST_F(TimerServices, FrequencyGivesTheDivisorLoadedIntoChannelZero) {
    struct Case {
        std::int32_t hz;
        std::uint16_t divisor;
    };
    // The divisor is the timer's input clock of about 1193180 Hz over the frequency, rounded:
    // 1193180 / 15000 = 79.5 gives 80. At 18 Hz it would be 66287, too much for 16 bits, so 18 and
    // below give 0, which the timer chip counts as 65536.
    const Case cases[] = {{0, 0}, {17, 0}, {18, 0}, {-5, 0}, {19, 62799}, {10000, 119}, {15000, 80}, {30000, 40}};
    pitSetMode(0, 3, 3);
    for (const auto& c : cases) {
        EXPECT_EQ(pitDivisorFor(c.hz), c.divisor) << c.hz;
        pitSetFrequency(c.hz);
        EXPECT_EQ(machine::timerDivisor(), c.divisor) << c.hz;
    }
    pitSetFrequency(18);
}

void tickA() {}
int g_tickBRuns = 0;
void tickB() { ++g_tickBRuns; }

TEST_F(TimerServices, HookingANullRoutineChangesNothing) {
    machine::Vector before{4242, 9};
    machine::setVector(machine::kVectorUserTick, before);
    hookTick(nullptr);
    EXPECT_EQ(machine::getVector(machine::kVectorUserTick), before);
    EXPECT_TRUE(savedTickVector.isNull());
    machine::setVector(machine::kVectorUserTick, {});
}

TEST_F(TimerServices, UnhookTwiceRestoresTheVectorOnce) {
    machine::Vector before{4242, 9};
    machine::setVector(machine::kVectorUserTick, before);
    hookTick(tickA);
    EXPECT_EQ(savedTickVector, before);
    EXPECT_EQ(machine::getVector(machine::kVectorUserTick).ownerPid, machine::selfPid());
    unhookTick();
    EXPECT_EQ(machine::getVector(machine::kVectorUserTick), before);
    EXPECT_TRUE(savedTickVector.isNull());
    machine::Vector later{4343, 1};
    machine::setVector(machine::kVectorUserTick, later);
    // With no hook left, a second unhook must not touch a vector that was set in the meantime.
    unhookTick();
    EXPECT_EQ(machine::getVector(machine::kVectorUserTick), later);
    machine::setVector(machine::kVectorUserTick, {});
}

TEST_F(TimerServices, HookOverTheBiosHandlerIsUndoneToo) {
    // The 1Ch vector starts null (the machine's own handler): the hook still comes off.
    hookTick(tickA);
    unhookTick();
    EXPECT_TRUE(machine::getVector(machine::kVectorUserTick).isNull());
}

TEST_F(TimerServices, HookingAgainReplacesTheFirstHookAndChainsToWhatWasBefore) {
    machine::Vector original{machine::selfPid(), machine::registerRoutine(tickB)};
    machine::setVector(machine::kVectorUserTick, original);
    hookTick(tickA);
    // The second call has to take the first hook off before saving. Otherwise savedTickVector
    // would hold the hook itself and chainSavedTick would not reach tickB.
    hookTick(tickA);
    EXPECT_EQ(savedTickVector, original);
    g_tickBRuns = 0;
    chainSavedTick();
    EXPECT_EQ(g_tickBRuns, 1);
    unhookTick();
    EXPECT_EQ(machine::getVector(machine::kVectorUserTick), original);
    machine::setVector(machine::kVectorUserTick, {});
}

TEST_F(TimerServices, BeepWithSoundOffReturnsAtOnce) {
    setSoundForTest(false);
    auto start = std::chrono::steady_clock::now();
    beep(100, 300);
    beep(0, 200); // the silent button pause too
    // The two beeps would last 500 ms if they waited, far above the limit of 150.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(machine::speakerLog().count, 0);
}

TEST_F(TimerServices, BeepSoundsAboveEighteenHertzAndAlwaysWaits) {
    setSoundForTest(true);
    auto start = std::chrono::steady_clock::now();
    // 18 Hz makes no sound and leaves no note in the log, but the 40 ms still pass.
    beep(18, 40);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(machine::speakerLog().count, 0);
    beep(50, 20);
    ASSERT_EQ(machine::speakerLog().count, 1);
    EXPECT_EQ(machine::speakerLog().notes[0].frequencyHz, 50u);
    // Allows one millisecond less than the 20 asked for, for the timing of the note.
    EXPECT_GE(machine::speakerLog().notes[0].durationMs, 19u);
}

TEST_F(TimerServices, DosClockIsSetFromTheBcdClockReading) {
    // Each byte holds two decimal digits, so 0x13 is 13 hours, not 19. The date comes as century,
    // year, month and day: 0x20 and 0x05 make 2005.
    restoreDosClockFrom({0x13, 0x45, 0x30}, {0x20, 0x05, 0x12, 0x31});
    machine::DosDateTime d = machine::dosGetDateTime();
    EXPECT_EQ(d.year, 2005);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 31);
    EXPECT_EQ(d.hours, 13);
    EXPECT_EQ(d.minutes, 45);
    restoreDosClock(); // back to the host's clock
    machine::RtcDate rtc = machine::rtcReadDate();
    // Turns the two digits back into a number, for example 0x25 into 2 * 10 + 5 = 25.
    EXPECT_EQ(machine::dosGetDateTime().year % 100, (rtc.yearBcd >> 4) * 10 + (rtc.yearBcd & 15));
}

} // namespace
} // namespace kalvar
