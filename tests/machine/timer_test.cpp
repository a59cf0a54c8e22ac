/*
 * Drives the interval timer through its ports and through setTimerDivisor, and checks the rate,
 * the counter reads and the thread that calls the routine on the user tick vector. The routines
 * here report through file-level atomics, which a test resets before it starts the thread. The
 * divisor is set before startTickThread, and the tick statistics are read after stopTickThread,
 * when no tick can change them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/wait.h>
#include <thread>

#include "machine_fixture.h"

namespace machine {
namespace {

using testing::DetachedMachine;
using testing::uniqueMachineName;

class IntervalTimer : public DetachedMachine {
protected:
    // The thread stops and the vector is cleared before the base class takes its turn, so no tick
    // runs a routine during that teardown, even when a failed ASSERT left the test early.
    void TearDown() override {
        stopTickThread();
        setVector(kVectorUserTick, {});
        DetachedMachine::TearDown();
    }
};

TEST_F(IntervalTimer, ModeByteThenLowAndHighByteLoadChannelZero) {
    // A divisor of 0 counts as 65536: 1193182 / 65536 gives the 18.2065 Hz below.
    EXPECT_EQ(timerDivisor(), 0);
    EXPECT_NEAR(tickRateHz(), 18.2065, 1e-3);
    outb(0x43, 0x36); // channel 0, low then high, mode 3
    outb(0x40, 80);
    EXPECT_EQ(timerDivisor(), 0); // not before the high byte
    outb(0x40, 0);
    EXPECT_EQ(timerDivisor(), 80);
    EXPECT_NEAR(tickRateHz(), 1193182.0 / 80, 1e-6);
    // In this mode a single write completes the load, with no wait for a high byte.
    outb(0x43, 0x16); // low byte only
    outb(0x40, 40);
    EXPECT_EQ(timerDivisor(), 40);
    outb(0x43, 0x36);
    outb(0x40, 0);
    outb(0x40, 0);
    EXPECT_EQ(timerDivisor(), 0);
}

TEST_F(IntervalTimer, CountReadsStayWithinTheDivisor) {
    outb(0x43, 0x36);
    outb(0x40, 0x00);
    outb(0x40, 0x10); // 1000h
    for (int i = 0; i < 20; ++i) {
        // Latching freezes the count, so the low and high bytes read next belong to the same value
        // although the counter runs on.
        outb(0x43, 0x00); // latch
        std::uint16_t count = inb(0x40);
        count = static_cast<std::uint16_t>(count | inb(0x40) << 8);
        EXPECT_GE(count, 1);
        EXPECT_LE(count, 0x1000);
    }
}

std::atomic<int> g_ticks{0};
std::atomic<bool> g_lockHeldInTick{true};
// Runs on the tick thread. The probe blocks in interruptsOff while the tick owns the lock, so got
// must still be false after the pause. The lock has to be released before join, or both threads
// would wait for each other.
void countingTick() {
    g_ticks.fetch_add(1);
    // The tick runs holding the interrupt lock: another thread cannot take it meanwhile.
    std::atomic<bool> got{false};
    std::thread probe([&] {
        interruptsOff();
        got = true;
        interruptsOn();
    });
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (got) g_lockHeldInTick = false;
    interruptsOn(); // let the probe through, then take the lock back for the thread's count
    probe.join();
    interruptsOff();
}

// Polls for at most 400 x 5 ms, about two seconds, and returns as soon as the count is reached.
bool waitFor(const std::atomic<int>& counter, int atLeast) {
    for (int i = 0; i < 400 && counter.load() < atLeast; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return counter.load() >= atLeast;
}

TEST_F(IntervalTimer, TickThreadRunsOwnRoutineUnderTheInterruptLock) {
    g_ticks = 0;
    g_lockHeldInTick = true;
    setTimerDivisor(1193); // about 1 kHz
    setVector(kVectorUserTick, {selfPid(), registerRoutine(countingTick)});
    startTickThread();
    EXPECT_TRUE(waitFor(g_ticks, 10));
    stopTickThread();
    EXPECT_TRUE(g_lockHeldInTick.load());
}

std::atomic<int> g_plainTicks{0};
void plainTick() { g_plainTicks.fetch_add(1); }

TEST_F(IntervalTimer, RoutineTakenOffTheVectorNoLongerRuns) {
    g_plainTicks = 0;
    setTimerDivisor(1193);
    Vector mine{selfPid(), registerRoutine(plainTick)};
    setVector(kVectorUserTick, mine);
    startTickThread();
    ASSERT_TRUE(waitFor(g_plainTicks, 3));
    setVector(kVectorUserTick, {});
    // Lets a call already under way finish before the count is taken. The 50 ms that follow would
    // hold about 50 ticks at this rate.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int before = g_plainTicks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_plainTicks.load(), before);
}

TEST(TickChain, RoutineHookedOverByAnotherProcessKeepsRunning) {
    std::string name = uniqueMachineName("chain");
    std::string error;
    ASSERT_TRUE(machineStart({Role::Detached, name}, &error)) << error;
    g_plainTicks = 0;
    setTimerDivisor(1193);
    setVector(kVectorUserTick, {selfPid(), registerRoutine(plainTick)});
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // Same mapping, another process: it hooks 1Ch over the parent's routine.
        setVector(kVectorUserTick, {selfPid(), 7});
        char c = 'h';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c;
    // Blocks until the child has replaced the vector, so the owner checked next is the child. The
    // child then pauses, staying alive as owner while the parent's routine must go on being
    // called.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(getVector(kVectorUserTick).ownerPid, child);
    startTickThread();
    EXPECT_TRUE(waitFor(g_plainTicks, 5));
    stopTickThread();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    machineStop();
}

TEST(TickCount, ForegroundAdvancesTheBiosTickAtTheStandardRate) {
    std::string name = uniqueMachineName("bda");
    std::string error;
    ASSERT_TRUE(machineStart({Role::Foreground, name}, &error)) << error;
    // With the thread stopped, no tick falls between setting the divisor, reading the starting
    // count and clearing the statistics.
    stopTickThread();
    setTimerDivisor(6554); // ten times the standard rate: one BIOS tick every ten
    std::uint32_t before = bdaRead32(bda::kTickCount);
    resetTickStats();
    startTickThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stopTickThread();
    std::uint32_t advanced = bdaRead32(bda::kTickCount) - before;
    // Each timer tick is worth 6554/65536 of a BIOS tick. At about 182 Hz, 400 ms give some 72
    // ticks, so the count advances by about 7; the tolerance of 1 covers the unfinished fraction.
    double expected = static_cast<double>(tickStats().ticks) * 6554 / 65536;
    EXPECT_GT(tickStats().ticks, 10u);
    EXPECT_NEAR(advanced, expected, 1.0);
    setTimerDivisor(0);
    machineStop();
}

TEST_F(IntervalTimer, StatsReportLatenessOfEveryTick) {
    resetTickStats();
    setTimerDivisor(2386); // 500 Hz
    startTickThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopTickThread();
    TickStats s = tickStats();
    EXPECT_GT(s.ticks, 10u);
    EXPECT_GE(s.p99LatenessUs, 0.0);
    EXPECT_LE(s.meanLatenessUs, s.maxLatenessUs);
}

} // namespace
} // namespace machine
