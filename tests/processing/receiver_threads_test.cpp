// Receivers and synthesizers share nothing: two of them working at the same time on two threads
// give exactly what each gives alone. (CI also runs these under ThreadSanitizer.)
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/answer_structure.h"
#include "base/settings.h"
#include "processing/receiver.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

constexpr int kRounds = 5;

// Everything one signal is made and decoded with.
struct Station {
    Settings settings;
    std::unique_ptr<SampleArray> array = std::make_unique<SampleArray>();
    Synthesizer synth{settings};
    Receiver rx{settings};
};

// How a station's signal is set up: its answer structure, its seed and the changes to the
// default settings.
struct SignalSetup {
    const char* name;
    const char* structure;
    std::uint32_t seed;
    void (*adjust)(Settings&);
};

// One estimate of the window log, comparable as a whole.
struct LoggedWindow {
    std::uint16_t window = 0;
    std::uint32_t start = 0;
    std::uint8_t algorithm = 0;
    std::uint8_t decision = 0;
    std::array<std::uint16_t, 13> values{};
    bool operator==(const LoggedWindow&) const = default;
};

// What a run leaves behind: the samples, the window log, the result rows and the texts read from
// them for algorithms 1..3.
struct Outcome {
    std::vector<std::uint8_t> samples;
    std::uint32_t generatorState = 0;
    std::uint16_t windowNumber = 0;
    std::vector<LoggedWindow> windows;
    std::array<std::array<std::uint8_t, 8>, 4> results{};
    std::array<std::string, 4> categories, numbers;
};

// The whole way from the settings to the decoded number, as the headless front end goes it.
Outcome simulateAndDecode(Station& st, const SignalSetup& setup) {
    Settings& s = st.settings;
    resetSettings(s);
    deriveAllValues(s);
    applyAnswerStructure(setup.structure, s);
    setup.adjust(s);
    st.synth.random.seed(setup.seed);
    st.synth.synthesizeAnswer(*st.array);
    showSignalViewHeadless(*st.array, s);
    st.rx.serialRun(*st.array);

    Outcome o;
    o.samples.assign(st.array->bytes.begin(), st.array->bytes.end());
    o.generatorState = st.synth.random.randomSeed;
    o.windowNumber = st.rx.windowNumber;
    for (const WindowEstimate& w : st.rx.windowLog) {
        o.windows.push_back({w.window, w.start, w.algorithm, w.decision, w.values});
    }
    for (int a = 1; a <= 3; ++a) {
        o.results[a] = st.rx.construction[a].result;
        o.categories[a] = st.rx.readCategory(a);
        o.numbers[a] = st.rx.readNumber(a);
    }
    return o;
}

// Index of the first differing byte, or -1.
long firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return static_cast<long>(i);
    }
    return -1;
}

void expectSameOutcome(const Outcome& alone, const Outcome& together) {
    EXPECT_EQ(firstDifference(alone.samples, together.samples), -1) << "first differing byte of the block";
    EXPECT_EQ(alone.generatorState, together.generatorState);
    EXPECT_EQ(alone.windowNumber, together.windowNumber);
    ASSERT_EQ(alone.windows.size(), together.windows.size());
    for (std::size_t i = 0; i < alone.windows.size(); ++i) {
        ASSERT_TRUE(alone.windows[i] == together.windows[i])
            << "estimate " << i << " (window " << alone.windows[i].window << ", algorithm "
            << int(alone.windows[i].algorithm) << ")";
    }
    for (int a = 1; a <= 3; ++a) {
        EXPECT_EQ(alone.results[a], together.results[a]) << "algorithm " << a;
        EXPECT_EQ(alone.categories[a], together.categories[a]) << "algorithm " << a;
        EXPECT_EQ(alone.numbers[a], together.numbers[a]) << "algorithm " << a;
    }
}

// Runs the two jobs at the same time, each on a thread of its own, released together.
void runTogether(const std::function<void()>& first, const std::function<void()>& second) {
    std::latch start(2);
    std::thread a([&] {
        start.arrive_and_wait();
        first();
    });
    std::thread b([&] {
        start.arrive_and_wait();
        second();
    });
    a.join();
    b.join();
}

// Two signals that differ in everything a run depends on: the answer, the generator, noise on
// one, the other algorithms on the other.
const SignalSetup kNoisyAnswer = {"noisy answer, algorithm 1", "11,1,7,10,3,2,9,5,4,11,1,7,10,3,2,9,5,4", 11,
                                  [](Settings& s) {
                                      s.devNoiseOn = true;
                                      s.devSnrDb = 6.0f;
                                  }};
const SignalSetup kAllAlgorithms = {"random phases, algorithms 1 to 3", "11,5,1,12,4,8,6,2,7,11,5,1,12,4,8,6,2,7", 4242,
                                    [](Settings& s) { s.algorithm2On = s.algorithm3On = true; }};

