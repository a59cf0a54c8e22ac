// The words of a sweep's record of its run (sweepArguments), read back as the command line reads
// "kalvar-cli sweep ...": a shard file holds them, and its merge runs the same sweep again.
#pragma once

#include <string>
#include <vector>

#include "cli/sweep/sweep_command.h"

namespace kalvar::cli {

// `words` start with "sweep". An empty text, or the parser's reason for refusing them. The values
// meet no check beyond the parser's own: prepareSweep checks them.
std::string parseSweepWords(const std::vector<std::string>& words, SweepOptions& options);

} // namespace kalvar::cli
