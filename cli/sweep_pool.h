// Running a sweep's trials on worker processes.
//
// The simulation and the decoder keep their state in the process (the settings record, the
// sample array, the generator, the run lists), so trials run in parallel only in separate
// processes: the pool forks workers from the prepared process, hands each chunks of trials over a
// pipe and reads back their tallies. Tallies are integer counts, so their sums do not depend on
// the number of workers or the order the chunks come back in.
//
// A worker that dies (a signal, an exit status, a closed pipe) ends the run with a message that
// says which worker and how; the others are stopped and reaped. Nothing waits forever.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/sweep_trial.h"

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

// Runs the trials of one chunk into the tally (in whichever process it is called).
using ChunkRunner = std::function<void(const ChunkTask&, TrialTally&)>;
// Receives every finished chunk, in the calling process.
using ChunkCollector = std::function<void(const ChunkResult&)>;

// The chunks of `points` points of `trials` trials each: no chunk spans two points, and there
// are enough of them to keep `jobs` workers busy to the end.
std::vector<ChunkTask> chunkTasks(std::uint32_t points, std::uint32_t trials, unsigned jobs);

// Runs every task and hands each result to `collect`. With one job the tasks run here, in
// order; with more, on that many forked workers (at most one per task). Returns an empty text,
// or why the run stopped.
std::string runChunks(const std::vector<ChunkTask>& tasks, unsigned jobs, const ChunkRunner& run,
                      const ChunkCollector& collect);

// The processors this process may run on.
unsigned availableProcessors();

} // namespace kalvar::cli
