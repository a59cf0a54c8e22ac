// Synthesis of the default answer (14 combinations of 600 samples) into the sample array: the
// fast evaluation, and the literal extended-precision one it must equal, for comparison; and
// the answer through the line model.
#include <benchmark/benchmark.h>

#include <memory>

#include "signal/random.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

// Each benchmark owns its settings, sample array and synthesizer.
struct Bench {
    Settings settings;
    std::unique_ptr<SampleArray> array = std::make_unique<SampleArray>();
    Synthesizer synth{settings};

    Bench() {
        resetSettings(settings);
        synth.random.seed(2024);
    }
};

using Synthesize = void (Synthesizer::*)(SampleArray&);

void run(benchmark::State& state, Synthesize synthesize, bool noisy) {
    Bench b;
    b.settings.devNoiseOn = b.settings.devDistortionOn = noisy;
    for (auto _ : state) {
        (b.synth.*synthesize)(*b.array);
        benchmark::DoNotOptimize(b.array->bytes[301]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * b.settings.sampleCount);
}

void SynthesizeDefaultAnswer(benchmark::State& state) { run(state, &Synthesizer::synthesizeAnswer, false); }
BENCHMARK(SynthesizeDefaultAnswer)->Unit(benchmark::kMicrosecond);

// Noise over the whole signal and the third harmonic on every tone.
void SynthesizeNoisyAnswer(benchmark::State& state) { run(state, &Synthesizer::synthesizeAnswer, true); }
BENCHMARK(SynthesizeNoisyAnswer)->Unit(benchmark::kMicrosecond);

void SynthesizeDefaultAnswerLiteral(benchmark::State& state) {
    run(state, &Synthesizer::synthesizeAnswerReference, false);
}
BENCHMARK(SynthesizeDefaultAnswerLiteral)->Unit(benchmark::kMicrosecond);

void SynthesizeNoisyAnswerLiteral(benchmark::State& state) {
    run(state, &Synthesizer::synthesizeAnswerReference, true);
}
BENCHMARK(SynthesizeNoisyAnswerLiteral)->Unit(benchmark::kMicrosecond);

// Every deviation on and random, at the highest rate: the slots differ in length and tones.
void SynthesizeAllDeviationsAnswer(benchmark::State& state) {
    Bench b;
    Settings& s = b.settings;
    s.sampleRate = 30000;
    s.sampleCount = 27600;
    s.devFrequencyOn = s.devAmplitudeOn = s.devThresholdOn = s.devIntervalOn = true;
    s.devNoiseOn = s.devDistortionOn = s.deviationRandom = true;
    for (auto _ : state) {
        b.synth.synthesizeAnswer(*b.array);
        benchmark::DoNotOptimize(b.array->bytes[301]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * s.sampleCount);
}
BENCHMARK(SynthesizeAllDeviationsAnswer)->Unit(benchmark::kMicrosecond);

// The noisy answer through the line model (band limit and mu-law) and the comparator: every
// sample evaluated the literal way, then filtered and coded.
void SynthesizeNoisyAnswerOnLine(benchmark::State& state) {
    Bench b;
    Settings& s = b.settings;
    s.devNoiseOn = true;
    s.lineBandLimit = true;
    s.lineCoding = 1;
    for (auto _ : state) {
        b.synth.synthesizeAnswer(*b.array);
        benchmark::DoNotOptimize(b.array->bytes[301]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * s.sampleCount);
}
BENCHMARK(SynthesizeNoisyAnswerOnLine)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kalvar

BENCHMARK_MAIN();
