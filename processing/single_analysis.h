// Analysis of the single simulated combination: algorithms 1 and 2 on its 621-point pulse
// trace (signal/synthesis.h) instead of a window of the sample array. The analysis itself is
// Receiver::analyseSingle; this is its per-tone step.
#pragma once

#include <cstdint>

#include "signal/synthesis.h"

namespace kalvar {

// The magnitude of one tone frequency over the trace, for the given algorithm (1 or 2).
std::uint16_t singleToneMagnitude(const PulseTrace& trace, long double toneHz, long double duration,
                                  int algorithm, unsigned stride);

} // namespace kalvar
