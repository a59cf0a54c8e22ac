// The line model: G.711 against its code values, the band limit's response, the level reference,
// interruptions, and what skew and pauses do to the synthesized answer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "signal/line_model.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

TEST(G711, KnownCodeValues) {
    struct Case {
        std::int16_t linear;
        std::uint8_t mu, a;
    };
    // Zero, the smallest steps either side, a mid value, and both ends (beyond the clip level).
    const Case cases[] = {
        {0, 0xFF, 0xD5},    {-1, 0x7F, 0x55},    {8, 0xFE, 0xD5},     {-8, 0x7E, 0x55},
        {1000, 0xCE, 0xFA}, {-1000, 0x4E, 0x7A}, {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(muLawEncode(c.linear), c.mu) << c.linear;
        EXPECT_EQ(aLawEncode(c.linear), c.a) << c.linear;
    }
    struct Decoded {
        std::uint8_t code;
        std::int16_t mu, a;
    };
    const Decoded decoded[] = {
        {0xFF, 0, 848}, {0x7F, 0, -848},  {0x80, 32124, 5504}, {0x00, -32124, -5504},
        {0xD5, 716, 8}, {0x55, -716, -8}, {0xAA, 5372, 32256}, {0x2A, -5372, -32256},
    };
    for (const Decoded& d : decoded) {
        EXPECT_EQ(muLawDecode(d.code), d.mu) << int{d.code};
        EXPECT_EQ(aLawDecode(d.code), d.a) << int{d.code};
    }
}

TEST(G711, EveryCodeComesBackThroughItsValue) {
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        EXPECT_EQ(aLawEncode(aLawDecode(c)), c) << code;
        // mu-law has two zeros; the negative one comes back as the positive one.
        EXPECT_EQ(muLawEncode(muLawDecode(c)), c == 0x7F ? 0xFF : c) << code;
    }
    // Coding a value lands within half a step of it: at 0.5 of full scale the mu-law step is
    // 1024 / 32768, the A-law step 1024 / 32768 as well.
    for (const LineCoding coding : {LineCoding::muLaw, LineCoding::aLaw}) {
        EXPECT_NEAR(codedValue(0.5, coding), 0.5, 512.0 / 32768.0);
        EXPECT_NEAR(codedValue(-0.01, coding), -0.01, 16.0 / 32768.0);
    }
    EXPECT_EQ(codedValue(0.123456789, LineCoding::linear), 0.123456789);
}

TEST(LineLevel, ZeroDbm0LiesBelowFullScaleByTheCodingsOverload) {
    EXPECT_NEAR(sinePeakAtDbm0(3.14, LineCoding::aLaw), 1.0, 1e-12);
    EXPECT_NEAR(sinePeakAtDbm0(3.17, LineCoding::muLaw), 1.0, 1e-12);
    EXPECT_NEAR(sinePeakAtDbm0(0.0, LineCoding::linear), 0.69663, 1e-5);
    EXPECT_NEAR(sinePeakAtDbm0(-20.0, LineCoding::linear) / sinePeakAtDbm0(0.0, LineCoding::linear), 0.1, 1e-12);
}

TEST(BandLimit, ResponseAtTheEdgesInTheBandAndOutside) {
    const BandLimit filter(15000, 300, 3400);
    struct Case {
        double hz, lowDb, highDb;
    };
    const Case cases[] = {
        {50, -400, -60},     {150, -30, -20},    {300, -3.3, -2.8}, {700, -0.1, 0.05}, {1100, -0.05, 0.05},
        {1700, -0.05, 0.05}, {3400, -3.3, -2.8}, {5000, -25, -12},  {7000, -400, -50},
    };
    for (const Case& c : cases) {
        const double g = filter.gainDb(c.hz);
        EXPECT_GE(g, c.lowDb) << c.hz << " Hz";
        EXPECT_LE(g, c.highDb) << c.hz << " Hz";
    }
    // The filter running over a sine scales it as its response says, once the start has died away.
    for (const double hz : {200.0, 1300.0, 4000.0}) {
        BandLimit run(15000, 300, 3400);
        double peak = 0;
        for (int k = 0; k < 15000; ++k) {
            const double y = run.process(std::sin(2 * std::numbers::pi * hz * k / 15000));
            if (k > 7500) peak = std::max(peak, std::fabs(y));
        }
        EXPECT_NEAR(20 * std::log10(peak), filter.gainDb(hz), 0.05) << hz << " Hz";
    }
}

