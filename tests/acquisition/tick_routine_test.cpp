// The tick routine's branches, called directly (the tick thread is stopped).
#include <vector>

#include "acquisition/recording.h"
#include "acquisition_fixture.h"
#include "base/settings.h"
#include "machine/machine.h"
#include "platform/timer.h"
#include "signal/sample_array.h"
#include "workbench/workbench.h"

namespace kalvar::test {
namespace {

using TickRoutine = AcquisitionTest;

constexpr std::uint16_t kPort = 0x379;

void arm(std::uint16_t lastSlot) {
    sampleLimit.store(lastSlot);
    samplePos.store(0);
}

TEST_F(TickRoutine, ChainsFirstThenStoresOnePortBytePerSlotUntilTheLastSlot) {
    replay({0x81, 0x02, 0x83, 0x04, 0x85});
    installTickSpy();
    hookTick(recordTick);
    workbench().settings.delayTicks = 10;
    delayCounter.store(0);
    arm(3);
    for (int i = 0; i < 4; ++i) recordTick();

    // The chained routine ran first at every tick, seeing the slot before the tick's store.
    EXPECT_EQ(tickSpySeen().positions, (std::vector<std::uint16_t>{0, 1, 2, 3}));
    EXPECT_EQ(workbench().sampleArray.sample(1), 0x81);
    EXPECT_EQ(workbench().sampleArray.sample(2), 0x02);
    EXPECT_EQ(workbench().sampleArray.sample(3), 0x83);
    EXPECT_EQ(workbench().sampleArray.sample(4), 0x00);
    EXPECT_EQ(samplePos.load(), 3);
    // Past the last slot sampling is disarmed: the fourth tick counted the delay instead and
    // read nothing from the port.
    EXPECT_EQ(delayCounter.load(), 1u);
    EXPECT_EQ(machine::inb(kPort), 0x04);
}

TEST_F(TickRoutine, DelayCountsUntilItExceedsDelayTicksAndReadsNothing) {
    replay({0x11, 0x22});
    workbench().settings.delayTicks = 2;
    delayCounter.store(1);
    waitOver.store(true);
    std::vector<std::uint32_t> counts;
    for (int i = 0; i < 4; ++i) {
        recordTick();
        counts.push_back(delayCounter.load());
    }
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{2, 3, 3, 3}));
    EXPECT_EQ(machine::inb(kPort), 0x11);
}

TEST_F(TickRoutine, DelayCounterReachesDelaysBeyondSixteenBits) {
    workbench().settings.delayTicks = 70000;
    delayCounter.store(69999);
    recordTick();
    recordTick();
    recordTick();
    EXPECT_EQ(delayCounter.load(), 70001u);
}

TEST_F(TickRoutine, AfterTheWaitTheTickDoesNothing) {
    replay({0x20, 0x00});
    workbench().settings.delayTicks = 0;
    delayCounter.store(1);
    waitOver.store(true);
    saverLimit.store(10);
    saverCounter.store(1);
    recordTick();
    EXPECT_EQ(saverCounter.load(), 1);
    EXPECT_EQ(machine::inb(kPort), 0x20);
}

// DAC entry 63 set by each tick, or -1 when the tick left it alone.
std::vector<int> blinkWrites(int ticks) {
    std::vector<int> out;
    for (int i = 0; i < ticks; ++i) {
        machine::setDacEntry(63, 1, 1, 1);
        recordTick();
        const DacEntry e = dacEntry(63);
        out.push_back(e == DacEntry{1, 1, 1} ? -1 : e.r);
    }
    return out;
}

void startWait(std::uint16_t perSecond, std::int32_t limit) {
    workbench().settings.ticksPerSecond = perSecond;
    workbench().settings.delayTicks = 0;
    delayCounter.store(1);
    blinkCounter.store(static_cast<std::uint16_t>(perSecond - 1));
    saverCounter.store(1);
    saverLimit.store(limit);
    waitOver.store(false);
}

TEST_F(TickRoutine, WaitBlinksColourFifteenTwiceASecondAndCountsTheIdleTicks) {
    replay({0xFF});
    // The defaults: 18 ticks a second. The wait's first tick is bright; the counter then runs
    // from 1 to 18, so bright comes every 17 ticks and dim when the counter passes 9.
    startWait(18, 54);
    const std::vector<int> writes = blinkWrites(37);
    for (int i = 0; i < 37; ++i) {
        const int tick = i + 1;
        const int want = (tick == 1 || tick == 18 || tick == 35) ? 63 : (tick == 9 || tick == 26) ? 42 : -1;
        EXPECT_EQ(writes[i], want) << "tick " << tick;
    }
    EXPECT_EQ(saverCounter.load(), 38); // 1 + 37 ticks, short of the limit

    blinkWrites(30);
    EXPECT_EQ(saverCounter.load(), 54); // stops at the limit

    // Dark: the levels of the dimmed blink.
    blinkBright.store(32);
    blinkDim.store(0);
    startWait(4, 100);
    EXPECT_EQ(blinkWrites(5), (std::vector<int>{32, 0, -1, 32, 0}));
}

TEST_F(TickRoutine, SynchroEdgeFromUnequalToEqualEndsTheWait) {
    struct Case {
        std::int16_t level;             // 1 High, 2 Low
        std::vector<std::uint8_t> port; // one byte read per tick
        int edgeTick;                   // 0: no edge
    };
    const Case cases[] = {
        {1, {0x20, 0xFF, 0x00, 0x1F, 0x20}, 5}, // already high at the start is no edge
        {1, {0x00, 0xDF, 0xDF, 0x3F}, 4},       {1, {0xFF, 0xFF, 0xFF, 0xFF}, 0}, // a floating bus never ends the wait
        {2, {0x00, 0x20, 0xFF, 0xDF}, 4},       {2, {0x20, 0x00, 0x00, 0x00}, 2},
    };
    for (const Case& c : cases) {
        workbench().settings.syncBit = 5;
        workbench().settings.syncLevel = c.level;
        deriveRecordValues(workbench().settings.activeParameter, workbench().settings);
        replay(c.port);
        startWait(18, 54);
        syncMatched.store(true);
        int endedAt = 0;
        for (int tick = 1; tick <= static_cast<int>(c.port.size()); ++tick) {
            recordTick();
            if (waitOver.load()) {
                endedAt = tick;
                break;
            }
        }
        EXPECT_EQ(endedAt, c.edgeTick) << "level " << c.level << ", first byte " << int(c.port[0]);
    }
}

TEST_F(TickRoutine, RecordingRatesGiveTheirTimerDivisors) {
    pitSetMode(0, 3, 3);
    struct Case {
        std::int32_t hz;
        std::uint16_t divisor;
    };
    for (const Case c : {Case{15000, 80}, Case{30000, 40}, Case{10000, 119}, Case{18, 0}, Case{0, 0}}) {
        setRecordTimerRate(c.hz);
        EXPECT_EQ(machine::timerDivisor(), c.divisor) << c.hz;
        EXPECT_EQ(recordTimerRate(), c.hz);
    }
    setRecordTimerRate(15000);
    EXPECT_NEAR(machine::tickRateHz(), 14914.8, 0.05);
}

} // namespace
} // namespace kalvar::test
