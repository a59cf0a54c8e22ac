/*
 * Checks how a comma separated text becomes the answer list in Settings. applyAnswerStructure
 * stores the text, the count and the combinations together on success, and a refused text leaves
 * the three as they were. Each row starts from a fresh Settings, so nothing carries over to the
 * next.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/answer_structure.h"

namespace kalvar {
namespace {

TEST(AnswerStructure, DefaultsStandUntilTheFirstAccept) {
    const Settings s;
    EXPECT_EQ(s.answerStructureText, "2,11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3");
    EXPECT_EQ(s.answerCombinationCount, 14);
    // Entries are numbered from 1. The untouched defaults count 14 although their text names 18
    // numbers; applying that same text gives 18.
    EXPECT_EQ(s.answerCombinations[1], 11);
    EXPECT_EQ(s.answerCombinations[14], 6);
}

TEST(AnswerStructure, AcceptedTextsBecomeTheList) {
    struct Case {
        const char* text;
        std::vector<int> list;
    };
    const Case cases[] = {
        {"2,11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3", {2, 11, 3, 8, 6, 1, 9, 6, 3, 2, 11, 3, 8, 6, 1, 9, 6, 3}},
        {"11", {11}},
        {"0", {0}},
        {"12,0,10", {12, 0, 10}},
        {" 11 , 3,8 ", {11, 3, 8}},
        {"07,00", {7, 0}},
        {"1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1", std::vector<int>(30, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Settings s;
        ASSERT_TRUE(applyAnswerStructure(c.text, s));
        EXPECT_EQ(s.answerStructureText, c.text);
        ASSERT_EQ(s.answerCombinationCount, c.list.size());
        for (std::size_t i = 0; i < c.list.size(); ++i) EXPECT_EQ(s.answerCombinations[i + 1], c.list[i]) << i;
        // Slots past the count must be zero, or the text "11" would leave default entries behind
        // it.
        for (std::size_t i = c.list.size() + 1; i <= 30; ++i) EXPECT_EQ(s.answerCombinations[i], 0) << i;
        EXPECT_EQ(s.answerCombinations[0], 0);
    }
}

TEST(AnswerStructure, RefusedTextsChangeNothing) {
    // "012" is refused although "07" passes, and the last row holds 31 entries, one more than
    // fits.
    const char* cases[] = {
        "",
        " ",
        ",",
        "1,",
        ",1",
        "1,,2",
        "13",
        "1,13",
        "-1",
        "+1",
        "1;2",
        "1 2",
        "a",
        "1.5",
        "100",
        "012",
        "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Settings s;
        const Settings before = s;
        EXPECT_FALSE(applyAnswerStructure(text, s));
        EXPECT_EQ(s.answerStructureText, before.answerStructureText);
        EXPECT_EQ(s.answerCombinationCount, before.answerCombinationCount);
        EXPECT_EQ(s.answerCombinations, before.answerCombinations);
    }
}

} // namespace
} // namespace kalvar