TEST(Dropouts, FollowTheSeedAndTheirRate) {
    std::vector<double> a(150000, 1.0), b(150000, 1.0), c(150000, 1.0);
    // 10 s at 15 kHz, 5 interruptions a second of 10 ms: about half a second is dropped.
    const std::size_t dropped = applyDropouts(a, 15000, 5, 10, 42);
    EXPECT_EQ(applyDropouts(b, 15000, 5, 10, 42), dropped);
    EXPECT_EQ(a, b);
    applyDropouts(c, 15000, 5, 10, 43);
    EXPECT_NE(a, c);
    EXPECT_GT(dropped, 150000u * 3 / 100);
    EXPECT_LT(dropped, 150000u * 7 / 100);
    std::size_t zeros = 0;
    for (const double v : a) zeros += v == 0.0 ? 1 : 0;
    EXPECT_EQ(zeros, dropped);
    EXPECT_EQ(applyDropouts(a, 15000, 0, 10, 42), 0u);
}

class LineSynthesis : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings(s);
        s.devPhaseOn = false;
        s.deviationMask = 0;
    }
    LineSignal lineOf(std::uint32_t seed) {
        synth.random.seed(seed);
        LineSignal line;
        synth.synthesizeLine(line);
        return line;
    }
    Settings s;
    Synthesizer synth{s};
};

TEST_F(LineSynthesis, DefaultsLeaveTheModelOutAndTheLineGivesTheLiteralBits) {
    EXPECT_FALSE(lineModelInUse(s));
    s.devNoiseOn = true; // noise, so that the draws matter
    s.devSnrDb = 6;
    s.devPhaseOn = true;
    auto reference = std::make_unique<SampleArray>();
    auto online = std::make_unique<SampleArray>();
    synth.random.seed(7);
    synth.synthesizeAnswerReference(*reference);
    const std::uint32_t after = synth.random.randomSeed;
    synth.random.seed(7);
    synth.synthesizeAnswerOnLine(*online);
    EXPECT_EQ(synth.random.randomSeed, after) << "the same draws";
    ASSERT_EQ(online->count(), reference->count());
    for (std::size_t k = 1; k <= reference->count(); ++k) ASSERT_EQ(online->sample(k), reference->sample(k)) << k;
}

TEST_F(LineSynthesis, SkewSilencesTheLaterToneAtTheStartOfEveryCombination) {
    const LineSignal plain = lineOf(3);
    const SynthesisState before = synth.synthesis;
    for (const float skew : {5.0f, -5.0f}) {
        s.lineSkewMs = skew; // 75 samples at 15 kHz
        const LineSignal skewed = lineOf(3);
        ASSERT_EQ(skewed.value.size(), plain.value.size());
        ASSERT_EQ(synth.synthesis.spanCount, before.spanCount);
        std::vector<bool> early(plain.value.size(), false);
        for (int i = 0; i < before.spanCount; ++i) {
            const SynthesisSpan& span = before.spans[static_cast<std::size_t>(i)];
            EXPECT_EQ(synth.synthesis.spans[static_cast<std::size_t>(i)].start, span.start) << "skew moves nothing";
            for (int r = 0; r < 75; ++r) early[static_cast<std::size_t>(span.start + r)] = true;
        }
        // Elsewhere the line is the same; early the difference is the missing tone, which is the
        // upper one (a positive skew) or the lower one, of the combination's own frequency.
        double early2 = 0;
        for (std::size_t k = 0; k < plain.value.size(); ++k) {
            const double d = plain.value[k] - skewed.value[k];
            if (!early[k]) ASSERT_EQ(d, 0.0) << k;
            else early2 += d * d;
        }
        EXPECT_GT(early2, 0.0);
        const SynthesisSpan& first = before.spans[0]; // "S": 1100 + 1700 Hz
        const double hz = skew > 0 ? s.toneHighHz[first.combination] : s.toneLowHz[first.combination];
        double re = 0, im = 0, energy = 0;
        for (int r = 0; r < 75; ++r) {
            const double d = plain.value[static_cast<std::size_t>(first.start + r)] -
                             skewed.value[static_cast<std::size_t>(first.start + r)];
            re += d * std::cos(2 * std::numbers::pi * hz * r / 15000);
            im += d * std::sin(2 * std::numbers::pi * hz * r / 15000);
            energy += d * d;
        }
        EXPECT_NEAR((re * re + im * im) / (energy * 75 / 2), 1.0, 0.05) << "a sine of " << hz << " Hz";
        s.lineSkewMs = 0;
    }
}

TEST_F(LineSynthesis, PausesSpreadTheCombinationsApartAndHoldNothing) {
    const LineSignal plain = lineOf(3);
    const SynthesisState before = synth.synthesis;
    s.lineGapMs = 10; // 150 samples
    const LineSignal paused = lineOf(3);
    ASSERT_EQ(synth.synthesis.spanCount, before.spanCount);
    for (int i = 0; i < before.spanCount; ++i) {
        const SynthesisSpan& a = before.spans[static_cast<std::size_t>(i)];
        const SynthesisSpan& b = synth.synthesis.spans[static_cast<std::size_t>(i)];
        EXPECT_EQ(b.start, a.start + 150 * i) << i;
        EXPECT_EQ(b.count, a.count);
        EXPECT_EQ(b.combination, a.combination);
        for (int r = 1; r <= a.count; ++r) {
            ASSERT_EQ(paused.value[static_cast<std::size_t>(b.start + r - 1)],
                      plain.value[static_cast<std::size_t>(a.start + r - 1)]);
        }
        if (i + 1 < before.spanCount) {
            for (int r = 0; r < 150; ++r) ASSERT_EQ(paused.value[static_cast<std::size_t>(b.start + b.count + r)], 0.0);
        }
    }
    EXPECT_TRUE(lineModelInUse(s));
}

