/*
 * Checks the pulse view of a whole signal and the yellow mark of the current window by reading
 * pixels back from the offscreen screen. The view tests fill the shared sample array, call
 * drawSignalView with one fixed geometry and compare header, rows, settings and the current event.
 * The mark tests call markWindow, which keeps the last mark in windowMark so that the next call
 * can erase it; the order of calls within a test therefore matters.
 */
#include <gtest/gtest.h>

#include "base/settings.h"
#include "platform/events.h"
#include "presentation/signal_view.h"
#include "screen_fixture.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"
#include "workbench/workbench.h"

namespace kalvar {
namespace {

using test::countColour;
using test::findText;
using test::pixel;
using test::readText;
using test::readTextOver;

constexpr std::uint8_t kWorkArea = 3;
constexpr std::uint8_t kBlack = 0;
constexpr std::uint8_t kPulse = 5;
constexpr std::uint8_t kYellow = 14;

// Base line of a row counted from 0, using the same 40 and 13 that drawView passes: row 22 lies at
// y 326 and row 32 at y 456.
int rowY(int row) { return 40 + 13 * row; }

// A signal of `count` samples at 15000 Hz, every sample a one.
void allOnes(std::uint16_t count) {
    workbench().sampleArray.setCount(count);
    workbench().sampleArray.setRate(15000);
    for (std::size_t k = 1; k <= count; ++k) workbench().sampleArray.sample(k) = 255;
}

void drawView() { drawSignalView(20, 40, 600, 6, 13); }

class SignalViewTest : public test::ScreenTest {};

// The default answer has 13800 samples, which is 13800 / 600 = 23 full rows and 13800 / 15000 =
// 0.92 seconds.
TEST_F(SignalViewTest, DefaultAnswerFillsTwentyThreeRowsUnderItsHeader) {
    workbench().synthesizer.synthesizeAnswer(workbench().sampleArray);
    currentEvent = {evCommand, 0, 0, 0, 170};
    drawView();

    EXPECT_EQ(readTextOver(20, 20, 38, 7), "F=15000   P=13800   T=0.920   t=0.0400");
    EXPECT_EQ(readText(20, 20, 2, 1), "F="); // labels blue, values black
    EXPECT_EQ(readText(36, 20, 5, kBlack), "15000");
    EXPECT_EQ(countColour(0, 17, 639, 28, 7) + countColour(0, 17, 639, 28, 1) + countColour(0, 17, 639, 28, 0),
              640 * 12);
    EXPECT_EQ(countColour(0, 29, 639, 29, kBlack), 640);

    for (int row = 0; row < 23; ++row) EXPECT_EQ(countColour(20, rowY(row), 619, rowY(row), kBlack), 600) << row;
    // A 24th row would have its base line at y 339; the strip from 333 to 340 covers its pulses
    // and that line, and must be plain background.
    EXPECT_EQ(countColour(0, rowY(23) - 6, 639, rowY(23) + 1, kWorkArea), 640 * 8);
    EXPECT_TRUE(findText(0, rowY(22) - 8, 12, rowY(22) + 2, "23", kBlack));

    // Every sample in its place: a one is a pulse six pixels high, a zero leaves the row empty.
    for (std::size_t k = 1; k <= 13800; k += 7) {
        // Samples count from 1, so 1 is subtracted before dividing: sample 601 lands at x 20 on
        // row 1. The step of 7 does not divide 600, so the columns looked at shift from row to
        // row.
        const int x = 20 + static_cast<int>((k - 1) % 600);
        const int y = rowY(static_cast<int>((k - 1) / 600));
        if (workbench().sampleArray.sample(k) == 255) {
            EXPECT_EQ(pixel(x, y - 6), kPulse) << k;
            EXPECT_EQ(pixel(x, y - 7), kWorkArea) << k;
        } else {
            EXPECT_EQ(pixel(x, y - 1), kWorkArea) << k;
        }
    }
    EXPECT_EQ(pixel(5, 463), kWorkArea);
    EXPECT_EQ(pixel(5, 464), kUntouched);

    EXPECT_EQ(workbench().settings.sampleCount, 13800);
    EXPECT_EQ(workbench().settings.sampleRate, 15000);
    EXPECT_DOUBLE_EQ(workbench().settings.signalInterval, 0.92);
    EXPECT_TRUE(workbench().settings.pulseViewShown);
    EXPECT_EQ(workbench().settings.signalSource, 2);
    // A successful draw uses up the command that asked for it.
    EXPECT_EQ(currentEvent.kind, evNothing);
    EXPECT_EQ(currentEvent.command, 0);
    test::saveScreen("signal-view-default");
}

TEST_F(SignalViewTest, OneSampleMoreThanARowStartsASecondRow) {
    allOnes(601);
    drawView();
    EXPECT_EQ(readTextOver(20, 20, 36, 7), "F=15000   P=601   T=0.040   t=0.0400");
    EXPECT_EQ(pixel(20, rowY(1) - 6), kPulse);
    EXPECT_EQ(pixel(21, rowY(1) - 6), kWorkArea);
    EXPECT_EQ(countColour(20, rowY(1), 619, rowY(1), kBlack), 600);
    EXPECT_TRUE(findText(0, rowY(1) - 8, 12, rowY(1) + 2, "2", kBlack));
    EXPECT_EQ(countColour(0, rowY(2) - 6, 639, rowY(2) + 2, kWorkArea), 640 * 9);
    EXPECT_EQ(workbench().settings.sampleCount, 601);
    EXPECT_EQ(workbench().settings.windowCount, 4);
}

// 25000 samples would need 42 rows. Only the drawing is cut at 33; the header and the stored
// sample count keep the full 25000.
TEST_F(SignalViewTest, ALongSignalShowsOnlyItsFirstThirtyThreeRows) {
    allOnes(25000);
    drawView();
    EXPECT_EQ(readTextOver(20, 20, 38, 7), "F=15000   P=25000   T=1.667   t=0.0400");
    EXPECT_EQ(countColour(20, rowY(32), 619, rowY(32), kBlack), 600);
    EXPECT_EQ(countColour(20, rowY(32) - 6, 619, rowY(32) - 1, kPulse), 600 * 6);
    EXPECT_TRUE(findText(0, rowY(32) - 8, 12, rowY(32) + 2, "33", kBlack));
    // Row 34 would lie on the status line, which the view never touches.
    EXPECT_EQ(countColour(0, 464, 639, 479, kUntouched), 640 * 16);
    EXPECT_EQ(workbench().settings.sampleCount, 25000);
}

TEST_F(SignalViewTest, HeaderNamesTheLoadedOrAutomaticallySavedFile) {
    struct Case {
        bool loaded;
        std::int16_t saveMode;
        std::string loadName, saveName, label, name;
    };
    // A loaded file wins over the save mode; without one, modes 2 and 4 name the save file and
    // mode 1 gives an empty caption. The name is followed by three blanks and limited to 20
    // characters: 17 plus 3 just fits, while the long path is cut.
    const Case cases[] = {
        {true, 1, "4417093.d_1", "c.___", "Loaded file ", "4417093.d_1   "},
        {true, 2, "a.d_1", "c.___", "Loaded file ", "a.d_1   "},
        {false, 2, "a.d_1", "c.___", "Saved file ", "c.___   "},
        {false, 4, "a.d_1", "c.007", "Saved file ", "c.007   "},
        {false, 1, "a.d_1", "c.___", "", ""},
        {true, 1, "/a/long/path/to/the/file.d_1", "c", "Loaded file ", "/a/long/path/to/the/"},
        {true, 1, "exactly-17-chars.", "c", "Loaded file ", "exactly-17-chars.   "},
    };
    for (const Case& c : cases) {
        Settings s;
        s.signalLoaded = c.loaded;
        s.saveMode = c.saveMode;
        s.loadFileName = c.loadName;
        s.saveFileName = c.saveName;
        const SignalViewCaption caption = signalViewCaption(s);
        EXPECT_EQ(caption.label, c.label) << c.loadName;
        EXPECT_EQ(caption.name, c.name) << c.loadName;
    }

    allOnes(600);
    workbench().settings.signalLoaded = true;
    drawView();
    EXPECT_EQ(readText(20, 20, 12, 1), "Loaded file ");
    // The label takes 12 cells of 8 pixels, so the name starts at 20 + 96 = 116; its 14 cells push
    // the rest of the header to 228.
    EXPECT_EQ(readText(116, 20, 14, kBlack), "4417093.d_1   ");
    EXPECT_EQ(readText(228, 20, 2, 1), "F=");
}

TEST_F(SignalViewTest, ASignalThatCannotBeShownDrawsNothing) {
    struct Case {
        const char* what;
        std::uint16_t count, rate;
        bool alreadyShown;
    };
    const Case cases[] = {
        {"no samples", 0, 15000, false},
        {"frequency 0", 600, 0, false},
        {"more than the block holds", 50000, 15000, false},
        {"already shown", 600, 15000, true},
    };
    for (const Case& c : cases) {
        // Each case needs a freshly painted screen and default settings. The case values are set
        // afterwards, since the reset would overwrite pulseViewShown.
        SetUp();
        workbench().sampleArray.setCount(c.count);
        workbench().sampleArray.setRate(c.rate);
        workbench().settings.pulseViewShown = c.alreadyShown;
        currentEvent = {evCommand, 0, 0, 0, 170};
        drawView();
        EXPECT_EQ(countColour(0, 0, 639, 479, kUntouched), 640 * 480) << c.what;
        // The settings still hold their defaults, not the count and rate of the refused signal.
        EXPECT_EQ(workbench().settings.sampleCount, 13800) << c.what;
        EXPECT_EQ(workbench().settings.sampleRate, 15000) << c.what;
        EXPECT_EQ(workbench().settings.pulseViewShown, c.alreadyShown) << c.what;
        EXPECT_EQ(workbench().settings.signalSource, 0) << c.what;
        // A refused draw leaves the command in place, unlike a successful one.
        EXPECT_EQ(currentEvent.kind, evCommand) << c.what;
    }
}

// Mark geometry: s = start - 4 is the 0-based sample, its row (s + 1) div 600.
std::uint32_t startOf(int sample) { return static_cast<std::uint32_t>(sample) + 4; }

class WindowMarkTest : public test::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        workbench().settings.windowLength = 150;
    }
};

