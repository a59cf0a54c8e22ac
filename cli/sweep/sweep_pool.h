// Running a sweep's trials on worker threads.
//
// The tasks are chunks of trials of one point. `jobs` threads take them one at a time from a
// shared counter and run them with the runner, which is told the worker's index, so that the
// caller keeps one context per worker (its own settings record, sample array, synthesizer and
// receiver) and the workers share nothing but the counter. Tallies are integer counts, so their
// sums do not depend on the number of workers or on the order the chunks finish in.
//
// A runner that throws ends the run: the other workers finish the chunk they are on and take no
// new one, every thread is joined, and the run returns which worker failed and why. Nothing
// waits on a worker that has stopped; a runner that never returns is the only thing that can
// hold the run up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/sweep/sweep_trial.h"

namespace kalvar::cli {

struct ChunkTask {
    std::uint32_t point = 0;
    std::uint32_t firstTrial = 0;
    std::uint32_t count = 0;
};

struct ChunkResult {
    ChunkTask task;
    TrialTally tally{};
};

// Runs the trials of one chunk into the (zeroed) tally. Called on worker `worker`
// (0 .. jobs - 1) and concurrently with the other workers; one worker calls it for one chunk at
// a time.
using ChunkRunner = std::function<void(unsigned worker, const ChunkTask&, TrialTally&)>;
// Receives every finished chunk, once, in the thread that called runChunks (never concurrently),
// in the order the chunks finish.
using ChunkCollector = std::function<void(const ChunkResult&)>;

// The chunks of `points` points of `trials` trials each: no chunk spans two points, and there
// are enough of them to keep `jobs` workers busy to the end.
std::vector<ChunkTask> chunkTasks(std::uint32_t points, std::uint32_t trials, unsigned jobs);

// Runs every task and hands each result to `collect`. With one job (or one task) the tasks run
// in the calling thread as worker 0, in order, each collected before the next runs; with more,
// on that many threads (at most one per task) while the calling thread collects. Returns an
// empty text, or why the run stopped ("worker 3 failed: ..."). An exception thrown by `collect`
// stops and joins the workers and then goes on to the caller.
std::string runChunks(const std::vector<ChunkTask>& tasks, unsigned jobs, const ChunkRunner& run,
                      const ChunkCollector& collect);

// The processors this process may run on.
unsigned availableProcessors();

} // namespace kalvar::cli
