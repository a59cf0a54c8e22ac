// The fast synthesis against the literal one: the same bytes in the whole block, the same
// generator state and the same synthesis state, for random settings and for samples that sit
// exactly on the threshold.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "signal/random.h"
#include "signal/synthesis.h"
#include "signal/synthesis_detail.h"

namespace kalvar {
namespace {

// Compares bit patterns instead of values: a NaN equals an identical NaN, which == would deny, and
// +0 differs from -0, which == would hide.
bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

void expectSameState(const SynthesisState& a, const SynthesisState& b) {
    EXPECT_TRUE(sameBits(a.amplitude1, b.amplitude1) && sameBits(a.amplitude2, b.amplitude2));
    EXPECT_TRUE(sameBits(a.phase1, b.phase1) && sameBits(a.phase2, b.phase2));
    EXPECT_TRUE(sameBits(a.thresholdLevel, b.thresholdLevel) && sameBits(a.noiseAmplitude, b.noiseAmplitude));
    EXPECT_TRUE(sameBits(a.simDuration, b.simDuration) && sameBits(a.singleDuration, b.singleDuration));
    EXPECT_TRUE(sameBits(a.freqDev1, b.freqDev1) && sameBits(a.freqDev2, b.freqDev2));
    EXPECT_TRUE(sameBits(a.cycles1, b.cycles1) && sameBits(a.cycles2, b.cycles2));
    EXPECT_EQ(a.samplesPerCombination, b.samplesPerCombination);
    EXPECT_EQ(a.answerIndex, b.answerIndex);
    EXPECT_EQ(a.writeIndex, b.writeIndex);
    // The span counts are asserted, so that a mismatch leaves this helper before the loop compares
    // entries that only one side has filled. The caller still carries on.
    ASSERT_EQ(a.spanCount, b.spanCount);
    for (int i = 0; i < a.spanCount; ++i) {
        EXPECT_EQ(a.spans[i].start, b.spans[i].start) << i;
        EXPECT_EQ(a.spans[i].count, b.spans[i].count) << i;
        EXPECT_EQ(a.spans[i].combination, b.spans[i].combination) << i;
    }
}

// The one memcmp settles the usual case quickly. Only blocks that differ are walked byte by byte,
// and the assertion stops at the first difference instead of reporting thousands.
void expectSameBlock(const SampleArray& literal, const SampleArray& fast) {
    if (std::memcmp(literal.data(), fast.data(), kSampleArrayBytes) == 0) return;
    for (std::size_t i = 0; i < kSampleArrayBytes; ++i) {
        ASSERT_EQ(literal.bytes[i], fast.bytes[i]) << "first difference at byte " << i;
    }
}

// Runs the literal and the fast answer (then one more combination appended after it) from the
// same settings, generator seed, block contents and synthesis state, each on a synthesizer of its
// own, and compares everything they leave behind. The fast synthesizer's fallback counts are
// added to `fallbackCounts`.
void expectFastEqualsLiteral(const Settings& settings, std::uint32_t seed, std::uint8_t firstIndex,
                             std::uint8_t extraIndex, FallbackCounts& fallbackCounts) {
    auto literal = std::make_unique<SampleArray>();
    // The old contents are a pattern rather than zeros, starting 11, 48, 85 and running through
    // all 256 byte values because 37 is odd. A byte that only one way writes, or that one way
    // fails to preserve, is then likely to show.
    for (std::size_t i = 0; i < kSampleArrayBytes; ++i) literal->bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    auto fast = std::make_unique<SampleArray>(*literal);
    // Each synthesizer gets its own copy of the settings, so that nothing one run changes there
    // reaches the other, and the flags left behind can be compared at the end.
    Settings sLiteral = settings, sFast = settings;
    Synthesizer literalSynth(sLiteral), fastSynth(sFast);
    SynthesisState start{};
    start.answerIndex = firstIndex;

    literalSynth.synthesis = start;
    // The generator is seeded once, before the answer, and not again before the extra combination.
    // That combination therefore starts from the generator and synthesis state the answer left,
    // and a draw too many or too few in the answer carries over into it.
    literalSynth.random.seed(seed);
    literalSynth.synthesizeAnswerReference(*literal);
    literalSynth.synthesis.answerIndex = extraIndex;
    literalSynth.synthesizeCombinationReference(*literal);
    const SynthesisState stateLiteral = literalSynth.synthesis;
    const std::uint32_t seedLiteral = literalSynth.random.randomSeed;

    fastSynth.synthesis = start;
    fastSynth.random.seed(seed);
    fastSynth.synthesizeAnswer(*fast);
    fastSynth.synthesis.answerIndex = extraIndex;
    fastSynth.synthesizeCombination(*fast);

    EXPECT_EQ(fastSynth.random.randomSeed, seedLiteral) << "the same draws in the same number";
    expectSameState(stateLiteral, fastSynth.synthesis);
    expectSameBlock(*literal, *fast);
    EXPECT_EQ(sFast.signalSaved, sLiteral.signalSaved);
    EXPECT_EQ(sFast.pulseViewShown, sLiteral.pulseViewShown);
    // The counts are added up rather than replaced, so a caller running several cases must compare
    // the totals before and after a case to learn what that case did.
    fallbackCounts.samples += fastSynth.fallbackCounts.samples;
    fallbackCounts.combinations += fastSynth.fallbackCounts.combinations;
    fallbackCounts.backgrounds += fastSynth.fallbackCounts.backgrounds;
}

// The sine and cosine stay within the error the bound argument assumes, over the whole range of
// angles and right at the quadrant boundaries.
TEST(FastSineCosine, StaysWithinItsErrorBound) {
    std::mt19937_64 rng(7);
    std::vector<double> angles = {0.0, 1e-300, -1e-10, 0.5, -2.0, 1e5, -4194304.0, 4194304.0};
    for (int k = -40; k <= 40; ++k) {
        const double edge = k * std::numbers::pi / 4; // reduction boundaries and exact quadrants
        angles.insert(angles.end(), {edge, std::nextafter(edge, 10.0), std::nextafter(edge, -10.0)});
    }
    for (int i = 0; i < 20000; ++i) {
        // Drawing the exponent first spreads the angles evenly over the powers of two. A single
        // uniform draw up to 2^22 would almost never give an angle below 1.
        const double magnitude = std::ldexp(1.0, static_cast<int>(rng() % 32) - 9); // 2^-9 ... 2^22
        angles.push_back(std::uniform_real_distribution<double>(-magnitude, magnitude)(rng));
    }
    for (const double theta : angles) {
        const auto v = synthesis_detail::fastSineCosine(theta);
        // The reference values are computed in long double, which is finer than double where the
        // platform offers it. Taking 2^-62 off makes the check slightly stricter than the error
        // fastSineError states.
        const long double bound = synthesis_detail::fastSineError(std::fabs(theta)) - 0x1p-62L;
        ASSERT_LE(std::fabs(v.sine - std::sin(static_cast<long double>(theta))), bound) << theta;
        ASSERT_LE(std::fabs(v.cosine - std::cos(static_cast<long double>(theta))), bound) << theta;
    }
}

TEST(FastSynthesis, EqualsTheLiteralOneForRandomSettings) {
    // The fixed seed repeats the same cases with one standard library. The distributions are not
    // specified bit for bit, so another library may turn the same generator output into other
    // settings.
    std::mt19937 rng(20240611);
    const auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const auto whole = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };

