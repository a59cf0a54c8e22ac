// Recording at the sampling rates: a signal file looped back through the parallel port
// (KALVAR_PORT_REPLAY) is recorded into the sample array by the tick routine, as "Start" does,
// and the benchmark reports whether the samples came at the timer's rate, how late the ticks
// were, and what the recording cost. Run with and without real-time scheduling for the tick
// thread (the second is what a user without cap_sys_nice gets).
//
// The rate is measured by the routine the tick routine chains to (it stands where the BIOS's
// would): it notes the time of the first and the last sampling tick.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "acquisition/recording.h"
#include "base/settings.h"
#include "machine/machine.h"
#include "platform/timer.h"
#include "signal/random.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"
#include "workbench/workbench.h"

namespace {

using namespace kalvar;

std::atomic<std::int64_t> g_firstNs{0}, g_lastNs{0};
std::atomic<std::uint16_t> g_lastSlot{0};
std::atomic<bool> g_realtimeSeen{false};

std::int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Chained first by the tick routine: sees the slot filled before this tick's store.
void timeSamplingTicks() {
    const std::uint16_t pos = samplePos.load(std::memory_order_relaxed);
    const std::uint16_t last = g_lastSlot.load(std::memory_order_relaxed);
    if (pos == 0) g_firstNs.store(nowNs(), std::memory_order_relaxed);
    else if (last > 0 && pos == last - 1) {
        g_lastNs.store(nowNs(), std::memory_order_relaxed);
        g_realtimeSeen.store(machine::tickThreadRealtime(), std::memory_order_relaxed);
    }
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A simulated answer at the rate, as a signal file to replay; returns its samples.
std::vector<std::uint8_t> writeReplayFile(const std::string& path, std::uint16_t rate, std::uint16_t count) {
    Settings s = workbench().settings;
    s.sampleRate = rate;
    s.sampleCount = count;
    SampleArray made;
    Synthesizer synth(s);
    synth.random.seed(1);
    synth.synthesizeAnswer(made);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(made.data(), 1, kSampleHeaderBytes + made.count(), f);
        std::fclose(f);
    }
    return {made.data() + kSampleHeaderBytes, made.data() + kSampleHeaderBytes + made.count()};
}

// Args: samples per second, real-time allowed (1/0). Every run records the whole array.
void BM_RecordFromReplayedPort(benchmark::State& state) {
    const auto rate = static_cast<std::uint16_t>(state.range(0));
    const bool realtime = state.range(1) != 0;
    std::string error;
    if (!machine::machineStart({machine::Role::Detached, ""}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // A name of its own for every run: the port starts a new replay file at its first sample.
    static int run = 0;
    const std::string replay =
        (std::filesystem::temp_directory_path() /
         ("kalvar-bench-record-" + std::to_string(getpid()) + "-" + std::to_string(run++) + ".sig"))
            .string();
    const std::vector<std::uint8_t> signal = writeReplayFile(replay, rate, kMaxSamples);
    setenv("KALVAR_PORT_REPLAY", replay.c_str(), 1);

    resetSettings(workbench().settings);
    resetRecordingState();
    workbench().settings.sampleRate = rate;
    workbench().settings.sampleCount = kMaxSamples;
    g_lastSlot.store(kMaxSamples);
    machine::allowRealtimeTicks(realtime);
    machine::setTimerDivisor(0);
    machine::setVector(machine::kVectorUserTick, {machine::selfPid(), machine::registerRoutine(timeSamplingTicks)});
    machine::startTickThread();
    hookTick(recordTick);
    pitSetMode(0, 3, 3);

    for (auto _ : state) {
        workbench().sampleArray.clear();
        g_firstNs = 0;
        g_lastNs = 0;
        g_realtimeSeen = false;
        machine::resetTickStats();
        const double cpu0 = processCpuSeconds();
        const double mainCpu0 = threadCpuSeconds();
        const std::int64_t wall0 = nowNs();
        recordSamples();
        const double wall = static_cast<double>(nowNs() - wall0) / 1e9;
        const double cpu = processCpuSeconds() - cpu0;
        const double mainCpu = threadCpuSeconds() - mainCpu0;
        const machine::TickStats s = machine::tickStats();
        state.SetIterationTime(wall);

        const double span = static_cast<double>(g_lastNs.load() - g_firstNs.load()) / 1e9;
        const double achieved = span > 0 ? (kMaxSamples - 1) / span : 0;
        const double timerHz = machine::kPitClockHz / pitDivisorFor(rate);
        const double period = 1e6 / timerHz;
        // The replay loops, and nothing else reads the port: the recording is the file, in full.
        const bool same = std::equal(signal.begin(), signal.end(), workbench().sampleArray.data() + kSampleHeaderBytes);
        state.counters["timer_hz"] = timerHz;
        state.counters["achieved_hz"] = achieved;
        state.counters["rate_err_pct"] = (achieved - timerHz) / timerHz * 100;
        state.counters["period_us"] = period;
        state.counters["mean_late_us"] = s.meanLatenessUs;
        state.counters["p99_late_us"] = s.p99LatenessUs;
        state.counters["p99_in_periods"] = s.p99LatenessUs / period;
        state.counters["max_late_us"] = s.maxLatenessUs;
        state.counters["dropped"] = static_cast<double>(s.droppedTicks);
        state.counters["cpu_pct"] = cpu / wall * 100;          // the whole process, % of one core
        state.counters["main_cpu_pct"] = mainCpu / wall * 100; // the main line's wait alone
        state.counters["fifo_used"] = g_realtimeSeen.load() ? 1 : 0;
        state.counters["samples_ok"] = same ? 1 : 0;
    }

    unhookTick();
    machine::stopTickThread();
    machine::setVector(machine::kVectorUserTick, {});
    machine::allowRealtimeTicks(true);
    unsetenv("KALVAR_PORT_REPLAY");
    std::filesystem::remove(replay);
    machine::machineStop();
}

BENCHMARK(BM_RecordFromReplayedPort)
    ->ArgsProduct({{15000, 30000}, {1, 0}})
    ->ArgNames({"rate", "fifo"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
