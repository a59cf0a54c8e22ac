// The line signal for what reads it at another rate: a file (export-wav --analog) and the field's
// reference receiver (spandsp's Bell MF receiver, at 8 kHz as a telephony system feeds it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signal/line_model.h"

namespace kalvar::cli {

// The line at `toRate`: resampled by libsamplerate's sinc converter (best quality, or the
// fastest one for the sweep's many trials), then through the coding at that rate, as 16-bit PCM.
// The same rate only codes and converts. An empty text, or the converter's reason.
std::string lineAsPcm(std::span<const double> line, std::uint32_t fromRate, std::uint32_t toRate, LineCoding coding,
                      bool fast, std::vector<std::int16_t>& pcm);

// Whether this build has spandsp (found with pkg-config when it was configured).
bool spandspBuiltIn();

// spandsp's Bell MF receiver over 16-bit PCM at 8 kHz, in one run from a fresh receiver: the
// digits it reports in order, as combinations (1..9, 10 for "0", 11 for KP, 12 for ST''; its
// other signals ST, ST' and ST''' as 13, 14, 15, which no answer sends). Nothing when the build
// has no spandsp.
std::optional<std::vector<std::uint8_t>> spandspCombinations(std::span<const std::int16_t> pcm8k);

// The combinations a receiver that reports each tone pair once should read from an answer: the
// non-zero entries of answerCombinations[1 .. count] in order, an entry equal to the one before it
// dropped unless a pause (lineGapMs) or an empty entry lies between them.
std::vector<std::uint8_t> expectedCombinations(const Settings& s);

} // namespace kalvar::cli