TEST_F(WindowMarkTest, AWindowPastTheRowEndContinuesOnTheNextRow) {
    // Row 4 (y 92): below the progress panel, so nothing is clipped.
    markWindow(startOf(4 * 600 + 590));
    const int y = rowY(4);
    // Sample 2990 is column 590 of row 4, x 610. The window ends 150 columns on, at column 140 of
    // row 5, x 160. The first piece runs up to and including x 620, the second starts at x 20.
    EXPECT_EQ(countColour(610, y + 1, 620, y + 1, kYellow), 11);
    EXPECT_EQ(pixel(609, y + 1), kUntouched);
    EXPECT_EQ(pixel(621, y + 1), kUntouched);
    EXPECT_EQ(countColour(20, y + 14, 160, y + 14, kYellow), 141);
    EXPECT_EQ(pixel(161, y + 14), kUntouched);
    EXPECT_EQ(pixel(610, y), kYellow); // the dots on the base lines
    EXPECT_EQ(pixel(160, y + 13), kYellow);
    EXPECT_EQ(windowMark.x1, 610);
    EXPECT_EQ(windowMark.x2, 160);
    EXPECT_EQ(windowMark.wrapEnd, 620);
    EXPECT_EQ(windowMark.y1, y);
    EXPECT_EQ(windowMark.y2, y + 13);

    // The next window erases both pieces of the line; the old dots stay.
    markWindow(startOf(5 * 600 + 140));
    const int y5 = rowY(5);
    EXPECT_EQ(countColour(610, y + 1, 620, y + 1, kWorkArea), 11);
    // The old second piece reached x 160, but the new mark starts there, so only x 20 to 159 shows
    // the background again.
    EXPECT_EQ(countColour(20, y5 + 1, 159, y5 + 1, kWorkArea), 140);
    EXPECT_EQ(countColour(160, y5 + 1, 310, y5 + 1, kYellow), 151);
    EXPECT_EQ(pixel(610, y), kYellow);
    EXPECT_EQ(pixel(160, y5), kYellow);
    EXPECT_EQ(pixel(310, y5), kYellow);
    // Zero means that the mark fits on one row, so there is no second piece to erase.
    EXPECT_EQ(windowMark.wrapEnd, 0);
}

