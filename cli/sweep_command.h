// "kalvar-cli sweep": receiver characterization over one or two varied settings, or a preset's
// must-accept rows, with error rates, intervals and confusion matrices.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kalvar::cli {

inline constexpr int kExitRowFails = 1;  // a preset row missed its must-accept rate
inline constexpr int kExitOutput = 3;    // a CSV, JSON or PNG file could not be written
inline constexpr int kExitWorker = 4;    // a worker thread failed (its trials threw)

struct SweepOptions {
    std::vector<std::string> vary;        // FIELD=FROM:TO:STEP or FIELD=V1,V2,...; at most two
    std::vector<std::string> assignments; // --set FIELD=VALUE, in order
    long long trials = 100;
    long long seed = 1;
    std::optional<long long> jobs;        // default: the processors this process may use
    bool randomNumbers = false;
    std::optional<std::string> number;    // a fixed answer by its number and category
    std::optional<std::string> category;
    bool stream = false;                  // decode with the stream receiver
    std::string receivers = "algorithms"; // algorithms, spandsp or all, comma-separated
    std::string preset;
    std::optional<std::string> csv;       // "-" or empty: standard output
    std::optional<std::string> json;
    std::string plot;
    bool noProgress = false;              // else a bar on standard error when it is a terminal
    std::optional<std::string> talkOff;   // material names ("all" when empty): the false-answer sweep
    double hours = 0.1;                   // of talk-off material per row
};

// Registers the subcommand and its options, which fill `options`.
CLI::App* addSweepCommand(CLI::App& app, SweepOptions& options);

// Runs the sweep: checks every argument and every point, runs the trials, writes the figures.
// Exit status: 0, kExitRowFails, kExitUsage (2), kExitOutput or kExitWorker.
int runSweep(const SweepOptions& options, std::ostream& out, std::ostream& err);

} // namespace kalvar::cli
