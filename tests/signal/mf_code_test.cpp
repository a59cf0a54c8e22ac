/*
 * Checks how two tone numbers become a combination number and how a combination is shown as text
 * and colour. The tone tables in Settings start at index 1 and hold their length in element 0,
 * which the table loop uses as its limit. Pairs are listed by hand once and then derived again
 * from the frequencies, so an error in the tables or in the mapping shows up as a disagreement.
 */
#include <gtest/gtest.h>

#include "base/settings.h"
#include "signal/mf_code.h"

namespace kalvar {
namespace {

struct PairCase {
    int a, b;
    int combination;
};

TEST(PairToCombination, MapsEveryPairOfTheTableInEitherOrder) {
    const PairCase cases[] = {
        {1, 2, 1}, {1, 3, 2}, {2, 3, 3}, {1, 4, 4},  {2, 4, 5},  {3, 4, 6},
        {1, 5, 7}, {2, 5, 8}, {3, 5, 9}, {4, 5, 10}, {3, 6, 11}, {4, 6, 12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pairToCombination(c.a, c.b), c.combination) << c.a << "," << c.b;
        EXPECT_EQ(pairToCombination(c.b, c.a), c.combination) << c.b << "," << c.a;
    }
}

// Tone 6 combines only with tones 3 and 4, so 6 with 1, 2 or 5 must give 0.
TEST(PairToCombination, UnusedEqualAndOutOfRangePairsGiveZero) {
    const PairCase cases[] = {
        {1, 6, 0}, {2, 6, 0}, {5, 6, 0}, {3, 3, 0}, {0, 2, 0}, {2, 7, 0}, {-1, 3, 0}, {100, 100, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(pairToCombination(c.a, c.b), c.combination) << c.a << "," << c.b;
}

TEST(PairToCombination, AgreesWithTheToneTables) {
    const Settings s;
    for (int k = 1; k <= s.toneLowHz[0]; ++k) {
        int low = 0, high = 0;
        // A frequency that matches no tone leaves low or high at 0, an out-of-range number that
        // cannot map to k.
        for (int t = 1; t <= s.toneHz[0]; ++t) {
            if (s.toneHz[t] == s.toneLowHz[k]) low = t;
            if (s.toneHz[t] == s.toneHighHz[k]) high = t;
        }
        EXPECT_EQ(pairToCombination(low, high), k);
    }
}

TEST(CombinationText, TextAndColourOfEveryValue) {
    struct Case {
        unsigned combination;
        const char* text;
        int colour;
    };
    const Case cases[] = {
        {0, "?", 4},   {1, "1", 0},  {5, "5", 0},   {9, "9", 0},     {10, "0", 0},
        {11, "S", 14}, {12, "R", 0}, {13, "13", 0}, {255, "255", 0},
    };
    for (const auto& c : cases) {
        const CombinationText t = combinationText(c.combination);
        EXPECT_EQ(t.text, c.text) << c.combination;
        EXPECT_EQ(paletteIndex(t.colour), c.colour) << c.combination;
    }
}

TEST(ToneTables, CountsComeFromElementZero) {
    const Settings s;
    EXPECT_EQ(s.toneHz[0], 6);
    EXPECT_EQ(s.toneLowHz[0], 12);
    EXPECT_EQ(s.toneHighHz[0], 12);
}

} // namespace
} // namespace kalvar