// The tones lag the sampling instants by the part of a sample: nearly a whole sample late, the
// line inside a combination is the plain line one sample on (the combinations still begin and
// end on whole samples), and half a sample late it lies half-way between its neighbours.
TEST_F(LineSynthesis, ADelayOfAPartOfASampleMovesTheTonesNotTheCombinations) {
    const LineSignal plain = lineOf(3);
    const SynthesisState before = synth.synthesis;
    EXPECT_FALSE(lineModelInUse(s));
    s.lineDelayFraction = 0.999999f;
    EXPECT_TRUE(lineModelInUse(s));
    const LineSignal late = lineOf(3);
    s.lineDelayFraction = 0.5f;
    const LineSignal half = lineOf(3);
    ASSERT_EQ(late.value.size(), plain.value.size());
    double peak = 0;
    for (const double v : plain.value) peak = std::max(peak, std::fabs(v));
    for (int i = 0; i < before.spanCount; ++i) {
        const SynthesisSpan& span = before.spans[static_cast<std::size_t>(i)];
        EXPECT_EQ(synth.synthesis.spans[static_cast<std::size_t>(i)].start, span.start);
        for (int r = 2; r <= span.count; ++r) {
            const auto k = static_cast<std::size_t>(span.start + r - 1);
            ASSERT_NEAR(late.value[k], plain.value[k - 1], 1e-5 * peak) << k;
            // A sine's value half-way differs from the mean of its neighbours by at most
            // 1 - cos(step / 2) of its amplitude: 0.063 for 1700 Hz at 15 kHz.
            ASSERT_NEAR(half.value[k], (plain.value[k - 1] + plain.value[k]) / 2, 0.07 * peak) << k;
        }
    }
}

TEST_F(LineSynthesis, LevelSetsTheTonesPeakAndTheCodingQuantises) {
    s.answerStructureText = "6";
    s.answerCombinationCount = 1;
    s.answerCombinations.fill(0);
    s.answerCombinations[1] = 6; // 1100 + 1300 Hz
    s.lineLevelDbm0 = -10;
    const LineSignal line = lineOf(1);
    double peak = 0;
    for (const double v : line.value) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 2 * sinePeakAtDbm0(-10, LineCoding::linear), 0.01) << "two tones of amplitude 1 add up";

    s.lineCoding = 1;
    auto bits = std::make_unique<SampleArray>();
    synth.random.seed(1);
    synth.synthesizeAnswer(*bits);
    LineSignal coded = lineOf(1);
    applyCoding(coded.value, LineCoding::muLaw);
    for (std::size_t k = 0; k < coded.value.size(); ++k) {
        ASSERT_EQ(bits->sample(k + 1) != 0, coded.value[k] > coded.threshold[k]) << k;
        ASSERT_EQ(coded.value[k], fromPcm16(muLawDecode(muLawEncode(toPcm16(coded.value[k])))));
    }
}

TEST(LineModelRefusal, NamesTheFieldOutOfReach) {
    struct Case {
        const char* field;
        void (*set)(Settings&);
    };
    const Case cases[] = {
        {"lineBandHighHz",
         [](Settings& s) {
             s.lineBandLimit = true;
             s.lineBandHighHz = 7500;
         }},
        {"lineBandLowHz",
         [](Settings& s) {
             s.lineBandLimit = true;
             s.lineBandLowHz = 3400;
         }},
        {"lineGapMs", [](Settings& s) { s.lineGapMs = -1; }},
        {"lineDropoutsPerSecond", [](Settings& s) { s.lineDropoutsPerSecond = -1; }},
        {"lineLevelDbm0", [](Settings& s) { s.lineLevelDbm0 = NAN; }},
        {"lineDelayFraction", [](Settings& s) { s.lineDelayFraction = 1; }},
        {"lineDelayFraction", [](Settings& s) { s.lineDelayFraction = -0.25f; }},
    };
    Settings fine;
    EXPECT_EQ(lineModelRefusal(fine), "");
    for (const Case& c : cases) {
        Settings s;
        c.set(s);
        EXPECT_EQ(lineModelRefusal(s).rfind(c.field, 0), 0u) << lineModelRefusal(s);
    }
}

} // namespace
} // namespace kalvar