TEST(ReceiverThreads, TwoReceiversOnTwoThreadsGiveWhatEachGivesAlone) {
    auto first = std::make_unique<Station>();
    auto second = std::make_unique<Station>();
    const Outcome firstAlone = simulateAndDecode(*first, kNoisyAnswer);
    const Outcome secondAlone = simulateAndDecode(*second, kAllAlgorithms);

    // Each signal decodes alone, and the two give different results.
    EXPECT_EQ(firstAlone.categories[1], "1");
    EXPECT_EQ(firstAlone.numbers[1], "4592307");
    for (int a = 1; a <= 3; ++a) {
        EXPECT_EQ(secondAlone.categories[a], "5") << a;
        EXPECT_EQ(secondAlone.numbers[a], "7268441") << a;
    }
    EXPECT_EQ(firstAlone.windows.size(), std::size_t{firstAlone.windowNumber}) << "algorithm 1 only";
    EXPECT_EQ(secondAlone.windows.size(), 3 * std::size_t{secondAlone.windowNumber}) << "algorithms 1 to 3";
    EXPECT_NE(firstDifference(firstAlone.samples, secondAlone.samples), -1);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Outcome firstTogether, secondTogether;
        runTogether([&] { firstTogether = simulateAndDecode(*first, kNoisyAnswer); },
                    [&] { secondTogether = simulateAndDecode(*second, kAllAlgorithms); });
        {
            SCOPED_TRACE(kNoisyAnswer.name);
            expectSameOutcome(firstAlone, firstTogether);
        }
        {
            SCOPED_TRACE(kAllAlgorithms.name);
            expectSameOutcome(secondAlone, secondTogether);
        }
        if (HasFailure()) return;
    }
}

// What a synthesizer leaves behind: the whole block, its generator and where the combinations
// went.
struct Synthesized {
    std::unique_ptr<SampleArray> array = std::make_unique<SampleArray>();
    std::uint32_t generatorState = 0;
    std::int32_t writeIndex = 0;
    std::vector<std::array<std::int32_t, 3>> spans;
};

struct SynthesisSetup {
    const char* name;
    std::uint32_t seed;
    void (*adjust)(Settings&);
};

// One answer from a fresh synthesizer bound to settings of its own; the block is filled with a
// pattern first, so that every byte the synthesis leaves is compared.
Synthesized synthesize(const SynthesisSetup& setup) {
    Settings s;
    resetSettings(s);
    setup.adjust(s);
    Synthesizer synth(s);
    synth.random.seed(setup.seed);
    Synthesized out;
    out.array->bytes.fill(0xA5);
    synth.synthesizeAnswer(*out.array);
    out.generatorState = synth.random.randomSeed;
    out.writeIndex = synth.synthesis.writeIndex;
    for (int i = 0; i < synth.synthesis.spanCount; ++i) {
        const SynthesisSpan& sp = synth.synthesis.spans[i];
        out.spans.push_back({sp.start, sp.count, sp.combination});
    }
    return out;
}

void expectSameSynthesis(const Synthesized& alone, const Synthesized& together) {
    EXPECT_EQ(std::memcmp(alone.array->data(), together.array->data(), kSampleArrayBytes), 0) << "the blocks differ";
    EXPECT_EQ(alone.generatorState, together.generatorState);
    EXPECT_EQ(alone.writeIndex, together.writeIndex);
    EXPECT_EQ(alone.spans, together.spans);
}

const SynthesisSetup kNoisyDistorted = {"noise and distortion", 77, [](Settings& s) {
                                            s.devNoiseOn = true;
                                            s.devDistortionOn = true;
                                            s.devH3H1Db = -10.0f;
                                        }};
const SynthesisSetup kEveryDeviation = {"every deviation random at 30000 Hz", 20240611, [](Settings& s) {
                                            applyAnswerStructure("11,12,3,4,5,6,7,8,9,10,11,1,2,0,12,3", s);
                                            s.sampleRate = 30000;
                                            s.sampleCount = 27600;
                                            s.devFrequencyOn = s.devAmplitudeOn = s.devThresholdOn = true;
                                            s.devIntervalOn = s.devNoiseOn = s.devDistortionOn = true;
                                            s.deviationRandom = true;
                                        }};

TEST(SynthesizerThreads, TwoSynthesizersOnTwoThreadsWriteWhatEachWritesAlone) {
    const Synthesized firstAlone = synthesize(kNoisyDistorted);
    const Synthesized secondAlone = synthesize(kEveryDeviation);
    EXPECT_NE(firstAlone.generatorState, secondAlone.generatorState);
    EXPECT_NE(std::memcmp(firstAlone.array->data(), secondAlone.array->data(), kSampleArrayBytes), 0);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Synthesized firstTogether, secondTogether;
        runTogether([&] { firstTogether = synthesize(kNoisyDistorted); },
                    [&] { secondTogether = synthesize(kEveryDeviation); });
        {
            SCOPED_TRACE(kNoisyDistorted.name);
            expectSameSynthesis(firstAlone, firstTogether);
        }
        {
            SCOPED_TRACE(kEveryDeviation.name);
            expectSameSynthesis(secondAlone, secondTogether);
        }
        if (HasFailure()) return;
    }
}

} // namespace
} // namespace kalvar
