#include "processing_fixture.h"

namespace kalvar {
namespace {

using test::ProcessingTest;

class Decision : public ProcessingTest {
protected:
    void setValues(std::initializer_list<std::uint16_t> v) {
        // Clearing first lets a short list leave the remaining oscillators at zero. Values start
        // at index 1, and a list may hold at most twelve.
        rx.oscillatorValues.fill(0);
        int i = 1;
        for (auto x : v) rx.oscillatorValues[i++] = x;
    }
};

TEST_F(Decision, ArgmaxTakesTheLowestIndexOfATieAndSkipsTheExcluded) {
    setValues({5, 9, 9, 1, 0, 0, 0, 0, 0, 0, 0, 9});
    // 100 lies outside the indices 1 to 12, so nothing is excluded.
    EXPECT_EQ(argmaxExcluding(rx.oscillatorValues, 100, 100), (std::pair<int, std::uint16_t>{2, 9}));
    EXPECT_EQ(argmaxExcluding(rx.oscillatorValues, 2, 2), (std::pair<int, std::uint16_t>{3, 9}));
    EXPECT_EQ(argmaxExcluding(rx.oscillatorValues, 2, 3), (std::pair<int, std::uint16_t>{12, 9}));
    setValues({});
    // With no value above zero the index is 0, which is no oscillator.
    EXPECT_EQ(argmaxExcluding(rx.oscillatorValues, 100, 100), (std::pair<int, std::uint16_t>{0, 0}));
}

TEST_F(Decision, TwoStrongestTonesGiveTheirPair) {
    struct Case {
        std::initializer_list<std::uint16_t> values;
        int algorithm;
        int decision;
    };
    const Case cases[] = {
        {{90, 3, 2, 80, 1, 0}, 1, 4},  // tones 1 and 4
        {{3, 2, 80, 1, 0, 90}, 2, 11}, // tones 6 and 3: "S"
        {{0, 0, 0, 0, 90, 80}, 1, 0},  // tones 5 and 6 are no combination
        {{90, 40, 40, 0, 0, 0}, 1, 0}, // runner-ups equal: undecided
        {{90, 0, 0, 0, 0, 0}, 1, 0},   // a single tone: second and third both 0
        {{0, 0, 0, 0, 0, 0}, 2, 0},    // all zero
        {{90, 40, 39, 0, 0, 0}, 1, 1}, // runner-ups one apart
        {{50, 50, 50, 0, 0, 0}, 1, 0}, // three equal: second equals third
        {{50, 50, 49, 0, 0, 0}, 1, 1}, // two equal strongest, third lower
    };
    for (const auto& c : cases) {
        setValues(c.values);
        EXPECT_EQ(rx.decideCombination(c.algorithm), c.decision) << testing::PrintToString(rx.oscillatorValues);
    }
}

TEST_F(Decision, AlgorithmThreeDecidesTheStrongestOscillatorDirectly) {
    setValues({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(rx.decideCombination(3), 12);
    setValues({0, 0, 0, 0, 0, 40, 0, 0, 40, 0, 0, 0});
    EXPECT_EQ(rx.decideCombination(3), 6) << "a tie goes to the lower index, no runner-up test";
    setValues({});
    EXPECT_EQ(rx.decideCombination(3), 0);
}

} // namespace
} // namespace kalvar
