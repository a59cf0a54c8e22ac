// The line signal for what reads it at another rate: a file (export-wav --analog) or a receiver
// fed as a telephony system feeds it (16-bit PCM at 8 kHz).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "signal/line_model.h"

namespace kalvar {

// The line at `toRate` (libsamplerate's sinc converter, best quality or the fastest one), as
// many samples as the converter gives. The same rate copies. An empty text, or the converter's
// reason.
std::string resampleLine(std::span<const double> line, std::uint32_t fromRate, std::uint32_t toRate, bool fast,
                         std::vector<double>& out);

// The line at `toRate`: resampled by libsamplerate's sinc converter (best quality, or the
// fastest one for the sweep's many trials), then through the coding at that rate, as 16-bit PCM.
// The same rate only codes and converts. An empty text, or the converter's reason.
std::string lineAsPcm(std::span<const double> line, std::uint32_t fromRate, std::uint32_t toRate, LineCoding coding,
                      bool fast, std::vector<std::int16_t>& pcm);

// Samples at another rate (libsamplerate's medium sinc converter, for speech and recordings laid
// under a line). The same rate copies. An empty text, or the converter's reason.
std::string resampledSamples(std::span<const float> in, std::uint32_t fromRate, std::uint32_t toRate,
                             std::vector<float>& out);

} // namespace kalvar
