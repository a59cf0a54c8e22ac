// A limits run's searches on the worker pool: a step's settings as the sweep builds a point's,
// the talk-off settings, the check of every search's ends before a trial (internal to limits/).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/settings.h"
#include "cli/limits/config.h"
#include "cli/limits/limit_search.h"
#include "cli/sweep/sweep_plan.h"

namespace kalvar::cli::limits {

// The settings of one step of a bisection, as the sweep builds a point's.
std::string stepPlan(const LimitsConfig& c, const Search& s, std::int64_t index, SweepPlan& plan);
// The settings a talk-off search scans with.
std::string talkOffSettings(const LimitsConfig& c, const Search& s, Settings& settings);
// Checks both ends of every bisection and every talk-off search's settings before a trial runs.
std::string checkSearches(const LimitsConfig& c);
// Runs the chosen searches (indices into c.searches); results in the same order.
std::string runChosen(const LimitsConfig& c, const std::vector<std::size_t>& chosen, unsigned jobs, bool progressShown,
                      std::vector<SearchResult>& results);

} // namespace kalvar::cli::limits
