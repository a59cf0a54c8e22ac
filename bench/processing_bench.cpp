// Serial runs over simulated answers with the default observer (nothing drawn). Items are
// samples of the signal.
#include <benchmark/benchmark.h>

#include "processing/construction.h"
#include "processing/estimation.h"
#include "processing/runs.h"
#include "signal/answer_structure.h"
#include "signal/random.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

// The default answer as cmSimulateAnswer makes it (with the default random phases), shown.
void defaultAnswer(bool algorithm2, bool algorithm3) {
    resetSettings(settings);
    seedRandom(2024);
    settings.algorithm2On = algorithm2;
    settings.algorithm3On = algorithm3;
    synthesizeAnswer(sampleArray, settings);
    showSignalViewHeadless(sampleArray, settings);
}

// 49997 samples at 15000 Hz: 30 combinations of 0.1 s and silence, 333 windows.
void longAnswer() {
    resetSettings(settings);
    seedRandom(2024);
    settings.sampleCount = kMaxSamples;
    applyAnswerStructure("11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3,2,11,3,8", settings);
    settings.answerInterval = 0.1f;
    synthesizeAnswer(sampleArray, settings);
    showSignalViewHeadless(sampleArray, settings);
}

void runRepeatedly(benchmark::State& state) {
    const std::uint16_t samples = settings.sampleCount;
    serialRun(); // builds the references once
    for (auto _ : state) {
        serialRun();
        benchmark::DoNotOptimize(construction[1].result);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * samples);
    state.counters["number_ok"] = readNumber(1) == "2369168" ? 1 : 0;
    state.counters["fallbacks"] = static_cast<double>(estimationFallbackCount());
}

void DecodeDefaultAnswerAlgorithm1(benchmark::State& state) {
    defaultAnswer(false, false);
    runRepeatedly(state);
}
BENCHMARK(DecodeDefaultAnswerAlgorithm1)->Unit(benchmark::kMicrosecond);

void DecodeDefaultAnswerAllAlgorithms(benchmark::State& state) {
    defaultAnswer(true, true);
    runRepeatedly(state);
}
BENCHMARK(DecodeDefaultAnswerAllAlgorithms)->Unit(benchmark::kMicrosecond);

void Decode49997SamplesAlgorithm1(benchmark::State& state) {
    longAnswer();
    runRepeatedly(state);
}
BENCHMARK(Decode49997SamplesAlgorithm1)->Unit(benchmark::kMicrosecond);

void Decode49997SamplesAllAlgorithms(benchmark::State& state) {
    longAnswer();
    settings.algorithm2On = settings.algorithm3On = true;
    runRepeatedly(state);
}
BENCHMARK(Decode49997SamplesAllAlgorithms)->Unit(benchmark::kMicrosecond);

// The first run after a change of window or tones: the references are computed again.
void DecodeDefaultAnswerAlgorithm1ColdTables(benchmark::State& state) {
    defaultAnswer(false, false);
    for (auto _ : state) {
        releaseEstimationTables();
        serialRun();
        benchmark::DoNotOptimize(construction[1].result);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * settings.sampleCount);
}
BENCHMARK(DecodeDefaultAnswerAlgorithm1ColdTables)->Unit(benchmark::kMicrosecond);

// The straightforward per-sample evaluation (its sines remembered per window length), for
// comparison: one window of algorithm 1.
void EstimateWindowPerSample(benchmark::State& state) {
    defaultAnswer(false, false);
    for (auto _ : state) {
        estimateWindowReference(4 + 600, 1);
        benchmark::DoNotOptimize(oscillatorValues);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * settings.windowLength);
}
BENCHMARK(EstimateWindowPerSample)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kalvar

BENCHMARK_MAIN();
