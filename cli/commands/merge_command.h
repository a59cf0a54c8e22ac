// "kalvar-cli merge": joins the shard files of a campaign (runs split with --shard K/N) into the
// figures of the whole run. A shard file's first line names its kind ("kalvar-shard sweep 4");
// merge hands the files to that kind's merger.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kalvar::cli {

struct MergeOptions {
    std::vector<std::string> files;
    std::optional<std::string> csv; // "-" or empty: standard output
    std::optional<std::string> json;
    std::string plot;
};

// Reads every shard file (regular files only, at most kMaxShardBytes each), checks that they
// are of one kind and merges them. Exit status: that of the kind's merger, kExitUsage for no
// file, or kExitFile for a file that cannot be read or is not a shard of a known kind.
int runMerge(const MergeOptions& options, std::ostream& out, std::ostream& err);

inline constexpr std::size_t kMaxShardBytes = 256u << 20;

} // namespace kalvar::cli
