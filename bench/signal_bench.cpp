// Synthesis of the default answer (14 combinations of 600 samples) into the sample array.
#include <benchmark/benchmark.h>

#include "signal/random.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

void SynthesizeDefaultAnswer(benchmark::State& state) {
    resetSettings(settings);
    seedRandom(2024);
    for (auto _ : state) {
        synthesizeAnswer(sampleArray, settings);
        benchmark::DoNotOptimize(sampleArray.bytes[301]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * settings.sampleCount);
}
BENCHMARK(SynthesizeDefaultAnswer)->Unit(benchmark::kMicrosecond);

void SynthesizeNoisyAnswer(benchmark::State& state) {
    resetSettings(settings);
    seedRandom(2024);
    settings.devNoiseOn = settings.devDistortionOn = true;
    for (auto _ : state) {
        synthesizeAnswer(sampleArray, settings);
        benchmark::DoNotOptimize(sampleArray.bytes[301]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * settings.sampleCount);
}
BENCHMARK(SynthesizeNoisyAnswer)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kalvar

BENCHMARK_MAIN();
