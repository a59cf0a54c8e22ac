/*
 * Checks the arithmetic that fills the dependent fields of Settings from the chosen ones.
 * deriveRecordValues settles rate and count against the signal length, updateDerivedValues then
 * works out masks and windows from them, and further functions turn masks into flags. They write
 * into the record they read, so the order of calls and earlier results matter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/settings.h"

namespace kalvar {
namespace {

TEST(Settings, DefaultsGiveTheDocumentedDerivedValues) {
    Settings s;
    // 15000 * 0.92 = 13800 samples, which in windows of 150 make the 92 expected below.
    s.sampleCount = static_cast<std::uint16_t>(std::nearbyint(s.sampleRate * s.signalInterval));
    deriveRecordValues(s.activeParameter, s);
    updateDerivedValues(s);
    EXPECT_EQ(s.sampleRate, 15000);
    EXPECT_EQ(s.sampleCount, 13800);
    EXPECT_NEAR(s.samplingPeriodUs, 66.67f, 0.01f);
    EXPECT_EQ(s.delayTicks, 3000);
    EXPECT_EQ(s.ticksPerSecond, 18);
    EXPECT_EQ(s.activeBitMask, 128);
    EXPECT_EQ(s.syncBitMask, 32);
    EXPECT_EQ(s.syncExpected, 32);
    EXPECT_EQ(s.windowLength, 150);
    EXPECT_EQ(s.windowCount, 92);
    computeStripLayout(s);
    EXPECT_EQ(s.stripY[1], 90);
    EXPECT_EQ(s.stripY[2], 160);
    EXPECT_EQ(s.stripY[3], 248);
}

TEST(Settings, ShortSignalShortensTheWindowForGood) {
    Settings s;
    s.sampleCount = 50;
    // 50 samples at 15000 Hz last 1/300 s, less than the default window, so the window shrinks to
    // the whole signal.
    s.signalInterval = 50.0 / 15000.0;
    updateDerivedValues(s);
    EXPECT_FLOAT_EQ(s.estimateInterval, static_cast<float>(1.0 / 300.0));
    EXPECT_EQ(s.windowLength, 50);
    EXPECT_EQ(s.windowCount, 1);
    s.sampleCount = 13800;
    s.signalInterval = 0.92;
    updateDerivedValues(s);
    // The longer signal does not bring the old window back: the shortened interval was written
    // into the record.
    EXPECT_FLOAT_EQ(s.estimateInterval, static_cast<float>(1.0 / 300.0));
}

TEST(Settings, WindowLengthNeverZero) {
    Settings s;
    s.sampleRate = 10;
    // 10 * 0.01 is 0.1 sample; the length is held at 1, so that there are as many windows as
    // samples.
    s.estimateInterval = 0.01f;
    updateDerivedValues(s);
    EXPECT_EQ(s.windowLength, 1);
    EXPECT_EQ(s.windowCount, s.sampleCount);
}

// One input and its expected result; mode says which value is kept, 1 the rate or 2 the count.
struct RecordCase {
    int mode;
    std::uint16_t rate, count;
    double interval;
    std::uint16_t wantRate, wantCount;
};

TEST(Settings, DeriveRecordValuesCapsRateAndCount) {
    // First row: 30000 Hz for 2 s would need 60000 samples, so the count stops at 50000 and the
    // rate falls to 25000. Second row: 50000 samples in 1 s exceed the 30000 Hz limit, so the rate
    // is capped and the count follows it down.
    const RecordCase cases[] = {
        {1, 30000, 0, 2.0, 25000, 50000},     {2, 0, 50000, 1.0, 30000, 30000},  {1, 40000, 0, 0.5, 30000, 15000},
        {2, 40000, 15000, 0.5, 30000, 15000}, {1, 20000, 0, 0.50, 20000, 10000},
    };
    for (const auto& c : cases) {
        Settings s;
        s.sampleRate = c.rate;
        s.sampleCount = c.count;
        s.signalInterval = c.interval;
        deriveRecordValues(c.mode, s);
        EXPECT_EQ(s.sampleRate, c.wantRate) << "mode " << c.mode << " rate " << c.rate;
        EXPECT_EQ(s.sampleCount, c.wantCount) << "mode " << c.mode << " rate " << c.rate;
        EXPECT_LE(usableSampleCount(s.sampleCount), kMaxSamples);
    }
}

TEST(Settings, DerivedFlagsFollowTheirMasks) {
    Settings s;
    s.singleDisplayMask = 1;
    deriveSingleFlags(s);
    EXPECT_FALSE(s.showSines);
    EXPECT_FALSE(s.showSum);
    s.showProcessMask = 9;
    deriveProcessFlags(s);
    EXPECT_EQ(s.showProcessLevel, 2);
    s.showProcessMask = 0;
    deriveProcessFlags(s);
    EXPECT_EQ(s.showProcessLevel, 0);
    s.singleCombinationMask = 3; // not a single bit: unchanged
    s.singleCombination = 5;
    deriveSingleFlags(s);
    EXPECT_EQ(s.singleCombination, 5);
    // Bit n selects combination n + 1, so bit 11 gives 12.
    s.singleCombinationMask = 1 << 11;
    deriveSingleFlags(s);
    EXPECT_EQ(s.singleCombination, 12);
    s.syncLevel = 2;
    deriveRecordValues(1, s);
    EXPECT_EQ(s.syncExpected, 0);
}

} // namespace
} // namespace kalvar