    FallbackCounts fallbackCounts;
    for (int c = 0; c < 40; ++c) {
        Settings s;
        resetSettings(s);
        s.sampleRate = static_cast<std::uint16_t>(whole(1000, 30000));
        s.answerInterval = static_cast<float>(real(0.002, 0.08));
        // An upper estimate of the samples in a combination: 15000 Hz and 0.04 s give about 601.
        // The next line uses it to limit the count: at 2401 samples at most 1 + 9 = 10
        // combinations are allowed, so an answer exceeds 24000 samples by no more than one
        // combination.
        const int perCombination = static_cast<int>(s.sampleRate * s.answerInterval) + 1;
        s.answerCombinationCount = static_cast<std::uint8_t>(std::min(whole(1, 30), 1 + 24000 / perCombination));
        for (int i = 1; i <= 30; ++i) s.answerCombinations[i] = static_cast<std::uint8_t>(whole(0, 12));
        const int answerLength = perCombination * s.answerCombinationCount;
        if (chance(0.25)) { // runs past the end of the block
            s.sampleCount = static_cast<std::uint16_t>(whole(49990, 50000));
            s.answerStartSample = static_cast<std::int16_t>(std::max(-200, 49997 - answerLength / 2));
        } else {
            s.answerStartSample = static_cast<std::int16_t>(whole(-300, 3000));
            s.sampleCount = static_cast<std::uint16_t>(std::clamp(answerLength + whole(-500, 3000), 1, 50000));
        }
        // Three times in ten the scale is 0, 85, 170 or 255. This is the only way 0 comes up, as
        // the other draw starts at 1.
        s.signalScale = static_cast<std::uint8_t>(chance(0.3) ? whole(0, 3) * 85 : whole(1, 255));
        const bool bigPhases = chance(0.3);
        s.phase1Init = static_cast<float>(bigPhases ? real(-2e4, 2e4) : real(-3, 3));
        s.phase2Init = static_cast<float>(bigPhases ? real(-2e4, 2e4) : real(-3, 3));
        s.devFrequencyOn = chance(0.5);
        s.devAmplitudeOn = chance(0.5);
        s.devPhaseOn = chance(0.5);
        s.devThresholdOn = chance(0.6);
        s.devIntervalOn = chance(0.4);
        s.devNoiseOn = chance(0.6);
        s.devDistortionOn = chance(0.5);
        s.deviationRandom = chance(0.5);
        // The deviations get values even when their switches are off, so a way of synthesis that
        // ignored a switch would give a different block or state.
        s.devFreq1 = static_cast<float>(real(-0.2, 0.2));
        s.devFreq2 = static_cast<float>(real(-0.2, 0.2));
        s.devA1A2Db = static_cast<float>(real(-30, 30));
        s.devPhasePi = static_cast<float>(chance(0.2) ? real(-2000, 2000) : real(-4, 4));
        // A deviation of at most 1e-7 puts the threshold barely off its normal place, where
        // samples close to it are hardest to decide.
        s.devLevel = static_cast<float>(chance(0.3) ? real(-1e-7, 1e-7) : real(-0.6, 0.6));
        s.devTime = static_cast<float>(real(-0.5, 0.5));
        s.devSnrDb = static_cast<float>(real(-15, 30)); // down to noise well above the tones
        s.devH3H1Db = static_cast<float>(real(-60, 10));

        SCOPED_TRACE("case " + std::to_string(c));
        expectFastEqualsLiteral(s, static_cast<std::uint32_t>(rng()), static_cast<std::uint8_t>(whole(0, 30)),
                                static_cast<std::uint8_t>(whole(0, 30)), fallbackCounts);
        // An assertion that fails inside a helper only leaves that helper. This check ends the
        // loop, so one broken case is not followed by reports from the remaining ones.
        if (HasFatalFailure()) return;
    }
}

// Sample values exactly on the threshold or closer to it than the double evaluation can tell:
// each goes the literal way and still gives the literal byte.
TEST(FastSynthesis, SamplesOnTheThresholdGoTheLiteralWay) {
    // The seed whose next draw is exactly 1/2, that is a noise value of exactly 0.
    std::uint32_t inverse = 1;
    // The multiplier is 1 modulo 4, so the starting value 1 is an inverse correct to 2 bits. Each
    // step doubles that to 4, 8, 16 and 32 bits, so the fifth step changes nothing.
    for (int i = 0; i < 5; ++i) inverse *= 2u - 134775813u * inverse; // Newton steps mod 2^32
    // Multiplied by 134775813 this seed gives 2^32 - 1 modulo 2^32. Both operands must stay
    // unsigned for the wrap-around to be defined.
    const std::uint32_t zeroNoiseSeed = (0u - 1u) * inverse;
    FallbackCounts fallbackCounts;

    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything. A value
        // computed at run time, such as zeroNoiseSeed, needs a field of its own.
        void (*set)(Settings&);
        std::uint32_t seed;
    };
    const Case cases[] = {
        {"silent slots with zero phases: every value is 0",
         [](Settings& s) {
             s.answerCombinationCount = 3;
             s.answerCombinations[1] = s.answerCombinations[2] = s.answerCombinations[3] = 0;
         },
         1},
        {"silent slots with opposite phases: the two tones cancel",
         [](Settings& s) {
             s.answerCombinationCount = 2;
             s.answerCombinations[1] = s.answerCombinations[2] = 0;
             s.phase1Init = 0.3f;
             s.phase2Init = -0.3f;
         },
         2},
        {"whole periods: both tones pass zero together",
         [](Settings& s) {
             // At 15 kHz the 1100 and 1700 Hz tones are both at zero every 75 samples, after 5.5
             // and 8.5 periods. Rounding leaves tiny values there whose sign the double evaluation
             // cannot be sure of.
             s.answerCombinationCount = 4; // 44 and 68 periods in 600 samples
             for (int i = 1; i <= 4; ++i) s.answerCombinations[i] = 11;
         },
         3},
        {"the whole periods with distortion",
         [](Settings& s) {
             s.answerCombinationCount = 2;
             s.answerCombinations[1] = s.answerCombinations[2] = 11;
             // A third harmonic is zero wherever its tone is, so the shared zeros remain with
             // distortion switched on.
             s.devDistortionOn = true;
         },
         4},
        {"a noise value of exactly 0 in the background",
         [](Settings& s) {
             s.devNoiseOn = true;
             s.devSnrDb = -10.0f;
             s.answerStartSample = 0;
             s.answerCombinationCount = 1;
             s.answerCombinations[1] = 0;
             s.sampleCount = 600;
         },
         zeroNoiseSeed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        resetSettings(s);
        // A phase deviation would move the tones off the zeros these cases are built on. The
        // case's own changes come last, since resetting afterwards would wipe them out.
        s.devPhaseOn = false;
        c.set(s);
        const std::uint64_t before = fallbackCounts.samples;
        expectFastEqualsLiteral(s, c.seed, 1, 0, fallbackCounts);
        // Equal bytes alone would not show which way a sample went, so the count must also have
        // grown.
        EXPECT_GT(fallbackCounts.samples, before);
    }
}

// Inputs outside the range the error bound covers make the whole combination or background go
// the literal way, with the same result.
TEST(FastSynthesis, InputsOutsideTheBoundGoTheLiteralWay) {
    struct Case {
        const char* name;
        void (*set)(Settings&);
        // True where the background must fall back as well. False demands nothing of the
        // background, as only the true cases are checked for it.
        bool background;
    };
    const Case cases[] = {
        {"an infinite third harmonic",
         [](Settings& s) {
             s.devDistortionOn = true;
             // As an amplitude ratio this is 10^50000, far beyond the largest double, so it
             // becomes infinite. The noise case below does the same with the sign reversed.
             s.devH3H1Db = 1e6f;
         },
         false},
        {"angles beyond the fast sine's range",
         [](Settings& s) {
             s.devFrequencyOn = true;
             // Two million periods are about 1.3e7 radians, while the sine test goes up to 2^22,
             // about 4.2e6.
             s.devFreq1 = 5e4f; // some 2e6 periods of the lower tone
         },
         false},
        {"a phase beyond the fast sine's range", [](Settings& s) { s.phase2Init = 3e6f; }, false},
        {"a threshold that is not a number",
         [](Settings& s) {
             s.devThresholdOn = true;
             s.devLevel = std::numeric_limits<float>::quiet_NaN();
             s.devNoiseOn = true;
         },
         true},
        {"an infinite noise level",
         [](Settings& s) {
             s.devNoiseOn = true;
             s.devSnrDb = -1e6f;
         },
         true},
    };
    FallbackCounts fallbackCounts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        resetSettings(s);
        s.answerCombinationCount = 3;
        c.set(s);
        const auto before = fallbackCounts;
        expectFastEqualsLiteral(s, 99, 1, 2, fallbackCounts);
        // A fallback for the whole combination is counted apart from single samples, so this fails
        // if the inputs were let through to the sample-by-sample check.
        EXPECT_GT(fallbackCounts.combinations, before.combinations);
        if (c.background) {
            EXPECT_GT(fallbackCounts.backgrounds, before.backgrounds);
        }
    }
}

} // namespace
} // namespace kalvar
