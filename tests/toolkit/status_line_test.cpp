/*
 * Checks the status line at the bottom of the screen: its layout, the commands its keys and mouse
 * releases post, and when the hint beside the items is written again. Two lines are built, and the
 * scene points to the one in use; the handler compares it with shownStatusLine and the hint text
 * with shownHint to decide what to redraw. A press highlights an item, and the release over an
 * item posts its command.
 */
#include <gtest/gtest.h>

#include "scene.h"

namespace kalvar::test {
namespace {

constexpr std::uint16_t cmMenu = 1, cmHelp = 3, cmQuitDialog = 43;

class StatusScene : public ToolkitTest {
protected:
    // statusLineAddItem names no line and adds to the one begun last, so the items of desktop must
    // be complete before shortLine is begun. The numbers 2 and 5 are the lengths of the key labels
    // "F1" and "Alt+X", which are drawn in red.
    void SetUp() override {
        ToolkitTest::SetUp();
        desktop = statusLineBegin();
        statusLineAddItem("F1 Help", 2, 1, kKeyF1, cmHelp, 0);
        statusLineAddItem("F2 Menu", 2, 1, kKeyF2, cmMenu, 0);
        statusLineAddItem("Alt+X Quit", 5, 1, kKeyAltX, cmQuitDialog, 0);
        shortLine = statusLineBegin();
        statusLineAddItem("F1 Help", 2, 1, kKeyF1, cmHelp, 0);
        statusLineInvalidate();
        scene.statusLine = desktop.get();
        scene.hintText = "Ready";
    }

