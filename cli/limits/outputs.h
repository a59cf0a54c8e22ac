// What a limits run writes: the table, the CSV and the JSON (internal to limits/).
#pragma once

#include <string>
#include <vector>

#include "cli/limits/config.h"
#include "cli/limits/limit_search.h"

namespace kalvar::cli::limits {

// The run's results in `form`, as one text.
std::string formText(const LimitsConfig& c, const std::vector<SearchResult>& results, LimitsForm form);

} // namespace kalvar::cli::limits
