// Shards of a sweep: share K of N of every point's trials, run on its own (another process,
// another host) with the trial seeds of the whole run, and its integer tallies in a shard file;
// the N files merge into exactly the figures of the whole run.
//
// A sweep shard file is text, one record a line:
//   kalvar-shard sweep 4              the kind and the format's version
//   version TEXT                      the program that ran the trials
//   run kalvar-cli sweep ...          the run's own command (sweepArguments, as a shell line)
//   shard K/N
//   trials FIRST END                  every point's trials FIRST .. END-1
//   seconds S                         wall time of the trials
//   points P
//   tally POINT RECEIVER TRIALS PACKETS_READ DIGIT_ERRORS DIGITS FALSE_SURE PARTIAL CONFUSION...
//   digest record HEX                 shardDigest of the lines "version" .. "points"
//   digest tallies HEX                shardDigest of the tally lines
//   end
// with one tally line for every point (1 .. P) and receiver that ran trials, by its name ("1",
// "2", ... the workbench's receivers, "spandsp"; format 1 gave their places instead, format 2 had
// no false-sure and partial counts, format 3 no digests, and all three are refused). The
// confusion cells (169) count the trials' windows by the combination sent (row) and decided
// (column), 13 by 13. The digests show a record or a tally edited by hand, or damaged, that
// still reads as one a run could write; they check integrity and prove nothing about who
// wrote the file (anyone can compute them again).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/sweep/sweep_command.h"
#include "cli/sweep/sweep_report.h"

namespace kalvar::cli {

inline constexpr const char* kSweepShardKind = "sweep";
inline constexpr int kSweepShardFormat = 4;

// The digest of a shard's lines: FNV-1a 64 of every line with its "\n", as 16 lowercase hex
// digits. An integrity check against edits and damage, not a seal (sweep and limits shards).
std::string shardDigest(const std::vector<std::string_view>& lines);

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

// Where the shards' copies of one record (their run, their N, what ran at a point) differ: the
// shard that differs from a majority of them (`told`), or, with no majority, two that differ
// from each other. Nothing when all agree.
struct ShardDisagreement {
    std::size_t odd = 0;   // the shard that differs (told), or one of the two
    std::size_t other = 0; // a shard of the majority (told), or the other of the two
    bool told = false;
};
std::optional<ShardDisagreement> shardDisagreement(const std::vector<std::string>& records);

// Merges the shards of one sweep run and writes its figures as the run itself would have.
// Every shard must hold the same run, made by this program's version, and the N shards must all
// be there, each once. Exit status: kExitOk, kExitRowFails, kExitUsage (a shard missing or twice,
// a bad output), kExitOutput (a shard that is damaged or of another run, or an output that
// could not be written).
int mergeSweepShards(const std::vector<ShardInput>& shards, const SweepOutputs& outputs, std::ostream& out,
                     std::ostream& err);

} // namespace kalvar::cli
