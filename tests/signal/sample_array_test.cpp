/*
 * Covers the sample block and the step that carries its header into the settings. Count and rate
 * sit in the first four bytes with the samples behind them; takeSignalHeader derives interval and
 * windows from them or refuses, and showSignalViewHeadless takes the header on first showing a
 * signal.
 */
#include <gtest/gtest.h>

#include <memory>

#include "signal/sample_array.h"

namespace kalvar {
namespace {

TEST(SampleArray, HeaderWordsAreLowByteFirst) {
    auto a = std::make_unique<SampleArray>();
    a->setCount(13800);
    a->setRate(15000);
    // 13800 is 0x35E8 and 15000 is 0x3A98, each stored with the low byte in front.
    EXPECT_EQ(a->bytes[0], 0xE8);
    EXPECT_EQ(a->bytes[1], 0x35);
    EXPECT_EQ(a->bytes[2], 0x98);
    EXPECT_EQ(a->bytes[3], 0x3A);
    EXPECT_EQ(a->count(), 13800);
    EXPECT_EQ(a->rate(), 15000);
    // Samples are numbered from 1: the first lies right behind the four header bytes, number
    // kMaxSamples in the last byte of the block.
    a->sample(1) = 7;
    a->sample(kMaxSamples) = 9;
    EXPECT_EQ(a->bytes[4], 7);
    EXPECT_EQ(a->bytes[kSampleArrayBytes - 1], 9);
    static_assert(sizeof(SampleArray) == kSampleArrayBytes);
}

TEST(SampleArray, ActiveBitReading) {
    EXPECT_TRUE(sampleIsOne(255, 128));
    EXPECT_TRUE(sampleIsOne(0x80, 128));
    // 0x7F has the seven lower bits set but not the one asked for, so it reads as zero.
    EXPECT_FALSE(sampleIsOne(0x7F, 128));
    EXPECT_TRUE(sampleIsOne(0x20, 32));
    EXPECT_FALSE(sampleIsOne(0, 1));
}

TEST(TakeSignalHeader, CopiesCountRateAndInterval) {
    auto a = std::make_unique<SampleArray>();
    Settings s;
    a->setCount(50);
    a->setRate(15000);
    ASSERT_TRUE(takeSignalHeader(*a, s));
    EXPECT_EQ(s.sampleCount, 50);
    EXPECT_EQ(s.sampleRate, 15000);
    // 50 samples at 15000 per second last 1/300 s. The estimate interval is cut to that length,
    // which makes one window of 50 samples.
    EXPECT_DOUBLE_EQ(s.signalInterval, 1.0 / 300);
    EXPECT_FLOAT_EQ(s.estimateInterval, 1.0f / 300);
    EXPECT_EQ(s.windowLength, 50);
    EXPECT_EQ(s.windowCount, 1);
    // A longer signal afterwards keeps the shortened window.
    a->setCount(13800);
    ASSERT_TRUE(takeSignalHeader(*a, s));
    EXPECT_FLOAT_EQ(s.estimateInterval, 1.0f / 300);
    // 13800 samples in windows of 50 make 276.
    EXPECT_EQ(s.windowCount, 276);
}

TEST(TakeSignalHeader, RefusesHeadersThatCannotBeShown) {
    struct Case {
        std::uint16_t count, rate;
    };
    const Case cases[] = {{0, 15000}, {100, 0}, {49998, 15000}, {65535, 30000}};
    for (const auto& c : cases) {
        auto a = std::make_unique<SampleArray>();
        a->setCount(c.count);
        a->setRate(c.rate);
        Settings s;
        EXPECT_FALSE(takeSignalHeader(*a, s)) << c.count << "/" << c.rate;
        // A refusal must leave the settings as they were, here at the defaults: 13800 samples at
        // 15000 per second are 0.92 s.
        EXPECT_EQ(s.sampleCount, 13800);
        EXPECT_EQ(s.sampleRate, 15000);
        EXPECT_EQ(s.signalInterval, 0.92);
    }
}

TEST(ShowSignalViewHeadless, TakesTheHeaderOncePerSignal) {
    auto a = std::make_unique<SampleArray>();
    a->setCount(6000);
    a->setRate(10000);
    Settings s;
    ASSERT_TRUE(showSignalViewHeadless(*a, s));
    EXPECT_TRUE(s.pulseViewShown);
    EXPECT_EQ(s.signalSource, 2);
    EXPECT_EQ(s.sampleCount, 6000);
    // The new count must not reach the settings while pulseViewShown is set, so 6000 stays.
    a->setCount(3000);
    EXPECT_FALSE(showSignalViewHeadless(*a, s)) << "skipped while the view is shown";
    EXPECT_EQ(s.sampleCount, 6000);
}

TEST(ShowSignalViewHeadless, EmptyArrayShowsNothing) {
    auto a = std::make_unique<SampleArray>();
    Settings s;
    EXPECT_FALSE(showSignalViewHeadless(*a, s));
    EXPECT_FALSE(s.pulseViewShown);
    EXPECT_EQ(s.signalSource, 0);
}

} // namespace
} // namespace kalvar
