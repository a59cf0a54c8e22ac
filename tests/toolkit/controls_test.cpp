/*
 * Plays key and mouse events into the opened quit and record dialogs and checks how buttons, radio
 * groups, check boxes and input lines answer. Both fixtures build a dialog, open it and feed one
 * idle event, so a test body starts with the dialog drawn. Results are read from screen pixels,
 * from the items' own text and marks, and from shared toolkit variables such as focus, editing and
 * caretPos. Focus stops count from 1 while the group and line helpers count from 0, so focus 2 in
 * the record dialog is group(1).
 */
#include <gtest/gtest.h>

#include <chrono>

#include "scene.h"
#include "platform/timer.h"

namespace kalvar::test {
namespace {

class ButtonScene : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        quit = buildQuitDialog();
        dialogOpen(*quit);
        scene.dialog = quit.get();
        scene.feed(idle());
    }
    // "Yes" spans (255, 213)-(287, 229) with its shadow to (290, 232).
    bool yesRaised() const { return pixel(255, 213) == 3 && pixel(290, 232) == 0 && pixel(288, 214) == 7; }
    // A press moves the plate 3 pixels right and down onto its shadow, so the old corner turns
    // grey and (290, 232) turns cyan. (257, 215) is the last pixel of the uncovered 3 by 3 corner
    // and tells a shift of 3 from a smaller one.
    bool yesPressed() const { return pixel(255, 213) == 7 && pixel(290, 232) == 3 && pixel(257, 215) == 7; }

    // Declared before scene and so destroyed after it, which keeps the raw pointer in scene.dialog
    // from outliving the dialog.
    std::unique_ptr<Dialog> quit;
    Scene scene;
};

TEST_F(ButtonScene, AHotKeyFiresItsButtonWhereverTheFocusIs) {
    // Puts the focus on "No", so the y key has to find "Yes" by its hot letter.
    scene.feed(key(kKeyTab));
    ASSERT_EQ(focus, 2);
    const Event e = scene.feed(key('y'));
    EXPECT_EQ(e.kind, evCommand);
    EXPECT_EQ(e.command, 67);
    EXPECT_TRUE(yesRaised()) << "drawn raised again after the pause";
    EXPECT_EQ(scene.dialog, quit.get());
    EXPECT_EQ(focus, 2) << "a hot key does not move the focus";
}

TEST_F(ButtonScene, ThePressedLookIsHeldFor200MsWhenSoundIsOn) {
    setSoundForTest(true);
    const auto start = std::chrono::steady_clock::now();
    scene.feed(key('Y'));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(scene.last().command, 67);
    // The clock spans the whole feed call, so the hold has to happen inside it; 5 ms of slack
    // leave room for a coarse timer.
    EXPECT_GE(ms.count(), 195);
}

TEST_F(ButtonScene, PressAndReleaseOverTheButtonFireOnlyThere) {
    scene.feed(down(260, 220));
    EXPECT_TRUE(yesPressed());
    EXPECT_EQ(quit->buttons->first->pressed, 1);
    // A further down event stands for the button still held at a new position, here well below the
    // plate.
    scene.feed(down(260, 300));
    EXPECT_TRUE(yesRaised()) << "moving off with the button held raises it";
    scene.feed(up(260, 300));
    EXPECT_TRUE(scene.commands().empty());

    // Two down events and one release give a single command, because the release does the firing.
    scene.feedAll({down(260, 220), down(262, 222), up(262, 222)});
    EXPECT_EQ(scene.commands(), (std::vector<std::uint16_t>{67}));
    EXPECT_TRUE(yesRaised());
    EXPECT_EQ(focus, 1);
}

TEST_F(ButtonScene, AReleaseOverAButtonThatWasNotPressedFiresNothing) {
    scene.feed(up(260, 220));
    EXPECT_TRUE(scene.commands().empty());
}

