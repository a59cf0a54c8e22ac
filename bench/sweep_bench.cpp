// Trials of a receiver sweep: one trial simulates an answer with its own seed, decodes it with
// the switched-on algorithms and compares the result with what was sent. The counter "trials"
// is trials per second of wall time, in one thread and on worker threads, each with its own set.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/sweep/sweep_plan.h"
#include "cli/sweep/sweep_pool.h"
#include "cli/sweep/sweep_trial.h"

namespace kalvar::cli {
namespace {

SweepPlan planOf(const std::vector<std::string>& axes, const std::vector<std::string>& assignments, bool random) {
    SweepPlan plan;
    plan.randomNumbers = random;
    for (const std::string& a : axes) {
        SweepAxis axis;
        parseAxis(a, axis);
        plan.axes.push_back(axis);
    }
    buildPoints(plan, assignments);
    return plan;
}

void inOneThread(benchmark::State& state, const SweepPlan& plan) {
    TrialTally tally{};
    std::uint32_t trial = 0;
    const auto own = std::make_unique<Workbench>();
    Workbench& set = *own;
    for (auto _ : state) {
        runTrial(set, plan, 0, trial++, 1, tally);
        benchmark::DoNotOptimize(tally);
    }
    state.counters["trials"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["read"] = static_cast<double>(tally[0].packetsRead) / static_cast<double>(tally[0].trials);
}

// The default answer with its default deviation (random phases), algorithm 1.
void TrialDefaultAnswer(benchmark::State& state) { inOneThread(state, planOf({}, {}, false)); }
BENCHMARK(TrialDefaultAnswer)->Unit(benchmark::kMicrosecond);

// A random number in two packets, with noise at 0 dB, algorithms 1 to 3.
void TrialRandomNumberNoiseAllAlgorithms(benchmark::State& state) {
    inOneThread(state, planOf({}, {"devNoiseOn=1", "devSnrDb=0", "estimateBasis=3", "algorithm3On=1"}, true));
}
BENCHMARK(TrialRandomNumberNoiseAllAlgorithms)->Unit(benchmark::kMicrosecond);

// The example shape: 20 points of devSnrDb with noise, 100 trials each per iteration,
// on 1, 2 and all processors' worth of worker threads (with one, in the calling thread).
void Sweep20PointsOnThreads(benchmark::State& state) {
    const SweepPlan plan = planOf({"devSnrDb=30:-8:-2"}, {"devNoiseOn=1"}, false);
    const auto jobs = static_cast<unsigned>(state.range(0));
    const std::vector<ChunkTask> tasks = chunkTasks(static_cast<std::uint32_t>(plan.points.size()), 100, jobs);
    std::uint64_t trials = 0;
    // One set (settings, sample array, synthesizer, receiver) per worker thread.
    std::vector<std::unique_ptr<Workbench>> sets;
    for (unsigned w = 0; w < jobs; ++w) sets.push_back(std::make_unique<Workbench>());
    for (auto _ : state) {
        const std::string failure = runChunks(
            tasks, jobs,
            [&plan, &sets](unsigned worker, const ChunkTask& t, TrialTally& tally) {
                Workbench& set = *sets[worker];
                for (std::uint32_t k = 0; k < t.count; ++k) runTrial(set, plan, t.point, t.firstTrial + k, 1, tally);
            },
            [&trials](const ChunkResult& r) { trials += r.task.count; });
        if (!failure.empty()) state.SkipWithError(failure.c_str());
    }
    state.counters["trials"] = benchmark::Counter(static_cast<double>(trials), benchmark::Counter::kIsRate);
}
BENCHMARK(Sweep20PointsOnThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(static_cast<int>(availableProcessors()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace kalvar::cli

BENCHMARK_MAIN();
