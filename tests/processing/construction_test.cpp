#include "processing_fixture.h"

namespace kalvar {
namespace {

using test::ProcessingTest;
using test::valuesForCombination;

class ConstructionTest : public ProcessingTest {
protected:
    // Hands one window decision per element to the construction of algorithm 1.
    void feed(const std::vector<int>& decisions) {
        for (int d : decisions) {
            ++window;
            valuesForCombination(rx.oscillatorValues, d, settings);
            rx.recordDecision(1, window);
        }
    }
    // Each decision for `windows` consecutive windows.
    void feedRuns(const std::vector<int>& runs, int windows) {
        for (int d : runs) feed(std::vector<int>(windows, d));
    }
    void construct() {
        rx.filterRuns(1);
        rx.clearConstructionRows(1);
        rx.constructPacket(1);
    }
    std::vector<int> runs() const {
        std::vector<int> v;
        const Construction& c = rx.construction[1];
        for (int i = 1; i <= c.runCount; ++i) v.push_back(c.decisionRuns[i].combination);
        return v;
    }
    static std::vector<int> row(const std::array<std::uint8_t, 9>& a) { return {a.begin(), a.begin() + 8}; }
    static std::vector<int> row(const std::array<std::uint8_t, 8>& a) { return {a.begin(), a.end()}; }
    // Sets the filtered runs directly (for arrays no decision stream gives).
    void setFiltered(const std::vector<int>& combinations) {
        Construction& c = rx.construction[1];
        c.runCount = static_cast<std::uint8_t>(combinations.size());
        for (std::size_t i = 0; i < combinations.size(); ++i) {
            c.decisionRuns[i + 1] =
                DecisionRun{static_cast<std::uint8_t>(combinations[i]), static_cast<std::uint8_t>(i + 1), 5};
        }
    }

