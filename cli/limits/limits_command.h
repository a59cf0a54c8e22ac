// "kalvar-cli limits": one number per receiver and quantity, as a receiver's data sheet gives
// them: the acceptable S/N, the twist both ways, the frequency deviation both ways, the shortest
// combination (each the last value at which the answers are still read, found by bisection) and
// the talk-off rate, each with its confidence, in one table (or CSV, or JSON).
//
// The searches are independent, so a run splits into shards by search (--shard K/N): each shard
// runs its share and writes a shard file, and mergeLimitShards makes of all N of them exactly
// what the single run writes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/limits/limit_search.h"

namespace kalvar::cli {

struct LimitsOptions {
    std::vector<std::string> assignments; // --set FIELD=VALUE, in order: the conditions of every search
    std::string receivers = "1,2,3";      // receivers by their names, comma-separated, or "all"
    std::string quantities = "all";       // quantities by their names, comma-separated
    long long trials = 500;               // per bisection step
    double criterion = 99.0;              // % of packets read: the Wilson lower bound must reach it
    long long seed = 1;
    std::optional<long long> jobs;        // default: the processors this process may use
    std::vector<std::string> resolutions; // QUANTITY=STEP
    std::vector<std::string> ranges;      // QUANTITY=EASY:HARD
    double hours = 5.0;                   // of talk-off material per receiver
    std::string talkOff = "all";          // its materials
    bool stream = false;                  // decode the answers with the stream receiver
    bool aligned = false;                 // every answer on the window grid, not at a drawn time
    std::optional<long long> lineRate;    // the rate receiver 5 reads the answers' line at (8000)
    std::optional<std::string> csv;       // "-" or empty: standard output
    std::optional<std::string> json;
    std::optional<std::string> shard; // "K/N"
    std::string output;               // the shard file (default: standard output)
    bool noProgress = false;
};

// Runs the searches and writes the table (or CSV, JSON, or with --shard the shard file).
// Exit status: 0, kExitUsage (2), kExitOutput (3) or kExitWorker (4).
int runLimits(const LimitsOptions& options, std::ostream& out, std::ostream& err);

enum class LimitsForm { Table, Csv, Json };

// The first line of a limits shard file; the second names the program that made it
// ("version TEXT"), and merge takes only shards of its own version.
inline constexpr const char* kLimitShardMark = "kalvar-shard limits 4";

// What the single run writes in `form`, made from the texts of all N shard files of one run (in
// any order). `names` (one per text, optional) name the shards in a refusal. An empty text with
// `refusal` set when a text is no limits shard or is damaged, was made by another version, when
// the shards belong to different runs, or when one is missing or comes twice.
std::string mergeLimitShards(const std::vector<std::string>& shardTexts, LimitsForm form, std::string& refusal,
                             const std::vector<std::string>& names = {});

// The receivers a limits run can search, by name ("1" for algorithm 1, ...), in their order.
std::vector<std::string> limitReceiverNames();

} // namespace kalvar::cli
