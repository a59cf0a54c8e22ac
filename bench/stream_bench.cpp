// The stream receiver over long 15 kHz streams of answers in silence and in noise. The counter
// "realtime" is seconds of stream per second of wall time on one thread; "maxrss_MB" is the
// process's peak resident memory after the run, which must not grow with the stream's length.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "base/settings_fields.h"
#include "processing/stream_receiver.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

// One block: an answer (with noise when asked) and its surroundings, as the synthesis makes it.
std::vector<std::uint8_t> blockOf(const std::vector<std::string>& assignments, std::uint32_t seed) {
    Settings s;
    settingsFromAssignments(assignments, s);
    auto block = std::make_unique<SampleArray>();
    Synthesizer synth(s);
    synth.random.seed(seed);
    synth.synthesizeAnswer(*block);
    return {block->data() + kFirstSampleOffset, block->data() + kFirstSampleOffset + block->count()};
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// `seconds` of stream made of the block repeated, fed in pieces of 4096 samples.
void scanFor(benchmark::State& state, const std::vector<std::string>& assignments) {
    Settings s;
    settingsFromAssignments(assignments, s);
    const std::vector<std::uint8_t> block = blockOf(assignments, 1);
    const auto seconds = static_cast<double>(state.range(0));
    const auto total = static_cast<std::uint64_t>(seconds * s.sampleRate);
    std::uint64_t answers = 0;
    for (auto _ : state) {
        StreamReceiver rx(s);
        std::uint64_t fed = 0;
        const auto sink = [&answers](const StreamAnswer& a) { answers += a.complete && a.consistent ? 1 : 0; };
        while (fed < total) {
            for (std::size_t at = 0; at < block.size() && fed < total; at += 4096) {
                const std::size_t n =
                    std::min<std::size_t>({4096, block.size() - at, static_cast<std::size_t>(total - fed)});
                rx.feed(std::span<const std::uint8_t>(block.data() + at, n), sink);
                fed += n;
            }
        }
        rx.finish(sink);
    }
    state.counters["realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["answers_per_iteration"] = static_cast<double>(answers) / static_cast<double>(state.iterations());
    state.counters["maxrss_MB"] = peakMegabytes();
}

// Algorithm 1, as the scan runs by default.
void CleanAnswersAlgorithm1(benchmark::State& state) { scanFor(state, {}); }
BENCHMARK(CleanAnswersAlgorithm1)->Arg(600)->Unit(benchmark::kMillisecond);

void NoisyAnswersAlgorithm1(benchmark::State& state) { scanFor(state, {"deviationMask=36", "devSnrDb=6"}); }
BENCHMARK(NoisyAnswersAlgorithm1)->Arg(600)->Unit(benchmark::kMillisecond);

// Ten hours of noisy answers: the memory stays what one minute needs.
BENCHMARK(NoisyAnswersAlgorithm1)->Arg(36000)->Iterations(1)->Unit(benchmark::kMillisecond);

void NoisyAnswersAllAlgorithms(benchmark::State& state) {
    scanFor(state, {"deviationMask=36", "devSnrDb=6", "estimateBasis=3", "algorithm3On=1"});
}
BENCHMARK(NoisyAnswersAllAlgorithms)->Arg(600)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kalvar

BENCHMARK_MAIN();
