// Scanning recordings as kalvar-cli scan does it, on one thread: the WAV read in pieces, one
// channel converted to 15 kHz and through the comparator (storage/line_stream.h), then the stream
// receiver. The counter "realtime" is seconds of recording per second of wall time; "maxrss_MB"
// is the process's peak resident memory after the run.
//
// The recordings are made once per run in the temporary folder: ten minutes of answers in noise
// at 44.1 kHz, 16 bit; and, for the memory, ten hours at 8 kHz in 8-bit samples (288 MB of disk).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/settings.h"
#include "processing/stream_receiver.h"
#include "storage/line_stream.h"

namespace kalvar {
namespace {

constexpr std::array<int, 13> kLow{0, 700, 700, 900, 700, 900, 1100, 700, 900, 1100, 1300, 1100, 1300};
constexpr std::array<int, 13> kHigh{0, 900, 1100, 1100, 1300, 1300, 1300, 1500, 1500, 1500, 1500, 1700, 1700};

// Writes `seconds` of line at `rate`: every 10 s the answer S 3 8 6 1 9 6 3 2 twice, over noise
// 20 dB below it.
std::string makeRecording(const std::string& name, int rate, int format, double seconds) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    if (std::filesystem::exists(path)) return path;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return {};
    const std::vector<int> answer{11, 3, 8, 6, 1, 9, 6, 3, 2, 11, 3, 8, 6, 1, 9, 6, 3, 2};
    std::mt19937 noise(1);
    std::normal_distribution<float> gauss(0.0f, 0.035f);
    std::vector<float> block(static_cast<std::size_t>(rate));
    const auto total = static_cast<long long>(seconds * rate);
    constexpr double kPi = 3.14159265358979323846;
    for (long long at = 0; at < total;) {
        for (std::size_t i = 0; i < block.size(); ++i, ++at) {
            const double t = static_cast<double>(at) / rate;
            const double inCycle = std::fmod(t, 10.0) - 1.0; // the answer starts 1 s into each 10 s
            float v = gauss(noise);
            if (inCycle >= 0.0 && inCycle < 0.04 * static_cast<double>(answer.size())) {
                const int c = answer[static_cast<std::size_t>(inCycle / 0.04)];
                v += static_cast<float>(0.25 * std::sin(2 * kPi * kLow[static_cast<std::size_t>(c)] * t) +
                                        0.25 * std::sin(2 * kPi * kHigh[static_cast<std::size_t>(c)] * t));
            }
            block[i] = v;
        }
        sf_writef_float(file, block.data(), static_cast<sf_count_t>(block.size()));
    }
    sf_close(file);
    return path;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void scanFile(benchmark::State& state, const std::string& path, double seconds, RateConversion conversion) {
    if (path.empty()) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    Settings s;
    std::uint64_t found = 0;
    for (auto _ : state) {
        LineStreamOptions options;
        options.conversion = conversion;
        LineStreamOpening opening = openLineStream(path, options);
        if (!opening) {
            state.SkipWithError("cannot read the recording");
            return;
        }
        StreamReceiver receiver(s);
        std::vector<std::uint8_t> piece(65536);
        const auto sink = [&found](const StreamAnswer& a) { found += a.complete && a.consistent ? 1 : 0; };
        while (const std::size_t n = opening.stream->read(piece)) receiver.feed(std::span(piece.data(), n), sink);
        receiver.finish(sink);
    }
    state.counters["realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["answers_per_iteration"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["maxrss_MB"] = peakMegabytes();
}

// Ten minutes at 44.1 kHz, 16 bit: the comparator sampled at 15 kHz (scan's default) and the
// band-limiting conversion (--band-limit, import-wav's).
void TenMinutes44kHzWav(benchmark::State& state) {
    scanFile(state, makeRecording("kalvar-bench-10min-44k.wav", 44100, SF_FORMAT_PCM_16, 600.0), 600.0,
             RateConversion::linear);
}
BENCHMARK(TenMinutes44kHzWav)->Unit(benchmark::kMillisecond);

void TenMinutes44kHzWavBandLimited(benchmark::State& state) {
    scanFile(state, makeRecording("kalvar-bench-10min-44k.wav", 44100, SF_FORMAT_PCM_16, 600.0), 600.0,
             RateConversion::bandLimited);
}
BENCHMARK(TenMinutes44kHzWavBandLimited)->Unit(benchmark::kMillisecond)->Iterations(1);

// Ten hours: the memory stays what ten minutes need.
void TenHours8kHzWav(benchmark::State& state) {
    scanFile(state, makeRecording("kalvar-bench-10h-8k.wav", 8000, SF_FORMAT_PCM_U8, 36000.0), 36000.0,
             RateConversion::linear);
}
BENCHMARK(TenHours8kHzWav)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace kalvar

BENCHMARK_MAIN();
