// The tick thread at the recording rates: does it keep the timer's rate, how late is each tick,
// and what does it cost. Run with and without real-time scheduling (the second figure is what a
// user without cap_sys_nice gets).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <thread>

#include "machine/machine.h"

namespace {

std::atomic<std::uint64_t> g_count{0};
// Written on the tick thread and read by the benchmark once that thread has stopped. The last time
// moves with each tick, while the first is stored only when g_count was 0, so g_count must be
// zeroed before each run.
std::atomic<std::int64_t> g_firstNs{0}, g_lastNs{0};

std::int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void countTick() {
    std::int64_t t = nowNs();
    // fetch_add returns the count before the increment, so one tick per run sees 0 and marks the
    // start.
    if (g_count.fetch_add(1, std::memory_order_relaxed) == 0) g_firstNs.store(t);
    g_lastNs.store(t, std::memory_order_relaxed);
}

// User plus system time of the whole process, so the tick thread's work is included whichever
// thread asks.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Args: divisor, real-time allowed (1/0).
void BM_TickThread(benchmark::State& state) {
    const auto divisor = static_cast<std::uint16_t>(state.range(0));
    const bool realtime = state.range(1) != 0;
    std::string error;
    if (!machine::machineStart({machine::Role::Detached, ""}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    machine::allowRealtimeTicks(realtime);
    machine::setTimerDivisor(divisor);
    // The routine is in place before the tick thread starts, and is taken out only after it has
    // stopped.
    machine::setVector(machine::kVectorUserTick, {machine::selfPid(), machine::registerRoutine(countTick)});
    for (auto _ : state) {
        g_count = 0;
        machine::resetTickStats();
        double cpu0 = cpuSeconds();
        auto wall0 = std::chrono::steady_clock::now();
        machine::startTickThread();
        // The two seconds are split so that the scheduling is asked for in the middle, while the
        // tick thread is running.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        bool fifo = machine::tickThreadRealtime();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        machine::stopTickThread();
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        double cpu = cpuSeconds() - cpu0;
        state.SetIterationTime(wall);

        machine::TickStats s = machine::tickStats();
        double span = static_cast<double>(g_lastNs.load() - g_firstNs.load()) / 1e9;
        // n ticks enclose n - 1 periods: 3 ticks at 0, 1 and 2 ms span 0.002 s and give 2 / 0.002
        // = 1000 Hz. A single tick has a span of 0 and reports 0 instead of dividing by it.
        double achieved = span > 0 ? (static_cast<double>(g_count.load()) - 1) / span : 0;
        double timerHz = machine::tickRateHz();
        state.counters["timer_hz"] = timerHz;
        state.counters["achieved_hz"] = achieved;
        // Signed: a negative figure means the ticks came slower than the timer's rate.
        state.counters["rate_err_pct"] = (achieved - timerHz) / timerHz * 100;
        state.counters["mean_late_us"] = s.meanLatenessUs;
        state.counters["p99_late_us"] = s.p99LatenessUs;
        state.counters["max_late_us"] = s.maxLatenessUs;
        state.counters["period_us"] = 1e6 / timerHz;
        state.counters["dropped"] = static_cast<double>(s.droppedTicks);
        // 100 stands for one processor kept fully busy over the run.
        state.counters["cpu_pct"] = cpu / wall * 100;
        state.counters["fifo_used"] = fifo ? 1 : 0;
    }
    machine::setVector(machine::kVectorUserTick, {});
    machine::allowRealtimeTicks(true);
    machine::machineStop();
}

// 80 = 14915 Hz, 40 = 29830 Hz (the recording's 15000 and 30000 Hz); 0 = the standard 18.2 Hz.
BENCHMARK(BM_TickThread)
    ->ArgsProduct({{80, 40}, {1, 0}})
    ->Args({0, 1})
    ->ArgNames({"divisor", "fifo"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
