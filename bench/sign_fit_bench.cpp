// The sign fit (algorithm 4) against the sine and cosine sums (algorithm 1): serial runs over the
// default answer and over a twisted one, each algorithm alone, nothing drawn. Items are samples
// of the signal, so items_per_second is the samples per second one thread decodes.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/settings_fields.h"
#include "processing/receiver.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

void decode(benchmark::State& state, int algorithm, bool twisted) {
    Settings settings;
    std::vector<std::string> assignments = {"estimateBasis=0"};
    assignments.push_back(algorithm == 1 ? "algorithm1On=1" : "algorithm4On=1");
    if (twisted) assignments.insert(assignments.end(), {"devAmplitudeOn=1", "deviationRandom=0", "devA1A2Db=6"});
    if (!settingsFromAssignments(assignments, settings).empty()) {
        state.SkipWithError("settings refused");
        return;
    }
    auto array = std::make_unique<SampleArray>();
    Synthesizer synth(settings);
    synth.random.seed(2024);
    synth.synthesizeAnswer(*array);
    showSignalViewHeadless(*array, settings);
    Receiver rx(settings);
    rx.windowLogEnabled = false;
    rx.serialRun(*array); // builds the references once
    for (auto _ : state) {
        rx.serialRun(*array);
        benchmark::DoNotOptimize(rx.construction[static_cast<std::size_t>(algorithm)].result);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * settings.sampleCount);
    state.counters["number_ok"] = rx.readNumber(algorithm) == "2369168" ? 1 : 0;
}

void DecodeAlgorithm1(benchmark::State& state) { decode(state, 1, false); }
void DecodeAlgorithm4(benchmark::State& state) { decode(state, 4, false); }
void DecodeTwistedAlgorithm1(benchmark::State& state) { decode(state, 1, true); }
void DecodeTwistedAlgorithm4(benchmark::State& state) { decode(state, 4, true); }

BENCHMARK(DecodeAlgorithm1);
BENCHMARK(DecodeAlgorithm4);
BENCHMARK(DecodeTwistedAlgorithm1);
BENCHMARK(DecodeTwistedAlgorithm4);

} // namespace
} // namespace kalvar

BENCHMARK_MAIN();
