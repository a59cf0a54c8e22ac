// Analysis of the single simulated combination: the per-tone receivers that can (1 and 2) on
// its 621-point pulse trace (signal/synthesis.h) instead of a window of the sample array. The
// analysis itself is Receiver::analyseSingle; this is its per-tone step.
#pragma once

#include <cstdint>

#include "signal/synthesis.h"

namespace kalvar {

// The references a tone is correlated with over the trace.
enum class TraceReference { SineCosine, SquareWaves };

// The magnitude of one tone frequency over the trace (every stride-th point, from the
// stride-th), with the given references.
std::uint16_t traceToneMagnitude(const PulseTrace& trace, long double toneHz, long double duration, unsigned stride,
                                 TraceReference reference);

// The same for the given receiver (1 or 2; 0 for one that does not analyse the trace).
std::uint16_t singleToneMagnitude(const PulseTrace& trace, long double toneHz, long double duration, int algorithm,
                                  unsigned stride);

} // namespace kalvar
