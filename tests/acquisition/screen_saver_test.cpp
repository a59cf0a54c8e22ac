// The palette services, the saver's black-out and wake-up, and the recording's message box.
#include <string>
#include <vector>

#include "acquisition/recording.h"
#include "acquisition/screen_saver.h"
#include "acquisition_fixture.h"
#include "machine/machine.h"
#include "platform/graphics.h"

namespace kalvar::test {
namespace {

using ScreenSaver = AcquisitionTest;
using MessageBox = AcquisitionTest;

TEST_F(ScreenSaver, LoadDacPaletteAddsTheDeltaAndClampsEachComponent) {
    struct Case {
        DacEntry in;
        int delta;
        DacEntry out;
    };
    const Case cases[] = {
        {{10, 63, 0}, -63, {0, 0, 0}},
        {{10, 63, 0}, 0, {10, 63, 0}},
        {{60, 5, 0}, 10, {63, 15, 10}},
        {{30, 20, 10}, -15, {15, 5, 0}},
    };
    for (const Case& c : cases) {
        machine::setDacEntry(99, 7, 7, 7);
        machine::setDacEntry(101, 7, 7, 7);
        const DacEntry table[1] = {c.in};
        loadDacPalette(100, 1, c.delta, table);
        EXPECT_EQ(dacEntry(100), c.out) << "delta " << c.delta;
        EXPECT_EQ(dacEntry(99), (DacEntry{7, 7, 7})); // only the entries named are written
        EXPECT_EQ(dacEntry(101), (DacEntry{7, 7, 7}));
    }
}

// The nine components all differ, so swapped colours or a block read one entry off fails a
// comparison.
TEST_F(ScreenSaver, SaveDacPaletteReadsTheBlockFromItsFirstEntry) {
    machine::setDacEntry(10, 1, 2, 3);
    machine::setDacEntry(11, 4, 5, 6);
    machine::setDacEntry(12, 63, 0, 33);
    DacEntry table[3];
    saveDacPalette(10, 3, table);
    EXPECT_EQ(table[0], (DacEntry{1, 2, 3}));
    EXPECT_EQ(table[1], (DacEntry{4, 5, 6}));
    EXPECT_EQ(table[2], (DacEntry{63, 0, 33}));
}

TEST_F(ScreenSaver, BlackOutDimsEveryEntryAndShowsTheTwoTextsDimly) {
    blackOut();
    EXPECT_FALSE(screenAwake.load());
    EXPECT_EQ(blinkDim.load(), 0);
    EXPECT_EQ(blinkBright.load(), 32);
    const DacTable dac = dacTable();
    for (int i = 0; i < 256; ++i) {
        if (i == 58 || i == 60) continue;
        EXPECT_EQ(dac[i], (DacEntry{0, 0, 0})) << "entry " << i;
    }
    EXPECT_EQ(dac[58], (DacEntry{32, 32, 32})); // colour 10: the title
    EXPECT_EQ(dac[60], (DacEntry{32, 0, 0}));   // colour 12: "Screen black out"
    EXPECT_EQ(readText(257, 162, 16, 12), "Screen black out");
    EXPECT_EQ(readText(511, 3, 16, 10), "Program \"Kalvar\"");
}

TEST_F(ScreenSaver, BlackOutTwiceChangesNothingTheSecondTime) {
    blackOut();
    machine::setDacEntry(58, 5, 6, 7); // a second black-out would light it again
    const auto screen = screenImage();
    const DacTable dac = dacTable();
    blackOut();
    EXPECT_EQ(screenImage(), screen);
    EXPECT_EQ(dacTable(), dac);
    EXPECT_EQ(blinkBright.load(), 32);
    EXPECT_EQ(blinkDim.load(), 0);
}

TEST_F(ScreenSaver, WakeScreenLoadsTheSavedPaletteAndErasesTheTexts) {
    // The texts stand on the title bar and in the box, both colour 7.
    fillArea(219, 104, 419, 174, 1, Colour::LightGrey);
    // Taken with the box drawn but before the black-out, so equality after waking means both texts
    // are gone.
    const auto boxed = screenImage();
    saverCounter.store(40);
    blackOut();
    wakeScreen();
    EXPECT_TRUE(screenAwake.load());
    // The idle count starts again at 1, not 0; the 40 stored above makes the reset visible.
    EXPECT_EQ(saverCounter.load(), 1);
    EXPECT_EQ(blinkBright.load(), 63);
    EXPECT_EQ(blinkDim.load(), 42);
    EXPECT_EQ(dacTable(), savedPalette);
    EXPECT_EQ(screenImage(), boxed);

    // Awake already: only the idle count starts again.
    machine::setDacEntry(5, 1, 1, 1);
    saverCounter.store(30);
    wakeScreen();
    EXPECT_EQ(saverCounter.load(), 1);
    // Loading savedPalette a second time would have overwritten this entry.
    EXPECT_EQ(dacEntry(5), (DacEntry{1, 1, 1}));
}

TEST_F(MessageBox, LinesStandCentredInTheirColours) {
    struct Line {
        std::string text;
        std::uint8_t colour;
    };
    struct Case {
        std::string l1, l2, l3;
        Colour box;
        std::vector<std::pair<int, Line>> expected; // top of the line's cell row
    };
    const Case cases[] = {
        {"Wait for synchro",
         "Esc   - Cancel",
         "Enter - Record",
         Colour::LightGrey,
         {{119, {"Wait for synchro", 15}}, {135, {"Esc   - Cancel", 0}}, {151, {"Enter - Record", 0}}}},
        {"", "Record", "", Colour::LightGrey, {{135, {"Record", 15}}}},
        {"", "Delay", "", Colour::LightGrey, {{135, {"Delay", 15}}}},
        {"", "Error", "Cancelled", Colour::Red, {{135, {"Error", 7}}, {151, {"Cancelled", 7}}}},
    };
    for (const Case& c : cases) {
        messageBox(c.l1, c.l2, c.l3, c.box);
        for (const auto& [top, line] : c.expected) {
            const int left = 319 - static_cast<int>(line.text.size()) * 4;
            EXPECT_EQ(readText(left, top, line.text.size(), line.colour), line.text);
        }
        removeMessageBox();
    }
}

TEST_F(MessageBox, BoxShadowAndFrameAndTheScreenPutBackOnce) {
    const auto before = screenImage();
    messageBox("Wait for synchro", "Esc   - Cancel", "Enter - Record", Colour::LightGrey);
    EXPECT_TRUE(messageBoxSaved());
    EXPECT_EQ(machine::getPixel(219, 104), 7);
    EXPECT_EQ(machine::getPixel(419, 174), 7);
    EXPECT_EQ(machine::getPixel(221, 106), 0); // frame
    EXPECT_EQ(machine::getPixel(417, 172), 0);
    EXPECT_EQ(machine::getPixel(220, 105), 7);
    EXPECT_EQ(machine::getPixel(426, 181), 0); // shadow
    EXPECT_EQ(machine::getPixel(420, 111), 0);
    EXPECT_EQ(machine::getPixel(420, 110), 3); // beside the shadow: untouched
    EXPECT_EQ(machine::getPixel(225, 178), 3);

    // Drawn again over itself, the box keeps the image of the first drawing.
    messageBox("", "Record", "", Colour::LightGrey);
    removeMessageBox();
    EXPECT_FALSE(messageBoxSaved());
    EXPECT_EQ(screenImage(), before);
    removeMessageBox(); // nothing saved: nothing put back
    EXPECT_EQ(screenImage(), before);
}

} // namespace
} // namespace kalvar::test
