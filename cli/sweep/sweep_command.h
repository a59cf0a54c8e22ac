// "kalvar-cli sweep": receiver characterization over one or two varied settings, or a preset's
// must-accept rows, with error rates, intervals and confusion matrices.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/common/exit_codes.h"
#include "cli/sweep/sweep_plan.h"

namespace kalvar::cli {

struct SweepOptions {
    std::vector<std::string> vary;        // FIELD=FROM:TO:STEP or FIELD=V1,V2,...; at most two
    std::vector<std::string> assignments; // --set FIELD=VALUE, in order
    long long trials = 100;
    long long seed = 1;
    std::optional<long long> jobs; // default: the processors this process may use
    bool randomNumbers = false;
    std::optional<std::string> number; // a fixed answer by its number and category
    std::optional<std::string> category;
    bool stream = false;                  // decode with the stream receiver
    bool aligned = false;                 // every answer on the window grid, not at a drawn time
    std::string receivers = "algorithms"; // algorithms, spandsp, 5 or all, comma-separated
    std::optional<std::string> under;     // "speech[:LEVEL]" or "FILE[:LEVEL]": laid under every answer
    std::optional<long long> lineRate;    // the rate receiver 5 reads the line at (default 8000)
    std::string preset;
    std::optional<std::string> csv; // "-" or empty: standard output
    std::optional<std::string> json;
    std::string plot;
    bool noProgress = false;              // else a bar on standard error when it is a terminal
    std::optional<std::string> talkOff;   // material names ("all" when empty): the false-answer sweep
    double hours = 0.1;                   // of talk-off material per row
    std::optional<std::string> shard;     // "K/N": run the K-th of N shares of the trials (K from 0)
    std::optional<std::string> shardFile; // where a shard's tallies go ("-": standard output)
};

// The arguments after "kalvar-cli" that run the same trials again: "sweep", the seed, the trials
// per point and every option that changes a figure, in one fixed order (neither outputs, nor
// workers, nor shards).
std::vector<std::string> sweepArguments(const SweepOptions& options);
// The same for a talk-off sweep: the seed, the material, the hours and every --set.
std::vector<std::string> talkOffArguments(const SweepOptions& options);

struct SweepRun;

// A sweep whose arguments were checked and whose points were built, before any trial.
struct PreparedSweep {
    SweepPlan plan;
    std::uint32_t seed = 0;
    std::uint32_t trials = 0;
    std::vector<std::string> arguments;       // sweepArguments
    std::vector<std::string> changedSettings; // FIELD=VALUE before a point's own, other than the defaults
    std::vector<std::string> warnings;        // switches off under a varied or set field
};

// Checks the arguments that shape the trials and builds the plan. Exit status kExitOk, or
// kExitUsage with the reason on `err`.
int prepareSweep(const SweepOptions& options, PreparedSweep& prepared, std::ostream& err);

// The same from the words sweepArguments gave (a shard's record of its run), parsed as the
// command line parses them.
int prepareSweepFromArguments(const std::vector<std::string>& arguments, PreparedSweep& prepared, std::ostream& err);

// Where a sweep's figures go: "-" or empty for standard output (the table then stays off).
struct SweepOutputs {
    std::optional<std::string> csv;
    std::optional<std::string> json;
    std::string plot;
};

// Refuses, before any trial, outputs that cannot be written: CSV and JSON both on standard
// output or two in one file (kExitUsage), a plot without a varied setting or of a preset
// (kExitUsage), a plot without the library's PNG device, a target that exists and is not a
// regular file or may not be written, or whose folder is missing (kExitOutput). Nothing is
// opened, so a pipe or a device named as a target never blocks. `command` prefixes the message.
int checkSweepOutputs(const SweepOutputs& outputs, const SweepPlan& plan, const std::string& command,
                      std::ostream& err);

// Writes the figures: CSV, JSON and the plot are made in memory and each file is then replaced
// whole (or left as it was, with kExitOutput); standard output gets the CSV or JSON asked for
// there, else the table. Then kExitRowFails when a preset's row failed, else kExitOk.
int writeSweepOutputs(const SweepRun& run, const SweepOutputs& outputs, const std::string& command, std::ostream& out,
                      std::ostream& err);

// Runs the sweep: checks every argument and every point, runs the trials, writes the figures.
// With a shard, the share's tallies go to the shard file instead of the figures. Exit status:
// 0, kExitRowFails, kExitUsage (2), kExitOutput or kExitWorker.
int runSweep(const SweepOptions& options, std::ostream& out, std::ostream& err);

} // namespace kalvar::cli
