/*
 * Checks the result panels one at a time: a test writes decisions, oscillator values or run
 * records straight into the shared workbench, calls one drawing routine, and reads pixels and text
 * back. No signal is processed, so the numbers on the screen follow from those set by hand. Pixels
 * that still have the colour kUntouched show where a panel ends. Where a test needs a second fresh
 * start it calls SetUp again, since the workbench and the screen keep what was done before.
 */
#include <gtest/gtest.h>

#include "base/settings.h"
#include "platform/graphics.h"
#include "presentation/result_panels.h"
#include "processing/construction.h"
#include "processing/estimation.h"
#include "processing/runs.h"
#include "screen_fixture.h"
#include "workbench/workbench.h"

namespace kalvar {
namespace {

using test::countColour;
using test::findText;
using test::pixel;
using test::readText;

constexpr std::uint8_t kBlack = 0, kBlue = 1, kRed = 4, kMagenta = 5, kGrey = 7, kYellow = 14;

TEST(DecisionTextTest, PadsTheDecisionAndColoursItByKind) {
    struct Case {
        std::uint8_t decision;
        std::string text;
        std::uint8_t colour;
    };
    // 255 gives no text at all, 0 a red question mark, and other values the number in yellow.
    // Texts are padded to three characters, so a short decision covers a longer one drawn earlier.
    const Case cases[] = {{255, "", 0}, {0, "?  ", kRed}, {5, "5  ", kYellow}, {12, "12 ", kYellow}};
    for (const Case& c : cases) {
        workbench().receiver.currentDecision[2] = c.decision;
        const DecisionText d = decisionText(2);
        EXPECT_EQ(d.text, c.text) << int(c.decision);
        // An empty text has nothing to colour, so its colour is left unchecked.
        if (!c.text.empty()) {
            EXPECT_EQ(paletteIndex(d.colour), c.colour) << int(c.decision);
        }
    }
}

TEST(FrequencyLabelTest, RatioToTheSecondLargestLosesOneCharacter) {
    struct Case {
        std::uint16_t value, second;
        std::string label;
    };
    // The ratio is written with two decimals and cut to three characters. 10/20 = 0.50 loses its
    // first one and gives .50, and 40/20 = 2.00 likewise gives .00. A ratio of exactly 1.00 loses
    // its last one instead and stays readable as 1.0. A second value of 0 gives a question mark,
    // as there is nothing to divide by.
    const Case cases[] = {
        {10, 20, ".50"}, {40, 20, ".00"},  {20, 20, "1.0"}, {0, 20, ".00"},
        {13, 20, ".65"}, {200, 20, "0.0"}, {7, 0, "? "},    {0, 0, "? "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frequencyRatioLabel(c.value, c.second), c.label) << c.value << "/" << c.second;
}

class PanelTest : public test::ScreenTest {};

TEST_F(PanelTest, FrequencyDiagramColoursTheDecidingBars) {
    // Element 0 is the number of bars; the values of bars 1 to 6 follow.
    workbench().receiver.oscillatorValues = {6, 10, 40, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    drawFrequencyDiagram(21, 451, 25, 11, 100, 1);
    // The left edge 21, a bar of 22, five steps of 25 to the sixth bar, and a margin of 2.
    const int right = 21 + 22 + 125 + 2; // 170

    // Panel, and the cyan strip under it for the bar numbers.
    EXPECT_EQ(pixel(19, 330), kGrey);
    EXPECT_EQ(pixel(right, 451), kGrey);
    EXPECT_EQ(pixel(right + 1, 451), kUntouched);
    EXPECT_EQ(pixel(19, 461), 3);
    EXPECT_EQ(pixel(19, 462), kUntouched);

    // Index 0 is a filler so that i is the bar number. The centres start at 21 + 11 = 32 and go on
    // in steps of 25.
    const int centre[7] = {0, 32, 57, 82, 107, 132, 157};
    // Heights are scaled so that the largest value, 40, fills 100 pixels: 10 gives 25 and 20 gives
    // 50.
    const int height[7] = {0, 25, 100, 50, 0, 0, 0};
    // The two largest values are red, the third largest magenta and the rest blue.
    const std::uint8_t fill[7] = {0, kMagenta, kRed, kRed, kBlue, kBlue, kBlue};
    const char* label[7] = {"", ".50", ".00", "1.0", ".00", ".00", ".00"};
    for (int i = 1; i <= 6; ++i) {
        const int c = centre[i], top = 451 - height[i];
        EXPECT_EQ(pixel(c - 11, 451), fill[i]) << i;
        EXPECT_EQ(pixel(c + 11, top), fill[i]) << i;
        EXPECT_EQ(pixel(c, top - 1), kGrey) << i;
        // A bar is 2 * 11 + 1 = 23 pixels wide, and the base row counts in addition to the height,
        // so a value of 0 still leaves one row.
        EXPECT_EQ(countColour(c - 11, top, c + 11, 451, fill[i]), 23 * (height[i] + 1)) << i;
        const auto at = findText(c - 16, top - 10, c, top - 6, label[i], kBlack);
        ASSERT_TRUE(at) << i;
        // The label is three characters, 24 pixels, so its middle is 12 from its left side. One
        // pixel of play is needed because an even width cannot be centred exactly on an odd one.
        EXPECT_NEAR(at->x + 12, c, 1) << i; // centred on the bar
        EXPECT_TRUE(findText(c - 6, 452, c, 456, std::to_string(i), kBlack)) << i;
    }
    EXPECT_EQ(readText(22, 332, 11, kBlue), "Algorithm 1");
    // The largest value at the top right, above the black rule.
    const auto top = findText(150, 328, 160, 342, "40", kBlue);
    ASSERT_TRUE(top);
    // The two digits take 16 pixels and end at the right edge of the panel.
    EXPECT_NEAR(top->x + 16, right, 1);
    EXPECT_EQ(countColour(21, 341, 168, 341, kBlack), 148);
    test::saveScreen("frequency-diagram");
}

TEST_F(PanelTest, FrequencyDiagramOfAlgorithmThreeMarksOnlyTheWinner) {
    // Twelve bars this time; bar 7 is the largest with 30 and bar 11 follows with 10.
    workbench().receiver.oscillatorValues = {12, 5, 0, 0, 0, 0, 0, 30, 0, 0, 0, 10, 0};
    drawFrequencyDiagram(21, 451, 25, 11, 100, 3);
    // Winner 7 red; the runner-up (11) magenta; labels are ratios to the winner itself.
    EXPECT_EQ(pixel(21 + 11 + 25 * 6, 400), kRed);
    EXPECT_EQ(pixel(21 + 11 + 25 * 10, 451 - 30), kMagenta);
    // 5 of 30 is 16.7 pixels, rounded to 17, so this is the top row of bar 1.
    EXPECT_EQ(pixel(21 + 11, 451 - 17), kBlue);
    EXPECT_TRUE(findText(182 - 16, 341, 182, 345, "1.0", kBlack)); // above the full bar (top 351)
    // Bar 11 is 33 pixels high, so its top is at 451 - 33 = 418 and its label starts 10 rows
    // above.
    EXPECT_TRUE(findText(282 - 16, 408, 282, 412, ".33", kBlack)); // 10 / 30 (top 418)
}

TEST_F(PanelTest, AllZeroValuesGiveFlatBarsWithQuestionMarks) {
    // With a largest value of 0 there is no scale to divide by: the bars stay one row high and the
    // ratios become question marks.
    workbench().receiver.oscillatorValues = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    drawFrequencyDiagram(181, 451, 25, 11, 100, 2);
    for (int i = 0; i < 6; ++i) {
        const int c = 181 + 11 + 25 * i;
        EXPECT_EQ(countColour(c - 11, 451, c + 11, 451, kBlue), 23) << i;
        EXPECT_EQ(pixel(c, 450), kGrey) << i;
        EXPECT_TRUE(findText(c - 12, 440, c, 446, "? ", kBlack)) << i;
    }
    EXPECT_TRUE(findText(300, 328, 330, 342, "0", kBlue));
}

TEST_F(PanelTest, NumberPanelShowsTheLastDigitFirst) {
    // Elements 7 down to 1 are the digits from left to right, 2 3 6 9 1 6 8, and element 0 is the
    // value on the second line.
    workbench().receiver.construction[1].result = {3, 8, 6, 1, 9, 6, 3, 2};
    drawNumberPanel(2, 46, 1);
    EXPECT_EQ(pixel(2, 46), kBlack);
    // The panel is 80 pixels of label plus seven digits of 20, so its right edge is at 222.
    EXPECT_EQ(pixel(2 + 80 + 140, 46 + 28), kBlack);
    EXPECT_EQ(pixel(3, 47), kGrey);
    EXPECT_EQ(readText(6, 50, 10, kBlue), "Number  : ");
    EXPECT_EQ(readText(6, 62, 10, kBlue), "Kategory: ");
    std::string number;
    for (int i = 0; i < 7; ++i) number += readText(86 + 20 * i, 50, 1, kBlack);
    EXPECT_EQ(number, "2369168");
    EXPECT_EQ(readText(86, 62, 1, kBlack), "3");
}

TEST_F(PanelTest, NumberPanelColoursUndecidedAndSeparator) {
    // 11 appears as a yellow S, 10 as the digit 0, and 0 itself as a red question mark for a
    // position not decided.
    workbench().receiver.construction[2].result = {11, 0, 0, 0, 0, 0, 0, 10};
    drawNumberPanel(2, 178, 2);
    EXPECT_EQ(readText(86, 194, 1, kYellow), "S");
    EXPECT_EQ(readText(86, 182, 1, kBlack), "0");
    for (int i = 1; i < 7; ++i) EXPECT_EQ(readText(86 + 20 * i, 182, 1, kRed), "?") << i;
}

TEST_F(PanelTest, RunListShowsOneColumnPerRecordedRun) {
    Construction& c = workbench().receiver.construction[1];
    c.runCount = 3;
    // A record holds the decision, a window number and the count. The panel shows the first and
    // the last of these; the run number comes from the index.
    c.decisionRuns[1] = {11, 1, 4};
    c.decisionRuns[2] = {3, 5, 4};
    c.decisionRuns[3] = {0, 9, 12};
    drawRunListPanel(2, 74, 1);
    // 60 pixels for the labels and 20 for each of the three runs put the right edge at 122.
    EXPECT_EQ(pixel(2 + 60 + 60, 74 + 45), kBlack);
    EXPECT_EQ(readText(6, 79, 7, kBlue), "No   : ");
    EXPECT_EQ(readText(6, 89, 7, kBlue), "Value: ");
    EXPECT_EQ(readText(6, 99, 7, kBlue), "Count: ");
    EXPECT_EQ(readText(62, 79, 1, kBlack) + readText(82, 79, 1, kBlack) + readText(102, 79, 1, kBlack), "123");
    EXPECT_EQ(readText(62, 89, 1, kYellow), "S");
    EXPECT_EQ(readText(82, 89, 1, kBlack), "3");
    EXPECT_EQ(readText(102, 89, 1, kRed), "?");
    // The count takes two characters here, and its column starts at the same x as the decision
    // above it.
    EXPECT_EQ(readText(102, 99, 2, kBlack), "12");
    // After a full list the count stands one below the number of records.
    EXPECT_EQ(readText(6, 109, 7, kBlue), "Cyf  : ");
    EXPECT_EQ(readText(62, 109, 1, kBlack), "2");
}

TEST_F(PanelTest, RunListStopsAtTheFirstUnusedRecord) {
    struct Case {
        std::uint8_t runCount;
        std::uint8_t windowOfSecond;
        int cyf;
    };
    // Without a gap the value is one below runCount: 3 gives 2 and 1 gives 0, while 0 stays 0 and
    // does not wrap round. A window number of 0 marks an unused record, so in the last case
    // counting stops at record 2 and gives 1.
    const Case cases[] = {{0, 5, 0}, {1, 5, 0}, {3, 5, 2}, {3, 0, 1}};
    for (const Case& k : cases) {
        // Clears the records of the case before, so that each one starts from an empty list.
        workbench().receiver.resetConstruction();
        Construction& c = workbench().receiver.construction[1];
        c.runCount = k.runCount;
        c.decisionRuns[1] = {1, 1, 2};
        c.decisionRuns[2] = {2, k.windowOfSecond, 2};
        c.decisionRuns[3] = {3, 9, 2};
        EXPECT_EQ(runListCyfValue(1), k.cyf) << int(k.runCount) << "/" << int(k.windowOfSecond);
    }

    // The loop left three runs behind; starting again gives the empty list and clean screen that
    // the narrow panel needs.
    SetUp();
    drawRunListPanel(2, 74, 1); // runCount 0
    EXPECT_EQ(pixel(62, 119), kBlack);
    EXPECT_EQ(pixel(63, 119), kUntouched);
    EXPECT_EQ(readText(6, 109, 8, kBlue), "Cyf  :  ");
    EXPECT_TRUE(test::glyphDrawn(62, 109, '0', kBlack)); // on the right edge of the narrow panel
}

TEST_F(PanelTest, ProcessingPanelListsTheSwitchedOnAlgorithms) {
    workbench().settings.algorithm1On = true;
    workbench().settings.algorithm2On = true;
    // The index is the algorithm number, so element 0 is not used: algorithm 1 decided 4 and
    // algorithm 2 is undecided.
    workbench().receiver.currentDecision = {0, 4, 0, 255};
    drawProcessingPanel(487, 19);
    EXPECT_EQ(pixel(487, 19), kBlack);
    EXPECT_EQ(pixel(637, 55), kBlack);
    EXPECT_EQ(readText(490, 22, 17, kBlue), "   Processing    ");
    EXPECT_EQ(readText(490, 34, 16, kBlack), "Algorithm 1  2  ");
    EXPECT_EQ(readText(490, 46, 10, kBlack), "   Result ");
    EXPECT_EQ(readText(570, 46, 3, kYellow), "4  ");
    // Results are padded to three characters of 8 pixels, so the second one starts at 570 + 24 =
    // 594.
    EXPECT_EQ(readText(594, 46, 1, kRed), "?");

    SetUp();
    workbench().settings.algorithm1On = false;
    drawProcessingPanel(487, 19);
    // With algorithm 1 off the call returns without drawing: all 307200 pixels keep the colour
    // SetUp gave them.
    EXPECT_EQ(countColour(0, 0, 639, 479, kUntouched), 640 * 480);
}

TEST_F(PanelTest, ProgressPanelDrawsItsFrameAtTheFirstWindowOnly) {
    workbench().settings.algorithm1On = true;
    workbench().settings.algorithm3On = true;
    workbench().receiver.currentDecision = {0, 11, 0, 0};
    workbench().receiver.windowNumber = 1;
    drawProgressPanel(2, 32);
    EXPECT_EQ(pixel(2, 32), kBlack);
    EXPECT_EQ(pixel(152, 92), kBlack);
    EXPECT_EQ(readText(5, 35, 14, kBlue), "    Processing");
    // (The labels' last blank reaches under the values.)
    EXPECT_EQ(readText(5, 47, 9, kBlack), "      Num");
    EXPECT_EQ(readText(5, 59, 9, kBlack), "     Time");
    EXPECT_EQ(readText(5, 71, 9, kBlack), "Algorithm");
    EXPECT_EQ(readText(5, 83, 9, kBlack), "   Result");
    EXPECT_EQ(readText(82, 47, 1, kBlack), "1");
    // A window stands for 10 ms, so window 1 shows 0.010 s and window 92 further down 0.920 s.
    EXPECT_EQ(readText(82, 59, 5, kBlack), "0.010");
    EXPECT_EQ(readText(82, 71, 6, kBlack), "1  3  ");
    EXPECT_EQ(readText(82, 83, 2, kYellow), "11");
    // The result of algorithm 3 is two fields of 24 pixels to the right of the first: 82 + 48 =
    // 130.
    EXPECT_EQ(readText(130, 83, 1, kRed), "?");

    // Later windows only refresh the values; a frame drawn over would not show here.
    workbench().receiver.windowNumber = 92;
    workbench().receiver.currentDecision = {0, 0, 0, 12};
    gfxSetFillStyle(1, Colour{kUntouched});
    // Paints over part of the heading. If the frame were drawn again it would cover some of these
    // 56 * 8 pixels.
    gfxBar(5, 35, 60, 42);
    drawProgressPanel(2, 32);
    EXPECT_EQ(countColour(5, 35, 60, 42, kUntouched), 56 * 8);
    EXPECT_EQ(readText(82, 47, 2, kBlack), "92");
    EXPECT_EQ(readText(82, 59, 5, kBlack), "0.920");
    // The value before was the two-character 11; the padding of the new text clears what is left
    // of it.
    EXPECT_EQ(readText(82, 83, 1, kRed), "?");
    EXPECT_EQ(readText(130, 83, 2, kYellow), "12");
}

TEST_F(PanelTest, ProgressPanelWithoutProcessLevelShowsOnlyNumberAndTime) {
    // At level 0 the algorithm and result rows stay blank, while number and time are still
    // written.
    workbench().settings.showProcessLevel = 0;
    workbench().receiver.windowNumber = 1;
    drawProgressPanel(2, 32);
    EXPECT_EQ(readText(5, 71, 10, kBlack), "          ");
    EXPECT_EQ(readText(82, 71, 3, kBlack), "   ");
    EXPECT_EQ(readText(82, 59, 5, kBlack), "0.010");
}

TEST_F(PanelTest, HeaderPanelNamesTheAlgorithmAndItsSeparators) {
    workbench().receiver.construction[3].sCount = 2;
    drawHeaderPanel(2, 296, 3);
    // The far corner is 220 pixels right of and 14 below the position passed in.
    EXPECT_EQ(pixel(222, 310), kBlack);
    EXPECT_EQ(readText(6, 300, 10, kBlue), "Algorithm ");
    EXPECT_EQ(readText(86, 300, 1, kBlack), "3");
    EXPECT_EQ(readText(94, 300, 12, kBlue), "    Synchro ");
    // The number after the label comes from sCount, which is set by hand above and not counted
    // from the records.
    EXPECT_EQ(readText(190, 300, 1, kBlack), "2");
}

} // namespace
} // namespace kalvar
