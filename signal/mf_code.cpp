/*
 * Maps pairs of tone numbers to combination numbers through a constant table, and combinations to
 * their display text and colour.
 */
#include "signal/mf_code.h"

#include <array>
#include <utility>

namespace kalvar {

namespace {

// combinationOfPair[a][b] for tone numbers 1..6, lower number first.
constexpr std::array<std::array<std::uint8_t, 7>, 7> kCombinationOfPair = [] {
    std::array<std::array<std::uint8_t, 7>, 7> t{};
    t[1][2] = 1;
    t[1][3] = 2;
    t[2][3] = 3;
    t[1][4] = 4;
    t[2][4] = 5;
    t[3][4] = 6;
    t[1][5] = 7;
    t[2][5] = 8;
    t[3][5] = 9;
    t[4][5] = 10;
    t[3][6] = 11;
    t[4][6] = 12;
    return t;
}();

} // namespace

// The swap lets the table hold each pair once: 5 and 2 become [2][5] and give 8. Entries never
// assigned stay zero, so 5 and 6 give 0.
std::uint8_t pairToCombination(int a, int b) {
    if (a < 1 || a > 6 || b < 1 || b > 6 || a == b) return 0;
    if (a > b) std::swap(a, b);
    return kCombinationOfPair[a][b];
}

CombinationText combinationText(unsigned combination) {
    switch (combination) {
    case 0: return {"?", Colour::Red};
    case 10: return {"0", Colour::Black};
    case 11: return {"S", Colour::Yellow};
    case 12: return {"R", Colour::Black};
    default: return {std::to_string(combination), Colour::Black};
    }
}

} // namespace kalvar