class RecordScene : public ToolkitTest {
protected:
    // Values go in by group order: two texts for the input lines, then one bit mask per choice
    // group. Mask 2 is bit 1, which marks the second line of both, "Serial" and "Pulse". They are
    // written before the idle event so that the first drawing shows them.
    void SetUp() override {
        ToolkitTest::SetUp();
        rec = buildRecordDialog();
        dialogOpen(*rec);
        dialogPutText("1.00");
        dialogPutText("600");
        dialogPutChoice(2);
        dialogPutChoice(2);
        scene.dialog = rec.get();
        scene.feed(idle());
    }
    // The index is not checked against the end of the list, so n must name an existing group.
    ControlGroup& group(int n) {
        ControlGroup* g = rec->groups->first;
        for (int i = 0; i < n; ++i) g = g->next;
        return *g;
    }
    Item& line(int g, int n) {
        Item* it = group(g).panel->ring.first;
        for (int i = 0; i < n; ++i) it = it->next;
        return *it;
    }
    std::string delay() { return inputLineValue(line(0, 0)); }

    std::unique_ptr<Dialog> rec;
    Scene scene;
};

// The caption starts at x 172 with 8 pixels a character, so the 12 characters of "Delay     : "
// put the value at 172 + 12 * 8 = 268. Hot letters have their own colour, which is why captions
// are read from the second letter on.
TEST_F(RecordScene, TheFirstGroupShowsTheFocusLook) {
    EXPECT_EQ(group(0).panel->shown, 1);
    EXPECT_EQ(pixel(164, 154), 3);
    EXPECT_EQ(readText(172, 157, 1, 4), "D");
    EXPECT_EQ(readText(180, 157, 4, 15), "elay") << "current line white on cyan";
    EXPECT_EQ(readText(180, 171, 8, 0), "cr saver");
    EXPECT_EQ(readText(268, 157, 4, 15), "1.00");
    EXPECT_EQ(pixel(268, 166), 15) << "caret under the first value character";
    EXPECT_EQ(readText(366, 171, 5, 0), "erial") << "other groups without the look";
}

TEST_F(RecordScene, TabIntoARadioGroupDownMovesHighlightAndBulletSpaceChangesNothing) {
    scene.feed(key(kKeyTab));
    EXPECT_EQ(group(1).panel->ring.current, &line(1, 1)) << "the marked line becomes current";
    EXPECT_EQ(readText(366, 171, 5, 15), "erial");
    scene.feed(idle());
    EXPECT_EQ(group(0).panel->shown, 0) << "the old group has lost its look";
    EXPECT_EQ(readText(180, 157, 4, 0), "elay");

    // Down on the second of two lines wraps to the first, and the bullet moves along with the
    // highlight.
    scene.feed(key(kKeyDown));
    EXPECT_EQ(line(1, 0).text, "(\x07) Single");
    EXPECT_EQ(line(1, 1).text, "( ) Serial");
    EXPECT_EQ(readText(366, 157, 5, 15), "ingle");
    EXPECT_EQ(readText(366, 171, 5, 0), "erial");
    EXPECT_GT(countColour(334, 157, 341, 164, 15), 0) << "the bullet in white";
    EXPECT_EQ(countColour(334, 171, 341, 178, 0), 0) << "no bullet on the other line";
    scene.feed(key(kKeySpace));
    EXPECT_EQ(line(1, 0).marked, 1);
    EXPECT_EQ(line(1, 1).marked, 0);
    scene.feed(key(kKeyEnter));
    EXPECT_EQ(scene.last().command, kCmOK);
    std::string ignored;
    // Reading passes the groups in order, so both texts must be taken out before the radio group
    // is reached. Its result 1 is bit 0, "Single".
    dialogGetText(ignored);
    dialogGetText(ignored);
    EXPECT_EQ(dialogGetChoice(), 1);
}

