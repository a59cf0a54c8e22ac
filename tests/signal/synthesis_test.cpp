/*
 * Checks the tone synthesizer against values worked out by hand: first the state that
 * prepareSynthesis leaves for one combination, then the sample block that synthesizeAnswer writes
 * from a row of them. Two helpers repeat the generator's recurrence, so a test can predict both
 * the values drawn and the state left in randomSeed. That state pins down the number of draws,
 * which the tests treat as part of the result. Settings are changed between construction and call,
 * and the synthesizer is expected to see them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "signal/random.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// The generator state after `steps` further draws from `seed`.
std::uint32_t advanced(std::uint32_t seed, std::uint64_t steps) {
    // The recurrence relies on unsigned 32-bit wraparound as its modulus. Zero steps give the seed
    // itself, which equals the plain kSeed comparison used where nothing may be drawn.
    for (std::uint64_t i = 0; i < steps; ++i) seed = 134775813u * seed + 1u;
    return seed;
}

// The symmetric draws u that the generator gives from a seed, in order.
std::vector<long double> symmetricDraws(std::uint32_t seed, int count) {
    std::vector<long double> u;
    for (int i = 0; i < count; ++i) {
        seed = 134775813u * seed + 1u;
        // Adding 0x80000000 modulo 2^32 flips the top bit, so the quotient lies in [0, 1) and u in
        // [-1, 1). A state of 0 gives u = 0, and a state of 0x80000000 gives u = -1. Long double
        // keeps the 32 bits exact until a test narrows its final result to float.
        u.push_back(2.0L * (static_cast<std::uint32_t>(seed + 0x80000000u) / 4294967296.0L) - 1.0L);
    }
    return u;
}

class Synthesis : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset has to come before the phase switch is cleared, because it rewrites the
        // settings.
        resetSettings(s);
        s.devPhaseOn = false; // every deviation off
        synth.synthesis = SynthesisState{};
        synth.random.seed(kSeed);
        array = std::make_unique<SampleArray>();
    }

    static constexpr std::uint32_t kSeed = 4711;
    Settings s;
    // Built from s, so s must stay declared above it: members are initialised in declaration
    // order.
    Synthesizer synth{s};
    std::unique_ptr<SampleArray> array;
};

TEST_F(Synthesis, NoDeviationGivesTheNominalCombination) {
    synth.synthesis.answerIndex = 1; // 11: 1100 + 1700 Hz
    synth.prepareSynthesis(SynthesisMode::Answer);
    EXPECT_EQ(synth.synthesis.amplitude1, 1.0f);
    EXPECT_EQ(synth.synthesis.amplitude2, 1.0f);
    EXPECT_EQ(synth.synthesis.phase1, 0.0f);
    EXPECT_EQ(synth.synthesis.thresholdLevel, 0.0f);
    EXPECT_EQ(synth.synthesis.noiseAmplitude, 0.0f);
    EXPECT_EQ(synth.synthesis.simDuration, 0.04f);
    // 15000 samples per second for 0.04 s give 600 samples; the cycles below follow the same way,
    // 1100 * 0.04 = 44 and 1700 * 0.04 = 68.
    EXPECT_EQ(synth.synthesis.samplesPerCombination, 600);
    EXPECT_FLOAT_EQ(synth.synthesis.cycles1, 44.0f);
    EXPECT_FLOAT_EQ(synth.synthesis.cycles2, 68.0f);
    EXPECT_EQ(synth.random.randomSeed, kSeed) << "no deviation draws nothing";
}

// A combination longer than a slot counts (65535 samples) is cut there with its own tones: its
// periods are those of the samples it keeps, not of the whole interval squeezed into them.
TEST_F(Synthesis, ACombinationBeyondASlotIsCutAtItsOwnTones) {
    // 4.3 s is 64500 samples and still fits; 5 s would be 75000 and is held at 65535, as is the
    // last value.
    for (const float interval : {4.3f, 5.0f, 99999.0f}) {
        SCOPED_TRACE(interval);
        s.answerInterval = interval;
        synth.synthesis.answerIndex = 1; // 11: 1100 + 1700 Hz
        synth.prepareSynthesis(SynthesisMode::Answer);
        const double n = synth.synthesis.samplesPerCombination;
        EXPECT_EQ(n, std::min(std::nearbyint(15000.0 * interval), 65535.0));
        // Cycles per sample is the tone itself, whatever the cut. At 5 s the 65535 samples hold
        // about 4806 cycles of 1100 Hz; keeping all 5500 would raise the ratio from 0.0733 to
        // 0.0839.
        EXPECT_NEAR(synth.synthesis.cycles1 / n, 1100.0 / 15000.0, 1e-6);
        EXPECT_NEAR(synth.synthesis.cycles2 / n, 1700.0 / 15000.0, 1e-6);
    }
}

TEST_F(Synthesis, EachDeviationDefined) {
    struct Case {
        const char* name;
        // A pointer to member lets one loop switch on a different setting for each case.
        bool Settings::*flag;
        void (*check)(const SynthesisState&);
    };
    const Case cases[] = {
        {"frequency", &Settings::devFrequencyOn,
         [](const SynthesisState& st) {
             EXPECT_FLOAT_EQ(st.freqDev1, 22.0f); // 1100 * 0.02
             EXPECT_FLOAT_EQ(st.freqDev2, 34.0f); // 1700 * 0.02
             // The deviation is added before the cycles are counted: (1100 + 22) * 0.04 = 44.88.
             EXPECT_FLOAT_EQ(st.cycles1, 1122.0f * 0.04f);
             EXPECT_FLOAT_EQ(st.cycles2, 1734.0f * 0.04f);
         }},
        {"amplitude", &Settings::devAmplitudeOn,
         [](const SynthesisState& st) {
             // 6 dB as an amplitude ratio is 10^(6/20) = 1.99526; only the first tone is scaled.
             EXPECT_NEAR(st.amplitude1, 1.9952623f, 1e-6);
             EXPECT_EQ(st.amplitude2, 1.0f);
         }},
        {"threshold", &Settings::devThresholdOn,
         [](const SynthesisState& st) { EXPECT_FLOAT_EQ(st.thresholdLevel, 20.0f); }}, // 2 * 0.1 * 100
        {"interval", &Settings::devIntervalOn,
         [](const SynthesisState& st) {
             // 0.04 s lengthened by a tenth is 0.044 s, and 15000 * 0.044 gives the 660 samples.
             EXPECT_FLOAT_EQ(st.simDuration, 0.044f);
             EXPECT_FLOAT_EQ(st.singleDuration, 0.044f);
             EXPECT_EQ(st.samplesPerCombination, 660);
         }},
        {"noise", &Settings::devNoiseOn,
         [](const SynthesisState& st) { EXPECT_NEAR(st.noiseAmplitude, 2.0 / std::sqrt(10.0), 1e-6); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting in each pass keeps the previous case's switch from staying on. The synthesis
        // state is not reset: the threshold case follows the amplitude case and expects (1 + 1) *
        // 0.1 * 100 = 20, so prepareSynthesis must also bring amplitude1 back to 1.
        resetSettings(s);
        s.devPhaseOn = false;
        s.*(c.flag) = true;
        synth.random.seed(kSeed);
        synth.synthesis.answerIndex = 1;
        synth.prepareSynthesis(SynthesisMode::Answer);
        c.check(synth.synthesis);
        EXPECT_EQ(synth.random.randomSeed, kSeed) << "a defined deviation draws nothing";
    }
}

TEST_F(Synthesis, AmplitudeRatioOfSixDecibels) {
    s.devAmplitudeOn = true;
    s.devA1A2Db = 6.0f;
    synth.prepareSynthesis(SynthesisMode::Answer);
    EXPECT_NEAR(synth.synthesis.amplitude1, 1.995, 0.001);
    EXPECT_EQ(synth.synthesis.amplitude2, 1.0f);
}

TEST_F(Synthesis, NoiseOfTwentyDecibels) {
    s.devNoiseOn = true;
    s.devSnrDb = 20.0f;
    synth.prepareSynthesis(SynthesisMode::Answer);
    // 2 * 10^(-20/20) = 0.2; the same rule gives 2 / sqrt(10) at 10 dB in the table above.
    EXPECT_FLOAT_EQ(synth.synthesis.noiseAmplitude, 0.2f);
}

TEST_F(Synthesis, PhaseDeviationIsRandomInBothKinds) {
    // Unlike the other deviations, phase is drawn even when deviationRandom is off, so both passes
    // expect identical values and two draws.
    for (const bool random : {false, true}) {
        SCOPED_TRACE(random ? "Random" : "Define");
        s.devPhaseOn = true;
        s.deviationRandom = random;
        s.devPhasePi = -0.5f; // enters with its sign
        s.phase1Init = 0.25f;
        synth.random.seed(kSeed);
        const auto u = symmetricDraws(kSeed, 2);
        synth.prepareSynthesis(SynthesisMode::Answer);
        // The initial phase is added to the drawn part: with u in [-1, 1) the result lies between
        // -0.25 pi and 0.75 pi. A lost sign of devPhasePi would mirror it about 0.25 pi.
        EXPECT_FLOAT_EQ(synth.synthesis.phase1, static_cast<float>(0.25L * kPi + u[0] * -0.5L * kPi));
        EXPECT_FLOAT_EQ(synth.synthesis.phase2, static_cast<float>(u[1] * -0.5L * kPi));
        EXPECT_EQ(synth.random.randomSeed, advanced(kSeed, 2));
    }
}

// Every deviation random: the draws are taken in the order amplitude, phase 1, phase 2,
// threshold, answer duration, single duration, frequency 1, frequency 2.
TEST_F(Synthesis, RandomDeviationsDrawInTheWrittenOrder) {
    s.devFrequencyOn = s.devAmplitudeOn = s.devPhaseOn = s.devThresholdOn = s.devIntervalOn = true;
    s.deviationRandom = true;
    s.devA1A2Db = -6.0f; // sizes enter as absolute values
    s.devLevel = -0.1f;
    s.devTime = -0.1f;
    s.devFreq1 = -0.02f;
    s.devFreq2 = 0.03f;
    synth.synthesis.answerIndex = 2; // 3: 900 + 1100 Hz
    // One draw each for amplitude and threshold, two each for phase, duration and frequency. Each
    // u[i] below is tied to its place, so a changed order fails even though the total stays eight.
    const auto u = symmetricDraws(kSeed, 8);
    synth.prepareSynthesis(SynthesisMode::Answer);

    // The draw scales the decibels, not the ratio, so the amplitude lies between about 0.501 and
    // 1.995.
    const float a1 = static_cast<float>(dbToRatio(6.0L * u[0]));
    EXPECT_FLOAT_EQ(synth.synthesis.amplitude1, a1);
    EXPECT_FLOAT_EQ(synth.synthesis.phase1, static_cast<float>(u[1] * 2.0L * kPi));
    EXPECT_FLOAT_EQ(synth.synthesis.phase2, static_cast<float>(u[2] * 2.0L * kPi));
    // The threshold scales with the sum of the amplitudes, including the one just drawn, so the
    // amplitude has to be settled first.
    const float threshold = static_cast<float>((static_cast<long double>(a1) + 1.0L) * u[3] * 0.1L);
    EXPECT_FLOAT_EQ(synth.synthesis.thresholdLevel, threshold * 100.0f);
    // Widened from the float on purpose: 0.04L is a slightly different number from the value the
    // setting holds.
    const long double d = 0.04f;
    EXPECT_FLOAT_EQ(synth.synthesis.simDuration, static_cast<float>(d + u[4] * 0.1L * d));
    EXPECT_FLOAT_EQ(synth.synthesis.singleDuration, static_cast<float>(d + u[5] * 0.1L * d));
    EXPECT_FLOAT_EQ(synth.synthesis.freqDev1, static_cast<float>(u[6] * 0.02L * 900));
    EXPECT_FLOAT_EQ(synth.synthesis.freqDev2, static_cast<float>(u[7] * 0.03L * 1100));
    // The cycles combine two drawn values, the shifted frequency and the changed duration.
    EXPECT_FLOAT_EQ(synth.synthesis.cycles1,
                    static_cast<float>((900 + synth.synthesis.freqDev1) * synth.synthesis.simDuration));
    EXPECT_EQ(synth.random.randomSeed, advanced(kSeed, 8));
}

// With no tone to shift, the two frequency draws are skipped, so a zero entry changes which draws
// later steps receive.
TEST_F(Synthesis, AnswerEntryZeroDrawsNoFrequencyDeviation) {
    s.devFrequencyOn = true;
    s.deviationRandom = true;
    synth.synthesis.answerIndex = 0; // element 0 holds 0
    synth.prepareSynthesis(SynthesisMode::Answer);
    EXPECT_EQ(synth.synthesis.cycles1, 0.0f);
    EXPECT_EQ(synth.synthesis.cycles2, 0.0f);
    EXPECT_EQ(synth.synthesis.freqDev1, 0.0f);
    EXPECT_EQ(synth.random.randomSeed, kSeed);
}

TEST_F(Synthesis, SingleModeUsesTheSingleCombinationAndDuration) {
    s.singleCombination = 4; // 700 + 1300 Hz
    s.singleInterval = 0.05f;
    s.devFrequencyOn = true;
    synth.prepareSynthesis(SynthesisMode::Single);
    // 700 * 0.02 = 14 and 1300 * 0.02 = 26; the cycles then use 0.05 s, not the answer's 0.04 s.
    EXPECT_FLOAT_EQ(synth.synthesis.freqDev1, 14.0f);
    EXPECT_FLOAT_EQ(synth.synthesis.cycles1, 714.0f * 0.05f);
    EXPECT_FLOAT_EQ(synth.synthesis.cycles2, 1326.0f * 0.05f);
}

TEST_F(Synthesis, CleanDefaultAnswer) {
    // A non-zero fill shows that silence is really written rather than left over.
    array->bytes.fill(0x33);
    synth.synthesizeAnswer(*array);
    EXPECT_EQ(array->count(), 13800);
    EXPECT_EQ(array->rate(), 15000);
    // The count is stored low byte first: 13800 is 0x35E8.
    EXPECT_EQ(array->bytes[0], 0xE8);
    EXPECT_EQ(array->bytes[1], 0x35);
    // Samples are numbered from 1. After 300 silent ones come 14 slots of 600, up to 300 + 8400 =
    // 8700, then silence up to the count.
    for (int k = 1; k <= 300; ++k) ASSERT_EQ(array->sample(k), 0) << k;
    for (int k = 8701; k <= 13800; ++k) ASSERT_EQ(array->sample(k), 0) << k;
    for (int k = 13801; k <= kMaxSamples; ++k) ASSERT_EQ(array->sample(k), 0) << "the block is cleared";
    for (int slot = 0; slot < 14; ++slot) {
        EXPECT_EQ(array->sample(301 + 600 * slot), 255) << "slot " << slot + 1 << " starts with a 1";
        int ones = 0;
        for (int r = 1; r <= 600; ++r) {
            const std::uint8_t v = array->sample(300 + 600 * slot + r);
            ASSERT_TRUE(v == 0 || v == 255);
            ones += v == 255;
        }
        // A two-tone signal cut at zero is high about half the time, near 300 of 600; the wide
        // bounds allow for the tones in each slot.
        EXPECT_GT(ones, 200) << "slot " << slot + 1;
        EXPECT_LT(ones, 400) << "slot " << slot + 1;
    }
    EXPECT_EQ(synth.synthesis.writeIndex, 8700);
    EXPECT_EQ(synth.synthesis.answerIndex, 14);
}

TEST_F(Synthesis, AnswerClearsTheSignalFlags) {
    s.pulseViewShown = s.signalLoaded = s.signalSaved = s.processingDone = s.numberDecoded = true;
    synth.synthesizeAnswer(*array);
    EXPECT_FALSE(s.pulseViewShown);
    EXPECT_FALSE(s.signalLoaded);
    EXPECT_FALSE(s.signalSaved);
    EXPECT_FALSE(s.processingDone);
    EXPECT_FALSE(s.numberDecoded);
}

// A noise draw is taken for every sample of every combination, also with the noise off.
TEST_F(Synthesis, OneNoiseDrawPerSampleEvenWithoutNoise) {
    s.devPhaseOn = true; // two draws per set-up
    synth.synthesizeAnswer(*array);
    // 2 + 14 * 602 = 8430 draws: one set-up before the slots, then a set-up and 600 samples for
    // each slot.
    EXPECT_EQ(synth.random.randomSeed, advanced(kSeed, 2 + 14 * (2 + 600)));
}

TEST_F(Synthesis, NoiseBackgroundIsRandomAroundThreshold) {
    s.devNoiseOn = true;
    s.devSnrDb = 20.0f;
    synth.synthesizeAnswer(*array);
    int ones = 0;
    for (int k = 8701; k <= 13800; ++k) {
        ASSERT_TRUE(array->sample(k) == 0 || array->sample(k) == 255);
        ones += array->sample(k) == 255;
    }
    // Half of the 5100 background samples would be 2550.
    EXPECT_GT(ones, 2200);
    EXPECT_LT(ones, 2900);
    EXPECT_EQ(array->count(), 13800);
    // Background: one draw per sample; each combination: 600.
    EXPECT_EQ(synth.random.randomSeed, advanced(kSeed, 13800 + 14 * 600));
}

// The third harmonic changes the quantised samples but draws nothing.
TEST_F(Synthesis, DistortionAddsTheThirdHarmonicWithoutDraws) {
    synth.synthesizeAnswer(*array);
    const SampleArray clean = *array;
    s.devDistortionOn = true;
    s.devH3H1Db = 0.0f; // harmonic as strong as the tone
    // Without reseeding, the state would also count the draws of the first run.
    synth.random.seed(kSeed);
    synth.synthesizeAnswer(*array);
    int differ = 0;
    for (int k = 301; k <= 8700; ++k) differ += array->sample(k) != clean.sample(k);
    EXPECT_GT(differ, 100);
    EXPECT_EQ(synth.random.randomSeed, advanced(kSeed, 14 * 600));
    // Far below the tone, the harmonic leaves the samples as they were.
    s.devH3H1Db = -300.0f;
    // No reseeding is needed here: with noise and phase deviation off, the draws do not affect the
    // samples. The harmonic is now 10^-15 of the tone.
    synth.synthesizeAnswer(*array);
    differ = 0;
    for (int k = 301; k <= 8700; ++k) differ += array->sample(k) != clean.sample(k);
    EXPECT_LT(differ, 20) << "only samples right at a zero crossing may change";
}

TEST_F(Synthesis, EntryZeroGivesASilentSlot) {
    s.answerCombinationCount = 3;
    s.answerCombinations[1] = 3;
    s.answerCombinations[2] = 0;
    s.answerCombinations[3] = 3;
    synth.synthesizeAnswer(*array);
    // Slot 2 covers samples 901 to 1500. It keeps its full length, so slot 3 still starts at 1501.
    for (int r = 1; r <= 600; ++r) ASSERT_EQ(array->sample(900 + r), 0) << r;
    EXPECT_EQ(array->sample(301), 255);
    EXPECT_EQ(array->sample(1501), 255);
}

TEST_F(Synthesis, SwitchedOffLeavesArrayHeaderAndGenerator) {
    s.answerSimulationOn = 0;
    // With noise on, a background pass that ignored the switch would show in both the bytes and
    // the generator state.
    s.devNoiseOn = true;
    array->bytes.fill(0xAA);
    synth.synthesizeAnswer(*array);
    for (std::size_t i = 0; i < kSampleArrayBytes; ++i) ASSERT_EQ(array->bytes[i], 0xAA) << i;
    EXPECT_EQ(synth.random.randomSeed, kSeed);
    // Called directly, since the combination step must honour the switch by itself as well.
    synth.synthesizeCombination(*array);
    EXPECT_EQ(array->bytes[305], 0xAA);
}

// An answer longer than the block is cut at its end; nothing after the block is touched.
TEST_F(Synthesis, AnswerThatDoesNotFitIsCutAtTheBlockEnd) {
    struct Guarded {
        SampleArray array;
        // Lies behind the array in memory and is larger than the 180300 samples the three slots
        // span, so an unchecked write would land in it.
        std::array<std::uint8_t, 200000> guard;
    };
    auto g = std::make_unique<Guarded>();
    g->guard.fill(0x5A);
    s.sampleRate = 30000;
    s.sampleCount = 50000;   // as deriveRecordValues may leave it
    s.answerInterval = 2.0f; // 60000 samples per combination
    s.answerCombinationCount = 3;
    s.devNoiseOn = true;
    synth.synthesizeAnswer(g->array);
    for (std::size_t i = 0; i < g->guard.size(); ++i) ASSERT_EQ(g->guard[i], 0x5A) << i;
    EXPECT_EQ(g->array.count(), kMaxSamples);
    EXPECT_EQ(g->array.rate(), 30000);
    EXPECT_EQ(synth.synthesis.writeIndex, 300 + 3 * 60000) << "the slots still follow each other";
    // Background and combinations still draw once per sample.
    EXPECT_EQ(synth.random.randomSeed, advanced(kSeed, kMaxSamples + 3 * 60000));
}

TEST_F(Synthesis, CountAboveThirtyStopsAtTheLastEntry) {
    s.answerCombinationCount = 200;
    for (int i = 1; i <= 30; ++i) s.answerCombinations[i] = 1;
    // Thirty slots end at 18300, beyond the default count of 13800.
    s.sampleCount = kMaxSamples;
    synth.synthesizeAnswer(*array);
    EXPECT_EQ(synth.synthesis.writeIndex, 300 + 30 * 600);
}

} // namespace
} // namespace kalvar
