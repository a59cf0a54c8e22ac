// A limits run's shard files (--shard K/N: a share of the searches) and their merge into what
// the single run writes (internal to limits/; mergeLimitShards is in limits_command.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/limits/config.h"
#include "cli/limits/limit_search.h"

namespace kalvar::cli::limits {

// The shard file of share K of N (K counted from 1) with the results of the chosen searches.
std::string shardText(const LimitsConfig& c, unsigned k, unsigned n, const std::vector<std::size_t>& chosen,
                      const std::vector<SearchResult>& results);

// A whole decimal number without sign, all of `text`.
bool readUnsigned(const std::string& text, std::uint64_t& value);

} // namespace kalvar::cli::limits
