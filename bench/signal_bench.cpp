// Synthesis of the default answer (14 combinations of 600 samples) into the sample array: the
// fast evaluation, and the literal extended-precision one it must equal, for comparison.
#include <benchmark/benchmark.h>

#include "signal/random.h"
#include "signal/synthesis.h"
#include "signal/synthesis_detail.h"

namespace kalvar {
namespace {

using Synthesize = void (*)(SampleArray&, Settings&);

void run(benchmark::State& state, Synthesize synthesize, bool noisy) {
    resetSettings(settings);
    seedRandom(2024);
    settings.devNoiseOn = settings.devDistortionOn = noisy;
    for (auto _ : state) {
        synthesize(sampleArray, settings);
        benchmark::DoNotOptimize(sampleArray.bytes[301]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * settings.sampleCount);
}

void SynthesizeDefaultAnswer(benchmark::State& state) { run(state, synthesizeAnswer, false); }
BENCHMARK(SynthesizeDefaultAnswer)->Unit(benchmark::kMicrosecond);

// Noise over the whole signal and the third harmonic on every tone.
void SynthesizeNoisyAnswer(benchmark::State& state) { run(state, synthesizeAnswer, true); }
BENCHMARK(SynthesizeNoisyAnswer)->Unit(benchmark::kMicrosecond);

void SynthesizeDefaultAnswerLiteral(benchmark::State& state) {
    run(state, synthesis_detail::synthesizeAnswerReference, false);
}
BENCHMARK(SynthesizeDefaultAnswerLiteral)->Unit(benchmark::kMicrosecond);

void SynthesizeNoisyAnswerLiteral(benchmark::State& state) {
    run(state, synthesis_detail::synthesizeAnswerReference, true);
}
BENCHMARK(SynthesizeNoisyAnswerLiteral)->Unit(benchmark::kMicrosecond);

// Every deviation on and random, at the highest rate: the slots differ in length and tones.
void SynthesizeAllDeviationsAnswer(benchmark::State& state) {
    resetSettings(settings);
    seedRandom(2024);
    settings.sampleRate = 30000;
    settings.sampleCount = 27600;
    settings.devFrequencyOn = settings.devAmplitudeOn = settings.devThresholdOn = settings.devIntervalOn = true;
    settings.devNoiseOn = settings.devDistortionOn = settings.deviationRandom = true;
    for (auto _ : state) {
        synthesizeAnswer(sampleArray, settings);
        benchmark::DoNotOptimize(sampleArray.bytes[301]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * settings.sampleCount);
}
BENCHMARK(SynthesizeAllDeviationsAnswer)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kalvar

BENCHMARK_MAIN();
