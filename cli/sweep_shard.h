// Shards of a sweep: share K of N of every point's trials, run on its own (another process,
// another host) with the trial seeds of the whole run, and its integer tallies in a shard file;
// the N files merge into exactly the figures of the whole run.
//
// A sweep shard file is text, one record a line:
//   kalvar-shard sweep 1              the kind and the format's version
//   version TEXT                      the program that ran the trials
//   run kalvar-cli sweep ...          the run's own command (sweepArguments, as a shell line)
//   shard K/N
//   trials FIRST END                  every point's trials FIRST .. END-1
//   seconds S                         wall time of the trials
//   points P
//   tally POINT ALGORITHM TRIALS PACKETS_READ DIGIT_ERRORS DIGITS CONFUSION...   (169 cells)
//   end
// with one tally line for every point (1 .. P) and algorithm (1 .. 3) that ran trials.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/sweep_command.h"
#include "cli/sweep_report.h"

namespace kalvar::cli {

inline constexpr const char* kSweepShardKind = "sweep";
inline constexpr int kSweepShardFormat = 1;

struct ShardShare {
    std::uint32_t index = 0; // K, 0 .. count - 1
    std::uint32_t count = 1; // N
};

// "K/N" with 0 <= K < N <= trials. Empty text, or why it is refused.
std::string parseShardShare(const std::string& text, std::uint32_t trials, ShardShare& share);

// The trials of every point that shard K of N runs: [trials * K / N, trials * (K + 1) / N).
// The N ranges cover 0 .. trials - 1 once.
struct TrialRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
};
TrialRange shardTrials(std::uint32_t trials, const ShardShare& share);

// The shard file of a run whose tallies hold the shard's trials.
std::string sweepShardText(const SweepRun& run, const ShardShare& share);

// A shard file as merge read it.
struct ShardInput {
    std::string name;
    std::string text;
};

// Merges the shards of one sweep run and writes its figures as the run itself would have.
// Every shard must hold the same run, made by this program's version, and the N shards must all
// be there, each once. Exit status: kExitOk, kExitRowFails, kExitUsage (a shard missing or twice,
// a bad output), kExitOutput (a shard that is damaged or of another run, or an output that
// could not be written).
int mergeSweepShards(const std::vector<ShardInput>& shards, const SweepOutputs& outputs, std::ostream& out,
                     std::ostream& err);

} // namespace kalvar::cli