    // Number of the last window fed; feed increments it first, so the first window is 1.
    std::uint16_t window = 0;
};

TEST_F(ConstructionTest, CleanPacketWithTwoSeparators) {
    feed({0, 0, 11, 11, 3, 3, 8, 8, 6, 6, 1, 1, 9, 9, 6, 6, 3, 3, 2, 2, 11, 11});
    EXPECT_EQ(runs(), (std::vector<int>{0, 11, 3, 8, 6, 1, 9, 6, 3, 2, 11}));
    for (int i = 1; i <= rx.construction[1].runCount; ++i) {
        EXPECT_EQ(rx.construction[1].decisionRuns[i].length, 2);
        // Two windows per run: run 3 starts at window 5.
        EXPECT_EQ(rx.construction[1].decisionRuns[i].window, 2 * i - 1);
    }
    construct();
    const Construction& c = rx.construction[1];
    EXPECT_EQ(c.sCount, 2);
    // The packet follows the first 11 and precedes the second, so both arrays hold the same eight
    // elements.
    EXPECT_EQ(row(c.beforeS), (std::vector<int>{3, 8, 6, 1, 9, 6, 3, 2}));
    EXPECT_EQ(row(c.afterS), (std::vector<int>{3, 8, 6, 1, 9, 6, 3, 2}));
    EXPECT_EQ(row(c.result), (std::vector<int>{3, 8, 6, 1, 9, 6, 3, 2}));
    EXPECT_EQ(rx.readCategory(1), "3");
    // The category is position 1; the number reads positions 8 down to 2, so 8 6 1 9 6 3 2 gives
    // "2369168".
    EXPECT_EQ(rx.readNumber(1), "2369168");
}

TEST_F(ConstructionTest, FilterDropsAGlitchAndKeepsTheTwoRunsApart) {
    feed({3, 3, 3, 5, 3, 3, 3});
    EXPECT_EQ(runs(), (std::vector<int>{3, 5, 3}));
    rx.filterRuns(1);
    const Construction& c = rx.construction[1];
    // The one-window 5 is dropped, but the 3s around it are not joined: the second keeps its own
    // start, window 5.
    EXPECT_EQ(c.filteredCount, 2);
    EXPECT_EQ(c.filteredRuns[1].combination, 3);
    EXPECT_EQ(c.filteredRuns[1].length, 3);
    EXPECT_EQ(c.filteredRuns[2].combination, 3);
    EXPECT_EQ(c.filteredRuns[2].window, 5);
    EXPECT_EQ(c.filteredRuns[3].combination, 0) << "records after the filtered runs keep the reset value";
}

TEST_F(ConstructionTest, SeparatorAmongTheFirstEightGivesLeadingZeros) {
    feedRuns({3, 8, 11, 6, 1, 9, 6, 3, 2, 5}, 2);
    construct();
    const Construction& c = rx.construction[1];
    EXPECT_EQ(c.sCount, 1);
    // Only two elements precede the separator, so they are aligned to the right, next to it;
    // afterS is filled from the left and ends in a zero.
    EXPECT_EQ(row(c.beforeS), (std::vector<int>{0, 0, 0, 0, 0, 0, 3, 8}));
    EXPECT_EQ(row(c.afterS), (std::vector<int>{6, 1, 9, 6, 3, 2, 5, 0}));
    // Only position 7 is set in both arrays: 3 in beforeS, 5 in afterS.
    EXPECT_EQ(row(c.result), (std::vector<int>{6, 1, 9, 6, 3, 2, 3, 8})) << "split 0: beforeS wins where both are set";
}

TEST_F(ConstructionTest, RepetitionTakesTheElementAfterIt) {
    struct Case {
        std::vector<int> runs;
        std::vector<int> before;
    };
    const Case cases[] = {
        {{1, 12, 5, 7, 8, 9, 10, 2}, {1, 5, 5, 7, 8, 9, 10, 2}},
        {{1, 12, 12, 5, 8, 9, 10, 2}, {1, 12, 5, 5, 8, 9, 10, 2}}, // the first of two takes "R"
        {{1, 2, 3, 4, 5, 6, 7, 12}, {1, 2, 3, 4, 5, 6, 7, 0}},     // last position: 0
    };
    for (const auto& c : cases) {
        rx.resetConstruction();
        setFiltered(c.runs);
        construct();
        EXPECT_EQ(row(rx.construction[1].beforeS), c.before);
        EXPECT_EQ(row(rx.construction[1].result), c.before);
    }
}

TEST_F(ConstructionTest, MergeLogicForADifferingPosition) {
    struct Case {
        int logic, split;
        std::string number;
    };
    // Before the "S": 3 8 6 1 9 6 3 2; after it: 3 8 6 1 9 6 3 5.
    const Case cases[] = {{1, 0, "?369168"}, {2, 0, "2369168"}, {2, 7, "2369168"}, {2, 8, "5369168"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "logic " << c.logic << " split " << c.split);
        rx.resetConstruction();
        window = 0;
        settings.constructLogic = static_cast<std::int16_t>(c.logic);
        settings.constructSplit = static_cast<std::uint8_t>(c.split);
        feedRuns({3, 8, 6, 1, 9, 6, 3, 2, 11, 3, 8, 6, 1, 9, 6, 3, 5}, 2);
        construct();
        EXPECT_EQ(rx.readCategory(1), "3");
        EXPECT_EQ(rx.readNumber(1), c.number);
    }
}

TEST_F(ConstructionTest, NoSeparatorLeavesOnlyTheStartArray) {
    feedRuns({0, 4, 4 + 1, 7, 2, 9, 10, 1, 3, 6}, 3);
    construct();
    const Construction& c = rx.construction[1];
    EXPECT_EQ(c.sCount, 0);
    // The leading 0 is skipped, the next eight runs fill the array and the ninth, 6, is left out.
    EXPECT_EQ(row(c.beforeS), (std::vector<int>{4, 5, 7, 2, 9, 10, 1, 3}));
    EXPECT_EQ(row(c.afterS), (std::vector<int>(8, 0)));
    EXPECT_EQ(row(c.result), row(c.beforeS));
}

TEST_F(ConstructionTest, SeparatorLimitAndPlacementBits) {
    // Three packets; with the limit 1 only the first "S" places the before-S array.
    const std::vector<int> stream = {1, 2, 3, 4, 5,  6, 7,     8, 11, 9, 10, 1, 2,
                                     3, 4, 5, 6, 11, 7, 7 + 1, 9, 10, 1, 2,  3, 4};
    struct Case {
        int place, limit;
        std::vector<int> before, after;
    };
    const Case cases[] = {
        {13, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 1, 2, 3, 4, 5, 6}},
        {13, 2, {9, 10, 1, 2, 3, 4, 5, 6}, {9, 10, 1, 2, 3, 4, 5, 6}},
        {2, 2, {9, 10, 1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {8, 2, {0, 0, 0, 0, 0, 0, 0, 0}, {9, 10, 1, 2, 3, 4, 5, 6}},
        {1, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0, 2, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "place " << c.place << " limit " << c.limit);
        rx.resetConstruction();
        settings.constructArrayPlace = static_cast<std::int16_t>(c.place);
        settings.constructSLimit = static_cast<std::uint16_t>(c.limit);
        setFiltered(stream);
        construct();
        EXPECT_EQ(rx.construction[1].sCount, 2);
        EXPECT_EQ(row(rx.construction[1].beforeS), c.before);
        EXPECT_EQ(row(rx.construction[1].afterS), c.after);
    }
}

// Consistent: two or more whole packets (eight digits after an "S", "R" resolved) equal the
// result row, none differs from it, and no two equal combinations were read side by side (no
// exchange sends them: they go out as "R"). The flag alone changes: the result row and its
// number are the construction's as ever.
TEST_F(ConstructionTest, ConsistentNeedsTwoWholePacketsThatBearTheResultOut) {
    const std::vector<int> sent = {11, 3, 8, 6, 1, 9, 6, 3, 2};
    const auto joined = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> v;
        for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    struct Case {
        const char* what;
        std::vector<int> runs;
        const char* number;
        int whole, agreed;
        bool consistent;
    };
    const Case cases[] = {
        {"two whole packets that agree", joined({sent, sent}), "2369168", 2, 2, true},
        {"three that agree", joined({sent, sent, sent}), "2369168", 3, 3, true},
        {"R for a repeated digit in both", joined({{11, 3, 8, 12, 1, 9, 6, 3, 2}, {11, 3, 8, 12, 1, 9, 6, 3, 2}}),
         "2369118", 2, 2, true},
        {"one whole packet", joined({sent, {11}}), "2369168", 1, 1, false},
        {"the second packet cut short", joined({sent, {11, 3, 8, 6, 1, 9, 6, 3}}), "2369168", 1, 1, false},
        {"the second packet broken by an undecided run", joined({sent, {11, 3, 8, 6, 0, 9, 6, 3, 2}}), "2369168", 1, 1,
         false},
        {"two whole packets that disagree", joined({sent, {11, 3, 8, 6, 1, 9, 6, 3, 4}}), "2369168", 2, 1, false},
        {"a third whole packet against the two", joined({sent, sent, {11, 3, 8, 6, 1, 9, 6, 4, 2}}), "2369168", 3, 2,
         false},
        {"an R at the end of the second packet", joined({sent, {11, 3, 8, 6, 1, 9, 6, 3, 12}}), "2369168", 1, 1, false},
        {"an R before another R", joined({sent, {11, 3, 8, 12, 12, 9, 6, 3, 2}}), "2369168", 1, 1, false},
        {"one steady tone split into runs", joined({{11, 3, 3, 3, 3, 3, 3, 3, 3}, {11, 3, 3, 3, 3, 3, 3, 3, 3}}),
         "3333333", 2, 2, false},
        {"two equal digits side by side", joined({{11, 3, 8, 6, 6, 9, 1, 3, 2}, {11, 3, 8, 6, 6, 9, 1, 3, 2}}),
         "2319668", 2, 2, false},
        {"equal neighbours in a later packet only", joined({sent, sent, {11, 3, 8, 6, 1, 9, 9, 3, 2}}), "2369168", 3, 2,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rx.resetConstruction();
        setFiltered(c.runs);
        construct();
        const Construction& k = rx.construction[1];
        EXPECT_EQ(rx.readNumber(1), c.number);
        EXPECT_TRUE(resultComplete(k));
        const PacketAgreement a = packetAgreement(k);
        EXPECT_EQ(a.wholePackets, c.whole);
        EXPECT_EQ(a.packetsAgreed, c.agreed);
        EXPECT_EQ(a.consistent, c.consistent);
        EXPECT_EQ(resultConsistent(k), c.consistent);
    }
}

TEST_F(ConstructionTest, RunListHoldsAtMost255RunsOf255Windows) {
    std::vector<int> alternating;
    // Even i gives 5, so run 255 (i = 254) is a 5.
    for (int i = 0; i < 300; ++i) alternating.push_back(i % 2 ? 3 : 5);
    feed(alternating);
    const Construction& c = rx.construction[1];
    EXPECT_EQ(c.runCount, 255);
    EXPECT_EQ(c.decisionRuns[255].combination, 5);
    EXPECT_EQ(c.decisionRuns[255].window, 255);
    EXPECT_EQ(c.decisionRuns[255].length, 1) << "later windows are not recorded";
    EXPECT_EQ(c.decisionRuns[0].combination, 0) << "nothing before record 1";

    rx.resetConstruction();
    window = 0;
    feed({4});
    feed(std::vector<int>(300, 6));
    feed({4});
    EXPECT_EQ(rx.construction[1].runCount, 3);
    // The 300 windows stay one run whose length stops at 255; no second record is opened for the
    // rest.
    EXPECT_EQ(rx.construction[1].decisionRuns[2].length, 255);
    EXPECT_EQ(rx.construction[1].decisionRuns[3].combination, 4);
    // Windows 1, 2 to 301 and 302 make the three runs, so the stored byte is 302 - 256 = 46.
    EXPECT_EQ(rx.construction[1].decisionRuns[3].window, 302 & 0xFF) << "the low byte of the window number";
}

TEST_F(ConstructionTest, ResetGivesEveryAlgorithmEmptyLists) {
    feed({1, 2, 3});
    construct();
    rx.resetConstruction();
    for (int a = 1; a <= 3; ++a) {
        const Construction& c = rx.construction[a];
        EXPECT_EQ(c.runCount, 0);
        // 255 and 254 differ from each other and from the combinations 0 to 12, so no first
        // decision can look like a repetition.
        EXPECT_EQ(c.latestDecision, 255);
        EXPECT_EQ(c.previousDecision, 254);
        // An empty record has length 1, not 0; runCount alone tells whether it is in use.
        EXPECT_EQ(c.decisionRuns[1].length, 1);
        EXPECT_EQ(c.decisionRuns[1].combination, 0);
        EXPECT_EQ(c.filteredRuns[2].combination, 0);
        EXPECT_EQ(row(c.result), std::vector<int>(8, 0));
    }
    EXPECT_EQ(rx.readCategory(1), "?");
    EXPECT_EQ(rx.readNumber(1), "???????");
}

} // namespace
} // namespace kalvar
