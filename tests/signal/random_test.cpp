/*
 * Pins the random generator, the clock seed and the power and decibel helpers to known results.
 * The generator is checked on its stored state as well as on the value returned, because the state
 * decides the draws that follow.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "signal/random.h"

namespace kalvar {
namespace {

TEST(RandomUniform, FirstDrawsFromAFixedSeed) {
    struct Draw {
        std::uint32_t state;
        double value;
    };
    RandomGenerator random;
    random.seed(12345);
    // The value is the state over 2^32, moved by one half to stay in the unit range: 1655067934
    // gives 0.385 and so 0.885, while 2377737157 gives 0.554 and so 0.054.
    const Draw expected[] = {
        {1655067934u, 0.8853505323641002},
        {1242767767u, 0.7893544191028923},
        {342459380u, 0.5797350378707051},
        {2377737157u, 0.053610072704032063},
    };
    for (const auto& d : expected) {
        const long double v = random.uniform();
        EXPECT_EQ(random.randomSeed, d.state);
        EXPECT_NEAR(static_cast<double>(v), d.value, 1e-15);
    }
}

TEST(RandomUniform, SeedZeroStartsAtOneHalf) {
    RandomGenerator random;
    random.seed(0);
    EXPECT_EQ(random.uniform(), 0.5L + 1.0L / 4294967296.0L); // x = 1, shifted by 2^31
    EXPECT_EQ(random.randomSeed, 1u);
    random.uniform();
    // The step multiplies by 134775813 and adds 1, so state 1 leads to 134775814.
    EXPECT_EQ(random.randomSeed, 134775814u);
}

TEST(RandomUniform, StaysInTheHalfOpenUnitInterval) {
    // The largest state maps to just below 1, state 2^31 to exactly 0.
    RandomGenerator random;
    random.seed(0);
    for (int i = 0; i < 100000; ++i) {
        const long double v = random.uniform();
        ASSERT_GE(v, 0.0L);
        ASSERT_LT(v, 1.0L);
    }
}

TEST(ClockSeed, PacksTheTimeAsTheDosClockGivesIt) {
    // Hours and minutes in the low word (hours high byte), seconds and hundredths in the high.
    EXPECT_EQ(clockSeed(13, 45, 30, 99), 0x1E630D2Du);
    EXPECT_EQ(clockSeed(0, 0, 0, 0), 0u);
    // The latest time of day: 23 and 59 give 0x173B in the low word, 59 and 99 give 0x3B63 in the
    // high one.
    EXPECT_EQ(clockSeed(23, 59, 59, 99), 0x3B63173Bu);
}

TEST(GeneralPower, CasesOfTheBase) {
    EXPECT_EQ(generalPower(0, 0), 1.0L);
    EXPECT_EQ(generalPower(0, 2), 0.0L);
    // Base 0 gives 0 even for a negative exponent, where the usual power function would give
    // infinity.
    EXPECT_EQ(generalPower(0, -2), 0.0L);
    EXPECT_NEAR(static_cast<double>(generalPower(-2, 3)), 8.0, 1e-15); // the sign of the base is dropped
    EXPECT_NEAR(static_cast<double>(generalPower(2, 7)), 128.0, 1e-13);
    EXPECT_EQ(std::nearbyint(generalPower(2, 7)), 128.0L);
}

TEST(DbToRatio, TypicalLevels) {
    // The ratio is one of amplitudes, 10 to the power dB/20: 20 dB gives 10, and -30 dB gives
    // 10^-1.5, about 0.0316.
    EXPECT_NEAR(static_cast<double>(dbToRatio(0)), 1.0, 1e-18);
    EXPECT_NEAR(static_cast<double>(dbToRatio(20)), 10.0, 1e-15);
    EXPECT_NEAR(static_cast<double>(dbToRatio(6)), 1.9952623149688795, 1e-15);
    EXPECT_NEAR(static_cast<double>(dbToRatio(-30)), 0.031622776601683791, 1e-16);
}

} // namespace
} // namespace kalvar
