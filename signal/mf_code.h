// The two-out-of-six code: combination numbers, the pair mapping and the shown texts.
//
// A combination is a byte 1..12 (0 = undecided). The tone tables themselves live in the
// settings record (toneHz, toneLowHz, toneHighHz, element 0 holding the count).
#pragma once

#include <cstdint>
#include <string>

#include "base/colour.h"

namespace kalvar {

inline constexpr std::uint8_t kCombinationSeparator = 11; // "S"
inline constexpr std::uint8_t kCombinationRepeat = 12;    // "R"

// The combination whose tone numbers (1..6, either order) are exactly a and b; 0 for equal
// tones, an unused pair or a tone number outside 1..6.
std::uint8_t pairToCombination(int a, int b);

// The text of a combination and the colour the result panels draw it in.
struct CombinationText {
    std::string text; // "?" for 0, "1".."9", "0" for 10, "S", "R"; above 12 its decimal number
    Colour colour;    // red for "?", yellow for "S", black otherwise
};
CombinationText combinationText(unsigned combination);

} // namespace kalvar