    std::unique_ptr<StatusLine> desktop, shortLine;
    Scene scene;
};

TEST_F(StatusScene, DesktopLineSpansAndHintPlace) {
    scene.feed(idle());
    EXPECT_EQ(shownStatusLine, desktop.get());
    struct Span {
        const char* text;
        int x1, x2;
    };
    // An item is as wide as its caption plus 16: 7 * 8 + 16 = 72 for the first two and 10 * 8 + 16
    // = 96 for "Alt+X Quit". The hint area takes over one pixel after the last item, at 249.
    const Span spans[] = {{"F1 Help", 8, 80}, {"F2 Menu", 80, 152}, {"Alt+X Quit", 152, 248}};
    const Item* it = desktop->panel->ring.first;
    for (const Span& s : spans) {
        EXPECT_EQ(it->text, s.text);
        EXPECT_EQ(it->x1, s.x1) << s.text;
        EXPECT_EQ(it->x2, s.x2) << s.text;
        EXPECT_EQ(it->y1, 465);
        it = it->next;
    }
    EXPECT_EQ(desktop->panel->x2, 639);
    const HintArea hint = statusHintArea(*desktop);
    EXPECT_EQ(hint.x1, 249);
    EXPECT_EQ(hint.x2, 639);

    // Light grey over the whole width, black captions with red key labels, the hint after a
    // black separator at x 249, its text at (257, 468).
    EXPECT_EQ(pixel(0, 465), 7);
    EXPECT_EQ(pixel(639, 479), 7);
    EXPECT_EQ(pixel(0, 464), kUntouched);
    EXPECT_EQ(readText(16, 468, 2, 4), "F1");
    EXPECT_EQ(readText(40, 468, 4, 0), "Help");
    EXPECT_EQ(readText(160, 468, 5, 4), "Alt+X");
    EXPECT_EQ(readText(208, 468, 4, 0), "Quit");
    for (int y = 465; y <= 479; ++y) EXPECT_EQ(pixel(249, y), 0) << y;
    EXPECT_EQ(pixel(248, 470), 7);
    EXPECT_EQ(readText(257, 468, 5, 0), "Ready");
    EXPECT_EQ(shownHint, "Ready");
}

TEST_F(StatusScene, ShortLineHasItsHintAreaAfterF1AndTakesNoF2) {
    scene.statusLine = shortLine.get();
    scene.feed(idle());
    // With a single item ending at x 80, the hint area starts at 81 and its text 8 pixels further,
    // at 89.
    EXPECT_EQ(statusHintArea(*shortLine).x1, 81);
    EXPECT_EQ(readText(89, 468, 5, 0), "Ready");
    EXPECT_EQ(pixel(81, 470), 0);
    // These keys belong to the other line. A line answers for its own items alone, so the events
    // pass through unchanged.
    for (std::uint8_t k : {kKeyF2, kKeyAltX}) {
        const Event e = scene.feed(key(k));
        EXPECT_EQ(e.kind, evKeyboard) << int(k);
    }
    const Event help = scene.feed(key(kKeyF1));
    EXPECT_EQ(help.kind, evCommand);
    EXPECT_EQ(help.command, cmHelp);
    EXPECT_EQ(help.keyCode, kKeyF1) << "the key word stays in place";
}

TEST_F(StatusScene, KeysPostTheirCommands) {
    // The last two keys belong to no item, so five passes yield three commands.
    scene.feedAll({key(kKeyF1), key(kKeyF2), key(kKeyAltX), key('x'), key(kKeyF1 + 1 + 1)});
    EXPECT_EQ(scene.commands(), (std::vector<std::uint16_t>{cmHelp, cmMenu, cmQuitDialog}));
}

TEST_F(StatusScene, PressHighlightsReleaseOverTheItemPostsAndRestores) {
    scene.feed(down(100, 470));
    // Sampled at 81 because column 80 is shared with the item to the left.
    EXPECT_EQ(pixel(81, 466), 2) << "F2 Menu black on green";
    EXPECT_EQ(readText(112, 468, 4, 0), "Menu");
    EXPECT_EQ(statusHighlighted, 1);
    const Event e = scene.feed(up(100, 470));
    EXPECT_EQ(e.kind, evCommand);
    EXPECT_EQ(e.command, cmMenu);
    EXPECT_EQ(pixel(81, 466), 7);
    EXPECT_EQ(statusHighlighted, 0);
}

TEST_F(StatusScene, PressOnF1SlideToF2ReleaseThere) {
    // x 20 and x 60 are both on F1, x 100 is on F2. The highlight follows the held button, and the
    // command comes from the item under the release, not from the one first pressed.
    scene.feedAll({down(20, 470), down(60, 470), down(100, 470)});
    EXPECT_EQ(pixel(9, 466), 7) << "F1 back to normal";
    EXPECT_EQ(pixel(81, 466), 2);
    scene.feed(up(100, 470));
    EXPECT_EQ(scene.commands(), (std::vector<std::uint16_t>{cmMenu}));
}

TEST_F(StatusScene, ReleaseOverTheHintAreaRestoresAndPostsNothing) {
    scene.feedAll({down(100, 470), up(400, 470)});
    EXPECT_TRUE(scene.commands().empty());
    EXPECT_EQ(pixel(81, 466), 7);
    EXPECT_EQ(statusHighlighted, 0);
    // First a click that starts in the hint area, then one well above the line, whose top row is
    // 465.
    scene.feedAll({down(400, 470), up(400, 470), down(100, 300), up(100, 300)});
    EXPECT_TRUE(scene.commands().empty()) << "clicks beside the items do nothing";
}

TEST_F(StatusScene, AnUnchangedHintIsNotWrittenAgainAChangedOneIs) {
    scene.feed(idle());
    // Paints over part of the hint area as a probe: the colour survives the next pass if nothing
    // is written, and vanishes when the hint changes.
    fillArea(300, 465, 639, 479, 1, Colour{kUntouched});
    scene.feed(idle());
    EXPECT_EQ(pixel(400, 470), kUntouched);
    scene.hintText = "Program options";
    scene.feed(idle());
    EXPECT_EQ(readText(257, 468, 15, 0), "Program options");
    // The 15 characters end at x 376, so this pixel shows that the rest of the area is cleared
    // along with the text.
    EXPECT_EQ(pixel(400, 470), 7);
    scene.hintText = "";
    scene.feed(idle());
    // Columns 249 to 639 are 391 and rows 465 to 479 are 15, and each of these pixels must be
    // plain grey.
    EXPECT_EQ(countColour(249, 465, 639, 479, 7), 391 * 15) << "an empty hint: no separator, no text";
}

TEST_F(StatusScene, SwitchingLinesRedrawsAndShowsTheHintAgain) {
    scene.feed(idle());
    scene.statusLine = shortLine.get();
    scene.feed(idle());
    EXPECT_EQ(shownStatusLine, shortLine.get());
    // The hint text itself is the same as before; it has to be written again because the new line
    // was painted over it and its place moved from 257 to 89.
    EXPECT_EQ(readText(89, 468, 5, 0), "Ready") << "the redraw covered the old hint";
    EXPECT_EQ(countColour(257, 465, 639, 479, 0), 0) << "the old hint is gone";
}

TEST_F(StatusScene, AHintLongerThanTheAreaIsCutAtTheScreenEdge) {
    scene.hintText = std::string(255, 'W');
    scene.feed(idle());
    // From x 257 there are 383 pixels left, room for 47 whole cells of 8; the remaining characters
    // must not run past the right edge.
    EXPECT_EQ(readText(257, 468, 47, 0), std::string(47, 'W'));
    EXPECT_EQ(pixel(0, 464), kUntouched) << "nothing wrapped into other rows";
    EXPECT_EQ(countColour(0, 0, 639, 464, kUntouched), 640 * 465);
}

} // namespace
} // namespace kalvar::test