TEST_F(RecordScene, CheckBoxesToggleWithSpaceAndWithHotKeys) {
    scene.feedAll({key(kKeyTab), key(kKeyTab)});
    ASSERT_EQ(focus, 3);
    scene.feed(key(kKeySpace));
    EXPECT_EQ(line(2, 0).text, "[X] Sin1 & Sin2 ");
    EXPECT_EQ(readText(334, 211, 1, 15), "X");
    scene.feed(key(kKeySpace));
    EXPECT_EQ(line(2, 0).text, "[ ] Sin1 & Sin2 ");
    // "Pulse" was marked by the fixture, so its hot key makes the line current and clears the mark
    // in one step.
    scene.feed(key('p'));
    EXPECT_EQ(group(2).panel->ring.current, &line(2, 1));
    EXPECT_EQ(line(2, 1).text, "[ ] Pulse");
    scene.feed(key('1'));
    EXPECT_EQ(group(2).panel->ring.current, &line(2, 0));
    EXPECT_EQ(line(2, 0).marked, 1);
    scene.feed(key(kKeyEnter));
    std::string ignored;
    dialogGetText(ignored);
    dialogGetText(ignored);
    EXPECT_EQ(dialogGetChoice(), 2);
    EXPECT_EQ(dialogGetChoice(), 1);
}

TEST_F(RecordScene, TheFirstTypedCharacterReplacesTheValue) {
    scene.feed(key('2'));
    EXPECT_EQ(line(0, 0).text, "Delay     : 2");
    EXPECT_EQ(editing, 1);
    EXPECT_EQ(caretPos, 2);
    EXPECT_EQ(readText(268, 157, 1, 15), "2");
    // The area ends at y 165, one row above the caret, whose white pixels would otherwise be
    // counted.
    EXPECT_EQ(countColour(276, 157, 300, 165, 15), 0) << "the old characters are cleared";
    scene.feed(key('5'));
    EXPECT_EQ(delay(), "25");
}

TEST_F(RecordScene, EditorCasesOnAFullField) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> keys;
        const char* value;
        // Counts from 1, so 5 is the place behind the last character of a four-character value.
        int caret;
    };
    // In the second case three Rights bring the caret to 4, Del leaves "1.0", and the 5 goes in at
    // the end, giving "1.05" with the caret at 5. An editing key pressed first also ends the state
    // in which a typed character replaces the whole value.
    const Case cases[] = {
        {"Right then 5: the field is full", {kKeyRight, '5'}, "1.00", 2},
        {"Right x3, Del, 5", {kKeyRight, kKeyRight, kKeyRight, kKeyDel, '5'}, "1.05", 5},
        {"Right, Backspace, 3", {kKeyRight, kKeyBackspace, '3'}, "3.00", 2},
        {"Backspace at the start", {kKeyBackspace}, "1.00", 1},
        {"Left then 7 inserts at the caret", {kKeyDel, kKeyLeft, '7'}, "7.00", 2},
        {"Del past the end", {kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeyDel}, "1.00", 5},
        {"refused letters", {kKeyDel, 'g', 'k', 'x', 'z', 'G', 'Q', 'Z', kKeySpace}, ".00", 1},
        {"accepted marks", {kKeyRight, kKeyBackspace, '-', kKeyDel, '_'}, "-_00", 3},
        {"hex digits", {kKeyDel, kKeyDel, kKeyDel, kKeyDel, 'b', 'F', 'c'}, "bFc", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores text, screen, caret and editing state, so no case depends on the one before it.
        // The text is assigned directly and therefore has to be redrawn here.
        Item& delayLine = line(0, 0);
        delayLine.text = "Delay     : 1.00";
        itemDraw(delayLine, groupScheme.highlighted);
        caretPos = 1;
        editing = 0;
        for (std::uint8_t k : c.keys) scene.feed(key(k));
        EXPECT_EQ(delay(), c.value);
        EXPECT_EQ(caretPos, c.caret);
        EXPECT_EQ(group(0).panel->ring.current, &line(0, 0));
        EXPECT_EQ(readText(268, 157, std::string(c.value).size(), 15), c.value) << "the field on screen";
    }
}