TEST_F(WindowMarkTest, SampleFiveHundredNinetyIsMarkedInTwoPieces) {
    markWindow(startOf(590));
    EXPECT_EQ(countColour(610, 41, 620, 41, kYellow), 11);
    // The piece on the second row would run from 20; left of 153 lies the progress panel.
    EXPECT_EQ(countColour(20, 54, 152, 54, kYellow), 0);
    // Only x 153 to 160 of the second piece remains, 8 pixels.
    EXPECT_EQ(countColour(153, 54, 160, 54, kYellow), 8);
    EXPECT_EQ(pixel(160, 53), kYellow);
    EXPECT_EQ(windowMark.x2, 160);
    EXPECT_EQ(windowMark.y2, 53);
}

TEST_F(WindowMarkTest, MarksKeepOutOfTheProgressPanel) {
    // The first mark erases the start-up mark (all 0), which lies in the panel's shadow.
    markWindow(startOf(0));
    // With an all-zero mark the line to erase would start at (0, 1); a pixel still untouched shows
    // that erasing is clipped like drawing.
    EXPECT_EQ(pixel(0, 1), kUntouched);
    EXPECT_EQ(countColour(20, 41, 152, 41, kYellow), 0);
    EXPECT_EQ(countColour(153, 41, 170, 41, kYellow), 18);
    EXPECT_EQ(pixel(20, 40), kUntouched); // the first dot would lie on the panel
    EXPECT_EQ(pixel(170, 40), kYellow);

    // A window wholly left of x 153 in the top rows leaves no line at all.
    workbench().settings.windowLength = 100;
    markWindow(startOf(600));
    // With length 100 the window spans x 20 to 120 on row 1, entirely inside the clipped area, yet
    // the mark on row 0 must still be erased.
    EXPECT_EQ(countColour(0, 41, 639, 41, kYellow), 0); // previous line erased
    EXPECT_EQ(countColour(0, 54, 639, 54, kYellow), 0); // this one clipped away
    EXPECT_EQ(pixel(120, 53), kUntouched);
}

} // namespace
} // namespace kalvar
