// The field's reference receiver: spandsp's Bell MF receiver (when the build has it), fed 16-bit
// PCM at 8 kHz as a telephony system feeds it, and what it should read from an answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/settings.h"

namespace kalvar {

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

} // namespace kalvar

// Named from kalvar::cli too, whose sweep and limits read the answers with it.
namespace kalvar::cli {
using kalvar::expectedCombinations;
using kalvar::spandspBuiltIn;
} // namespace kalvar::cli
