// The picture of a sweep, as PNG: over one varied setting the rate of packets read with its
// 95 % interval as a band, one line per algorithm; over two a heat map per algorithm.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/sweep/sweep_report.h"

namespace kalvar::cli {

// Whether a PNG can be drawn at all (the plotting library's PNG device is there); an empty
// text, or why not.
std::string plotAvailable();

// Draws the figures as a PNG image into `png` (in memory: no file is touched). Returns an empty
// text, or why no picture was made.
std::string plotSweep(const SweepRun& run, std::vector<std::uint8_t>& png);

// The label of a varied field's axis: its quantity and unit, e.g. "S/N (dB)" for devSnrDb; the
// field's name for a field without one.
std::string axisLabel(const std::string& field);

} // namespace kalvar::cli
