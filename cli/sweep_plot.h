// The picture of a sweep, as PNG: over one varied setting the rate of packets read with its
// 95 % interval as a band, one line per algorithm; over two a heat map per algorithm.
#pragma once

#include <string>

#include "cli/sweep_report.h"

namespace kalvar::cli {

// Whether a PNG can be drawn at all (the plotting library's PNG device is there); an empty
// text, or why not.
std::string plotAvailable();

// Draws the figures into `file`. Returns an empty text, or why no picture was written.
std::string plotSweep(const SweepRun& run, const std::string& file);

} // namespace kalvar::cli
