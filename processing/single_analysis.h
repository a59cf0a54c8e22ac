// Analysis of the single simulated combination: algorithms 1 and 2 on its 621-point pulse
// trace instead of a window of the sample array.
#pragma once

#include <array>
#include <cstdint>

#include "base/settings.h"

namespace kalvar {

// The quantised trace of the single simulation: 1 where the pulse graph lies above the
// threshold, else 0 (points 0..620). The pulse plot writes it.
using PulseTrace = std::array<std::uint8_t, 621>;
extern PulseTrace pulseTrace;

// For algorithm 1 and then 2, each when switched on: the six tone magnitudes over trace points
// 0..619 (every estimateSamples-th, from the k-th), the frequency diagram when
// showFrequencyDiagram is set, currentDecision; then the processing panel at (487, 19).
// The duration is synthesis.singleDuration.
void analyseSingle(const PulseTrace& trace = pulseTrace, Settings& s = settings);

// Only the magnitude of one tone frequency over the trace, for the given algorithm (1 or 2).
std::uint16_t singleToneMagnitude(const PulseTrace& trace, long double toneHz, long double duration,
                                  int algorithm, unsigned stride);

} // namespace kalvar
