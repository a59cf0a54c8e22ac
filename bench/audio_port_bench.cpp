// A sound card's capture input read as the port, from the tick thread at the recording rates,
// measured against the tick clock.
//
// Without KALVAR_PORT_AUDIO the benchmark feeds SDL's disk driver a 1000 Hz square wave (a raw
// file of float frames), so it runs anywhere; the disk driver paces its blocks with sleeps of
// whole milliseconds, so its figures show the port's own behaviour, not a card's. With
// KALVAR_PORT_AUDIO=DEVICE it reads that device: feed a steady tone (a square wave or a sine well
// above the threshold) into the line input.
//
// Figures per run:
//   rate_hz, block_frames, block_ms   the stream as the card runs it
//   period_ppm                        the fitted frame period against the nominal one
//   interval_dev_{mean,p99,max}_us    how far block intervals stray from their mean
//   arrival_jitter_{mean,p99,max}_us  each block's arrival above the fitted line
//   delay_ms                          the playout delay
//   lag_{mean,p99,max}_ms             read time minus the time the frame read was in at the
//                                     latest (the port's latency, before the card's own)
//   newest_age_{mean,p99}_ms          read time minus the newest block's arrival
//   late_pct                          reads whose frame was not in yet (they got the newest)
//   edge_dev_{mean,p99,max}_us        rising edges of the recorded square wave: each edge's
//                                     interval from the previous one against the mean interval
//   tick_late_{mean,p99}_us           the tick thread's own lateness
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "machine/audio_port.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/timer.h"
#include "machine/vectors.h"

namespace {

constexpr std::size_t kMaxReads = 200000;
std::vector<std::uint8_t> g_reads(kMaxReads);
std::atomic<std::size_t> g_count{0};
std::atomic<bool> g_recording{false};

void readPort() {
    const std::uint8_t v = machine::inb(0x379);
    if (!g_recording.load(std::memory_order_relaxed)) return;
    const std::size_t i = g_count.load(std::memory_order_relaxed);
    if (i < kMaxReads) {
        g_reads[i] = v;
        g_count.store(i + 1, std::memory_order_relaxed);
    }
}

// The disk driver's input: 1000 Hz square wave at 48000 frames per second, long enough for a run.
std::string squareWaveFile(double seconds) {
    const auto path =
        std::filesystem::temp_directory_path() / ("bench-audio-port-" + std::to_string(getpid()) + ".raw");
    std::vector<float> frames(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = (i / 24) % 2 ? -0.5f : 0.5f;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(frames.data(), sizeof(float), frames.size(), f);
    std::fclose(f);
    return path;
}

struct Spread {
    double mean = 0, p99 = 0, max = 0;
};
Spread spread(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    for (double x : v) s.mean += x;
    s.mean /= static_cast<double>(v.size());
    std::sort(v.begin(), v.end());
    s.p99 = v[std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(v.size()))) - 1)];
    s.max = v.back();
    return s;
}

// Args: divisor (80 = 14915 Hz, 40 = 29830 Hz).
void BM_AudioPort(benchmark::State& state) {
    const auto divisor = static_cast<std::uint16_t>(state.range(0));
    std::string file;
    if (!std::getenv("KALVAR_PORT_AUDIO")) {
        file = squareWaveFile(6);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", file.c_str(), 1);
        setenv("KALVAR_PORT_AUDIO", "default", 1);
    }
    unsetenv("KALVAR_PORT_REPLAY");
    std::string error;
    if (!machine::machineStart({machine::Role::Detached, ""}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    machine::preparePortAudio();
    if (!machine::audioPortStats().open) {
        state.SkipWithError("the capture device did not open (see standard error)");
        machine::machineStop();
        return;
    }
    machine::portSetComparatorBit(7);
    machine::setTimerDivisor(divisor);
    machine::setVector(machine::kVectorUserTick, {machine::selfPid(), machine::registerRoutine(readPort)});

    for (auto _ : state) {
        g_count = 0;
        machine::startTickThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the stream and the ticks settle
        machine::resetAudioPortStats();
        machine::resetTickStats();
        g_recording = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        g_recording = false;
        const machine::AudioPortStats a = machine::audioPortStats();
        const machine::TickStats t = machine::tickStats();
        machine::stopTickThread();
        state.SetIterationTime(2.0);

        const double tickUs = 1e6 / machine::tickRateHz();
        std::vector<double> edges; // rising edges, in ticks
        const std::size_t n = g_count.load();
        for (std::size_t i = 1; i < n; ++i)
            if (g_reads[i] && !g_reads[i - 1]) edges.push_back(static_cast<double>(i));
        std::vector<double> intervals;
        for (std::size_t i = 1; i < edges.size(); ++i) intervals.push_back(edges[i] - edges[i - 1]);
        double meanInterval = 0;
        for (double x : intervals) meanInterval += x;
        if (!intervals.empty()) meanInterval /= static_cast<double>(intervals.size());
        std::vector<double> edgeDevUs;
        for (double x : intervals) edgeDevUs.push_back(std::fabs(x - meanInterval) * tickUs);
        const Spread e = spread(edgeDevUs);

        state.counters["rate_hz"] = a.rateHz;
        state.counters["block_frames"] = a.blockFrames;
        state.counters["block_ms"] = a.rateHz ? 1e3 * a.blockFrames / a.rateHz : 0;
        state.counters["period_ppm"] = a.rateHz ? (a.framePeriodNs * a.rateHz / 1e9 - 1) * 1e6 : 0;
        state.counters["interval_mean_us"] = a.intervalMeanUs;
        state.counters["interval_dev_mean_us"] = a.intervalDevMeanUs;
        state.counters["interval_dev_p99_us"] = a.intervalDevP99Us;
        state.counters["interval_dev_max_us"] = a.intervalDevMaxUs;
        state.counters["arrival_jitter_mean_us"] = a.arrivalJitterMeanUs;
        state.counters["arrival_jitter_p99_us"] = a.arrivalJitterP99Us;
        state.counters["arrival_jitter_max_us"] = a.arrivalJitterMaxUs;
        state.counters["delay_ms"] = a.playoutDelayMs;
        state.counters["lag_mean_ms"] = a.lagMeanUs / 1e3;
        state.counters["lag_p99_ms"] = a.lagP99Us / 1e3;
        state.counters["lag_max_ms"] = a.lagMaxUs / 1e3;
        state.counters["newest_age_mean_ms"] = a.newestAgeMeanUs / 1e3;
        state.counters["newest_age_p99_ms"] = a.newestAgeP99Us / 1e3;
        state.counters["late_pct"] =
            a.reads ? 100.0 * static_cast<double>(a.lateReads) / static_cast<double>(a.reads) : 0;
        state.counters["reads"] = static_cast<double>(a.reads);
        state.counters["edges"] = static_cast<double>(edges.size());
        state.counters["edge_interval_ticks"] = meanInterval;
        state.counters["edge_dev_mean_us"] = e.mean;
        state.counters["edge_dev_p99_us"] = e.p99;
        state.counters["edge_dev_max_us"] = e.max;
        state.counters["tick_late_mean_us"] = t.meanLatenessUs;
        state.counters["tick_late_p99_us"] = t.p99LatenessUs;
    }
    machine::setVector(machine::kVectorUserTick, {});
    machine::machineStop();
    if (!file.empty()) {
        std::filesystem::remove(file);
        unsetenv("KALVAR_PORT_AUDIO");
    }
}

BENCHMARK(BM_AudioPort)
    ->Arg(80)
    ->Arg(40)
    ->ArgNames({"divisor"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