TEST_F(RecordScene, TheCaretFollowsTheEdits) {
    scene.feedAll({key(kKeyRight), key(kKeyRight), key(kKeyRight), key(kKeyDel), key('5')});
    // Caret position 5 lies four cells past the start of the value. The cell before it, x 292 to
    // 299, must have its caret row back in cyan.
    EXPECT_EQ(caretX, 268 + 4 * 8);
    EXPECT_EQ(pixel(300, 166), 15);
    EXPECT_EQ(pixel(304, 166), 15);
    EXPECT_EQ(pixel(300, 167), 15) << "the tick";
    EXPECT_EQ(pixel(295, 166), 3) << "the old caret is erased";
    EXPECT_EQ(pixel(270, 166), 3);
}

TEST_F(RecordScene, AHotKeyThatIsAlsoAnInputCharacterMovesAndReplaces) {
    scene.feed(key(kKeyDown));
    EXPECT_EQ(group(0).panel->ring.current, &line(0, 1));
    scene.feed(key('d'));
    EXPECT_EQ(group(0).panel->ring.current, &line(0, 0));
    EXPECT_EQ(line(0, 0).text, "Delay     : d");
    EXPECT_EQ(line(0, 1).text, "Scr saver : 600");
}

TEST_F(RecordScene, AButtonHotKeyIsNotTypedIntoTheFocusedLine) {
    scene.feed(key(kKeyRight));
    // Deleting the point leaves "100", one short of the field width, so a full field cannot be
    // what keeps the a out.
    scene.feed(key(kKeyDel));
    const Event e = scene.feed(key('a')); // the hot key of "Wait", also a hex digit
    EXPECT_EQ(e.command, 82);
    EXPECT_EQ(delay(), "100");
}

// A file-name line takes letters as well (so ".wav" can be typed); a button's hot key still
// fires the button rather than being typed.
TEST_F(RecordScene, AFileNameLineTakesLettersButNotAButtonsHotKey) {
    line(0, 0).nameValue = 1;
    scene.feedAll({key('w'), key('V'), key('.'), key('z')});
    EXPECT_EQ(delay(), "wV.z");
    scene.feedAll({key(kKeyBackspace), key(kKeyBackspace)});
    const Event e = scene.feed(key('a')); // the hot key of "Wait"
    EXPECT_EQ(e.command, 82);
    EXPECT_EQ(delay(), "wV");
    line(0, 0).nameValue = 0;
    // Ends the typing state, so the 5 replaces "wV" instead of following it.
    editing = 0;
    scene.feedAll({key('5'), key('w')});
    EXPECT_EQ(delay(), "5") << "a number line refuses letters beyond the hex digits";
}

TEST_F(RecordScene, AClickAboveAGroupsLinesGivesItTheFocusAndIsConsumed) {
    const Event e = scene.feed(down(330, 140));
    EXPECT_EQ(e.kind, evNothing);
    EXPECT_EQ(focus, 2);
    EXPECT_EQ(group(1).panel->shown, 1);
    EXPECT_EQ(readText(366, 171, 5, 15), "erial");
    scene.feed(up(330, 140));
    EXPECT_EQ(group(0).panel->shown, 0);

    scene.feed(down(200, 172)); // "Scr saver"
    EXPECT_EQ(focus, 1);
    scene.feed(down(200, 172));
    EXPECT_EQ(group(0).panel->ring.current, &line(0, 1)) << "the next poll picks the line";
    scene.feed(key('7'));
    EXPECT_EQ(line(0, 1).text, "Scr saver : 7");
}

TEST_F(RecordScene, TabResetsTheEditorSoTheNextCharacterReplacesAgain) {
    scene.feedAll({key('3'), key('3')});
    EXPECT_EQ(delay(), "33");
    // Six Tabs go once round the six focus stops and back to the input group.
    for (int i = 0; i < 6; ++i) scene.feed(key(kKeyTab));
    ASSERT_EQ(focus, 1);
    scene.feed(key('4'));
    EXPECT_EQ(delay(), "4");
}

} // namespace
} // namespace kalvar::test
