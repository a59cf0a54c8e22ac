// Serial runs over simulated answers with the default observer (nothing drawn). Items are
// samples of the signal.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/answer_structure.h"
#include "processing/receiver.h"
#include "signal/random.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

// What one benchmark decodes with: its settings, sample array, synthesizer and receiver.
struct Bench {
    Settings settings;
    std::unique_ptr<SampleArray> array = std::make_unique<SampleArray>();
    Synthesizer synth{settings};
    Receiver rx{settings};

    Bench() {
        resetSettings(settings);
        synth.random.seed(2024);
    }

    // The default answer as cmSimulateAnswer makes it (with the default random phases), shown.
    void defaultAnswer(bool algorithm2, bool algorithm3) {
        settings.algorithm2On = algorithm2;
        settings.algorithm3On = algorithm3;
        synth.synthesizeAnswer(*array);
        showSignalViewHeadless(*array, settings);
    }

    // 49997 samples at 15000 Hz: 30 combinations of 0.1 s and silence, 333 windows.
    void longAnswer() {
        settings.sampleCount = kMaxSamples;
        applyAnswerStructure("11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3,2,11,3,8", settings);
        settings.answerInterval = 0.1f;
        synth.synthesizeAnswer(*array);
        showSignalViewHeadless(*array, settings);
    }

    void runRepeatedly(benchmark::State& state) {
        const std::uint16_t samples = settings.sampleCount;
        rx.serialRun(*array); // builds the references once
        for (auto _ : state) {
            rx.serialRun(*array);
            benchmark::DoNotOptimize(rx.construction[1].result);
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * samples);
        state.counters["number_ok"] = rx.readNumber(1) == "2369168" ? 1 : 0;
        state.counters["fallbacks"] = static_cast<double>(rx.estimationFallbackCount());
    }
};

void DecodeDefaultAnswerAlgorithm1(benchmark::State& state) {
    Bench b;
    b.defaultAnswer(false, false);
    b.runRepeatedly(state);
}
BENCHMARK(DecodeDefaultAnswerAlgorithm1)->Unit(benchmark::kMicrosecond);

void DecodeDefaultAnswerAllAlgorithms(benchmark::State& state) {
    Bench b;
    b.defaultAnswer(true, true);
    b.runRepeatedly(state);
}
BENCHMARK(DecodeDefaultAnswerAllAlgorithms)->Unit(benchmark::kMicrosecond);

void Decode49997SamplesAlgorithm1(benchmark::State& state) {
    Bench b;
    b.longAnswer();
    b.runRepeatedly(state);
}
BENCHMARK(Decode49997SamplesAlgorithm1)->Unit(benchmark::kMicrosecond);

void Decode49997SamplesAllAlgorithms(benchmark::State& state) {
    Bench b;
    b.longAnswer();
    b.settings.algorithm2On = b.settings.algorithm3On = true;
    b.runRepeatedly(state);
}
BENCHMARK(Decode49997SamplesAllAlgorithms)->Unit(benchmark::kMicrosecond);

// The first run after a change of window or tones: the references are computed again.
void DecodeDefaultAnswerAlgorithm1ColdTables(benchmark::State& state) {
    Bench b;
    b.defaultAnswer(false, false);
    for (auto _ : state) {
        b.rx.releaseEstimationTables();
        b.rx.serialRun(*b.array);
        benchmark::DoNotOptimize(b.rx.construction[1].result);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * b.settings.sampleCount);
}
BENCHMARK(DecodeDefaultAnswerAlgorithm1ColdTables)->Unit(benchmark::kMicrosecond);

// The straightforward per-sample evaluation (its sines remembered per window length), for
// comparison: one window of algorithm 1.
void EstimateWindowPerSample(benchmark::State& state) {
    Bench b;
    b.defaultAnswer(false, false);
    for (auto _ : state) {
        b.rx.estimateWindowReference(kFirstSampleOffset + 600, 1, *b.array);
        benchmark::DoNotOptimize(b.rx.oscillatorValues);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * b.settings.windowLength);
}
BENCHMARK(EstimateWindowPerSample)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kalvar

BENCHMARK_MAIN();
