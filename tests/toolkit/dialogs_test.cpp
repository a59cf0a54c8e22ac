/*
 * Checks a dialog's whole life: building and sizing, drawing, moving the focus, passing values in
 * and out, and closing with the screen restored. Builder calls run from dialogBegin to dialogEnd;
 * the dialog is then opened, given its values and drawn by the first idle event. Values travel
 * through one cursor that steps from group to group, so puts and gets must follow the order in
 * which the groups were added. Choice groups exchange a bit mask in which bit 0 is the first line.
 * Screen coordinates are inclusive at both ends.
 */
#include <gtest/gtest.h>

#include "scene.h"

namespace kalvar::test {
namespace {

class DialogScene : public ToolkitTest {
protected:
    // Opens the dialog as the dispatcher does and runs the first pass, which draws it.
    void open(Dialog& d) {
        dialogOpen(d);
        scene.dialog = &d;
    }
    // Tests that pass values in call open instead, so that the values are in place before the idle
    // event draws the dialog.
    void openAndDraw(Dialog& d) {
        open(d);
        scene.feed(idle());
    }
    Scene scene;
};

TEST_F(DialogScene, ConfirmationDialogIsSizedToItsContentsAndCentred) {
    auto quit = buildQuitDialog();
    // The size is 216 by 72 around the centre (313, 209): 313 - 108 = 205 and 209 - 36 = 173.
    EXPECT_EQ(quit->x1, 205);
    EXPECT_EQ(quit->y1, 173);
    EXPECT_EQ(quit->x2, 421);
    EXPECT_EQ(quit->y2, 245);
    EXPECT_EQ(quit->focusCount, 2) << "the text group is no focus stop";
    const ItemPanel& text = *quit->groups->first->panel;
    // The widest item sets the width and the lowest one the height, each with 16 pixels added. The
    // text line ends at 200, beyond the 157 of "No", giving 216; "No" ends at 56, below the 36 of
    // the text, giving 72.
    EXPECT_EQ(text.ring.first->x2 - quit->x1, 200);
    EXPECT_EQ(text.y2 - quit->y1, 36);
    const Item& no = *quit->buttons->first->next->item;
    EXPECT_EQ(no.x2 - quit->x1, 157);
    EXPECT_EQ(no.y2 - quit->y1, 56);
    EXPECT_EQ(quit->buttons->first->item->marked, 1) << "the first focus stop starts as default";
    EXPECT_EQ(no.marked, 0);
    // Building leaves no dialog behind as the current one, and the focus waits on the first stop.
    EXPECT_EQ(currentDialog, nullptr);
    EXPECT_EQ(focus, 1);
}

TEST_F(DialogScene, TitledGroupLinesStartNinePixelsLowerThanTheTitle) {
    auto rec = buildRecordDialog();
    EXPECT_EQ(rec->x1, 148);
    EXPECT_EQ(rec->y1, 126);
    EXPECT_EQ(rec->x2, 478);
    EXPECT_EQ(rec->y2, 293);
    EXPECT_EQ(rec->focusCount, 6);
    const ControlGroup& time = *rec->groups->first;
    EXPECT_EQ(time.panel->ring.first->y1 - rec->y1, 28);
    // Focus numbers run through the groups first and then on through the buttons, so with three
    // groups the first button is stop 4.
    EXPECT_EQ(time.order, 1);
    EXPECT_EQ(time.next->order, 2);
    EXPECT_EQ(rec->buttons->first->order, 4);
    EXPECT_EQ(time.panel->ring.first->valueWidth, 4);
    openAndDraw(*rec);
    EXPECT_EQ(readText(rec->x1 + 16, rec->y1 + 16, 4, 15), "Time") << "focused title is white";
    EXPECT_EQ(readText(318, 196, 4, 0), "Show") << "other titles black";
}

TEST_F(DialogScene, DrawingFillsFramesAndCutsTheFrameLineWithTheTitle) {
    auto quit = buildQuitDialog();
    // Taken before the dialog is drawn, for the comparison after it has closed.
    const auto before = grab(quit->x1, quit->y1, quit->x2, quit->y2);
    openAndDraw(*quit);
    EXPECT_EQ(dialogDrawn, 1);
    EXPECT_EQ(uiLevel, kUiDialog);
    // Both corners belong to the dialog, and the pixels one step outside them must stay untouched.
    EXPECT_EQ(pixel(205, 173), 7);
    EXPECT_EQ(pixel(421, 245), 7);
    EXPECT_EQ(pixel(204, 173), kUntouched);
    EXPECT_EQ(pixel(422, 246), kUntouched);
    EXPECT_EQ(pixel(211, 200), 0) << "frame line inset 6";
    EXPECT_EQ(pixel(415, 200), 0);
    EXPECT_EQ(pixel(250, 239), 0);
    EXPECT_EQ(pixel(250, 179), 0) << "top frame line away from the title";
    // " Quit " is 48 pixels wide, centred at x 313: (289, 175), cutting the line at y 179.
    EXPECT_EQ(readText(297, 175, 4, 15), "Quit");
    // Tests both ends of the gap: 289 and 337 = 289 + 48 are grey, while their outer neighbours
    // 288 and 338 still carry the frame line.
    EXPECT_EQ(pixel(289, 179), 7);
    EXPECT_EQ(pixel(337, 179), 7);
    EXPECT_EQ(pixel(288, 179), 0);
    EXPECT_EQ(pixel(338, 179), 0);
    EXPECT_EQ(readText(229, 195, 21, 0), "Do you wish to QUIT ?") << "text line on the grey";
    EXPECT_EQ(countColour(221, 189, 405, 206, 3), 0) << "a text group has no cyan";
    // "Yes" focused: cyan plate, white caption with a black hot letter, shadow 3 pixels off.
    EXPECT_EQ(pixel(255, 213), 3);
    EXPECT_EQ(countColour(259, 217, 266, 224, 15), 0) << "hot letter and its shadow black";
    EXPECT_GT(countColour(259, 217, 266, 224, 0), 0);
    EXPECT_EQ(readText(267, 217, 2, 15), "es");
    EXPECT_EQ(pixel(290, 232), 0);
    // The shadow starts 3 pixels right of the plate, at x 258, so 256 on its bottom row is still
    // plain grey.
    EXPECT_EQ(pixel(256, 232), 7);
    // "No": black caption, white hot letter.
    EXPECT_EQ(readText(342, 217, 1, 15), "N");
    EXPECT_EQ(readText(350, 217, 1, 0), "o");
    EXPECT_EQ(scene.dialogHint, 8);

    // Esc is dealt with completely inside this one call: the dialog closes, the interface level
    // drops back and the saved image is written to the screen and released.
    const Event e = scene.feed(key(kKeyEsc));
    EXPECT_EQ(e.kind, evNothing) << "Esc leaves the event empty";
    EXPECT_EQ(scene.dialog, nullptr);
    EXPECT_EQ(uiLevel, kUiDesktop);
    EXPECT_EQ(dialogDrawn, 0);
    EXPECT_TRUE(quit->savedImage.empty());
    EXPECT_EQ(grab(quit->x1, quit->y1, quit->x2, quit->y2), before) << "the screen comes back exactly";
}

TEST_F(DialogScene, AnEmptyTitleDrawsNoTitlePiece) {
    std::unique_ptr<Dialog> d;
    dialogBegin(kUiDialog, d, 313, 209, "");
    dialogAddButton(16, 16, " Ok ", 0, 1, 0, kCmOK, 23);
    dialogSetFocusCount();
    dialogEnd();
    openAndDraw(*d);
    // Walks the full top frame line from inset to inset, since a title piece of even a few pixels
    // would leave a grey gap in it.
    for (int x = d->x1 + 6; x <= d->x2 - 6; ++x) ASSERT_EQ(pixel(x, d->y1 + 6), 0) << x;
}

TEST_F(DialogScene, TabWalksTheStopsAndWrapsButtonsOnlyDialogsAlternate) {
    auto quit = buildQuitDialog();
    openAndDraw(*quit);
    const Event tab = scene.feed(key(kKeyTab));
    EXPECT_EQ(focus, 2);
    EXPECT_EQ(tab.keyCode, 0) << "Tab's key word is cleared";
    // "No" now has the focus, so its hot letter has changed from white to black and no white pixel
    // may remain in that cell.
    EXPECT_EQ(countColour(342, 217, 349, 224, 15), 0) << "the focus colours follow at the key event";
    EXPECT_EQ(readText(350, 217, 1, 15), "o");
    EXPECT_EQ(readText(267, 217, 2, 0), "es");
    EXPECT_EQ(scene.dialogHint, 24);
    scene.feed(key(kKeyTab));
    EXPECT_EQ(focus, 1);

    auto rec = buildRecordDialog();
    // The close works on a local pointer, so scene.dialog is cleared separately before the next
    // dialog opens.
    Dialog* closing = quit.get();
    dialogClose(closing);
    scene.dialog = nullptr;
    openAndDraw(*rec);
    std::vector<int> seen;
    // Seven Tabs over six stops, starting at 1, show both the wrap from 6 to 1 and the step after
    // it.
    for (int i = 0; i < 7; ++i) {
        scene.feed(key(kKeyTab));
        seen.push_back(focus);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 5, 6, 1, 2}));
}

TEST_F(DialogScene, EnterPostsOkAndLeavesTheDialogOpenAndDrawn) {
    auto rec = buildRecordDialog();
    openAndDraw(*rec);
    const Event e = scene.feed(key(kKeyEnter));
    EXPECT_EQ(e.kind, evCommand);
    EXPECT_EQ(e.command, kCmOK);
    EXPECT_EQ(e.keyCode, 0);
    EXPECT_EQ(scene.dialog, rec.get());
    EXPECT_EQ(dialogDrawn, 1);
    // The value cursor stands at the first group, ready for the caller to read the values in
    // order.
    EXPECT_EQ(rec->groups->cursor, rec->groups->first);
    EXPECT_EQ(uiLevel, kUiDialog);
}

TEST_F(DialogScene, EnterOnAFocusedButtonFiresItAndACancelButtonClosesInTheSameCall) {
    auto quit = buildQuitDialog();
    openAndDraw(*quit);
    EXPECT_EQ(scene.feed(key(kKeyEnter)).command, 67) << "Enter chooses the default \"Yes\"";
    EXPECT_EQ(scene.dialog, quit.get());
    scene.feed(key(kKeyTab));
    const Event no = scene.feed(key(kKeyEnter));
    // "No" carries the cancel command, which the dialog uses up itself, so the caller sees an
    // empty event. "Yes" above posts its command and leaves the dialog open.
    EXPECT_EQ(no.kind, evNothing);
    EXPECT_EQ(scene.dialog, nullptr);
    EXPECT_EQ(uiLevel, kUiDesktop);
    // Both edges count, hence the + 1: 217 * 73 = 15841 pixels must all be back to their untouched
    // state.
    EXPECT_EQ(countColour(quit->x1, quit->y1, quit->x2, quit->y2, kUntouched),
              (quit->x2 - quit->x1 + 1) * (quit->y2 - quit->y1 + 1));
}

TEST_F(DialogScene, ValuesGoInAndComeOutInTheOrderOfTheGroups) {
    auto rec = buildRecordDialog();
    open(*rec);
    dialogPutText("2.50");
    dialogPutText("300");
    dialogPutChoice(1);
    // Mask 5 is 1 + 4, so the first and third check boxes are set and "Pulse" between them stays
    // clear.
    dialogPutChoice(5);
    const ControlGroup& time = *rec->groups->first;
    const ControlGroup& radio = *time.next;
    const ControlGroup& check = *radio.next;
    EXPECT_EQ(time.panel->ring.first->text, "Delay     : 2.50");
    EXPECT_EQ(time.panel->ring.first->next->text, "Scr saver : 300");
    EXPECT_EQ(radio.panel->ring.first->text, "(\x07) Single");
    EXPECT_EQ(radio.panel->ring.first->next->text, "( ) Serial");
    EXPECT_EQ(radio.panel->ring.current, radio.panel->ring.first);
    EXPECT_EQ(check.panel->ring.first->text, "[X] Sin1 & Sin2 ");
    EXPECT_EQ(check.panel->ring.first->next->text, "[ ] Pulse");
    EXPECT_EQ(check.panel->ring.first->next->next->marked, 1);
    EXPECT_EQ(rec->groups->cursor, rec->groups->first) << "after the last group the cursor wraps";

    scene.feed(idle());
    EXPECT_EQ(readText(268, 157, 4, 15), "2.50") << "the focused line shows the value written";
    scene.feed(key(kKeyEnter));
    std::string delay, saver;
    dialogGetText(delay);
    dialogGetText(saver);
    EXPECT_EQ(delay, "2.50");
    EXPECT_EQ(saver, "300");
    EXPECT_EQ(dialogGetChoice(), 1);
    EXPECT_EQ(dialogGetChoice(), 5);
}

TEST_F(DialogScene, PutChoiceOnARadioGroupMakesTheFirstSetItemCurrentOrTheFirstWhenNone) {
    std::unique_ptr<Dialog> d;
    dialogBegin(kUiDialog, d, 313, 209, " Kind ");
    dialogBeginGroup(16, 16, kLayoutColumn, 0, "", kGroupRadio);
    for (const char* t : {"One", "Two", "Three"}) dialogAddChoice(t, 1, 0, 0);
    dialogEndGroup();
    dialogEnd();
    const ItemPanel& p = *d->groups->first->panel;
    open(*d);
    // Mask 4 is bit 2, the third line, which is also reached as the one before the first because
    // the items form a ring. With a single group the cursor wraps back to it after each transfer,
    // so puts and gets can alternate here.
    dialogPutChoice(4);
    EXPECT_EQ(p.ring.current, p.ring.first->prev);
    EXPECT_EQ(p.ring.current->text, "(\x07) Three");
    EXPECT_EQ(p.ring.first->marked, 0);
    dialogPutChoice(0);
    EXPECT_EQ(p.ring.current, p.ring.first);
    EXPECT_EQ(dialogGetChoice(), 0);
    // All sixteen bits are set, but three lines give at most 1 + 2 + 4 = 7 on reading back.
    dialogPutChoice(0xFFFF);
    EXPECT_EQ(dialogGetChoice(), 7) << "only the group's items have bits";
}

TEST_F(DialogScene, ATextLongerThanTheFieldIsCutToItsWidth) {
    auto rec = buildRecordDialog();
    open(*rec);
    dialogPutText("123456789");
    dialogPutText("");
    const ItemPanel& time = *rec->groups->first->panel;
    EXPECT_EQ(time.ring.first->text, "Delay     : 1234");
    EXPECT_EQ(time.ring.first->next->text, "Scr saver : ");
    scene.feed(idle());
    // Starts with other text to show that a read overwrites the string; the second read must
    // likewise replace "1234" with an empty value.
    std::string v = "x";
    dialogGetText(v);
    EXPECT_EQ(v, "1234");
    dialogGetText(v);
    EXPECT_EQ(v, "");
}

TEST_F(DialogScene, TypedValuesAreReadBackAndShownAgainAtTheNextOpening) {
    auto rec = buildRecordDialog();
    open(*rec);
    dialogPutText("1.00");
    dialogPutText("600");
    // The 2 replaces "1.00" as a whole, and the point and the 5 follow it, so the value is "2.5"
    // with nothing left of the old digits.
    scene.feedAll({idle(), key('2'), key('.'), key('5'), key(kKeyEnter)});
    std::string delay;
    dialogGetText(delay);
    EXPECT_EQ(delay, "2.5") << "the value holds only what was typed";
    dialogClose(scene.dialog);
    EXPECT_EQ(uiLevel, kUiDesktop);

    // No values are put in this time: the line keeps its text between openings.
    open(*rec);
    scene.feed(idle());
    EXPECT_EQ(readText(268, 157, 3, 15), "2.5");
    EXPECT_EQ(rec->groups->first->panel->ring.current, rec->groups->first->panel->ring.first);
}

TEST_F(DialogScene, EveryOpeningStartsTheCheckBoxGroupsAtTheirFirstLine) {
    // Two check-box groups, the first one first in the dialog: closing rewinds it, and the
    // next opening's value transfer rewinds the other as it enters it.
    std::unique_ptr<Dialog> d;
    dialogBegin(kUiDialog, d, 313, 209, " Deviations ");
    dialogBeginGroup(16, 16, kLayoutColumn, 0, "Active", kGroupCheck);
    for (const char* t : {"Frequency", "Amplitude", "Phase", "Treshold"}) dialogAddChoice(t, 1, 0, 0);
    dialogEndGroup();
    dialogBeginGroup(160, 16, kLayoutColumn, 0, "", kGroupCheck);
    for (const char* t : {"Sine", "Pulse"}) dialogAddChoice(t, 1, 0, 0);
    dialogEndGroup();
    dialogAddButton(16, 100, " Ok ", 0, 1, 0, kCmOK, 23);
    dialogSetFocusCount();
    dialogEnd();
    const ItemPanel& first = *d->groups->first->panel;
    const ItemPanel& second = *d->groups->first->next->panel;
    // Runs the same steps for both ways of closing, the Esc key and the cancel command.
    for (const Step& close : {key(kKeyEsc), command(kCmCancel)}) {
        open(*d);
        dialogPutChoice(4);
        dialogPutChoice(2);
        // Three Downs reach the fourth line of the first group; Tab and one more Down reach the
        // second line of the other. Mask 4 marked "Phase", so the current "Treshold" is unmarked,
        // whereas "Pulse" is both current and marked.
        scene.feedAll({idle(), key(kKeyDown), key(kKeyDown), key(kKeyDown), key(kKeyTab), key(kKeyDown)});
        ASSERT_EQ(first.ring.current->text, "[ ] Treshold");
        ASSERT_EQ(second.ring.current->text, "[X] Pulse");
        scene.feed(close);
        ASSERT_EQ(scene.dialog, nullptr);
        EXPECT_EQ(first.ring.current, first.ring.first) << "closing rewinds the first group";

        open(*d);
        dialogPutChoice(4);
        dialogPutChoice(2);
        EXPECT_EQ(second.ring.current, second.ring.first) << "the value transfer rewinds every group";
        scene.feed(idle());
        const Item& line = *first.ring.first;
        // The text starts 8 pixels inside the line, and "[ ] F" takes five cells, which leads to
        // the second letter. Lines are 14 pixels apart, so the fourth is 3 * 14 lower.
        EXPECT_EQ(readText(line.x1 + 8 + 5 * 8, line.y1 + 3, 8, 15), "requency") << "the focus look on line 1";
        EXPECT_EQ(readText(line.x1 + 8 + 5 * 8, line.y1 + 3 + 3 * 14, 7, 0), "reshold");
        // The same dialog object is opened again in the next round, so it must be closed here.
        dialogClose(scene.dialog);
    }
}

TEST_F(DialogScene, ACommandCancelClosesAndNothingWithoutADialog) {
    auto quit = buildQuitDialog();
    openAndDraw(*quit);
    const Event e = scene.feed(command(kCmCancel));
    EXPECT_EQ(e.kind, evNothing);
    EXPECT_EQ(scene.dialog, nullptr);
    Dialog* none = nullptr;
    std::uint16_t hint = 77;
    // The event is set directly and the handler called without a scene, to show that with a null
    // dialog both the event and the hint stay as they were.
    currentEvent = {evKeyboard, 0, kKeyEsc, 0, 0};
    dialogHandleEvent(none, hint);
    EXPECT_EQ(currentEvent.keyCode, kKeyEsc);
    EXPECT_EQ(hint, 77);
}

TEST_F(DialogScene, GroupsWithoutLinesTakeKeysAndValuesWithoutHarm) {
    std::unique_ptr<Dialog> d;
    dialogBegin(kUiDialog, d, 313, 209, " Empty ");
    dialogBeginGroup(16, 16, kLayoutColumn, 0, "Nothing", kGroupInput);
    dialogEndGroup();
    dialogBeginGroup(16, 60, kLayoutColumn, 0, "", kGroupRadio);
    dialogEndGroup();
    dialogAddButton(16, 90, " Ok ", 0, 1, 0, kCmOK, 23);
    dialogSetFocusCount();
    dialogEnd();
    open(*d);
    dialogPutText("1");
    dialogPutChoice(3);
    // Typing, cursor, deleting and mouse events all meet groups that have no current line; Enter
    // must still post its command afterwards.
    scene.feedAll({idle(), key('5'), key(kKeyDown), key(kKeyHome), key(kKeyDel), key(kKeySpace), key(kKeyTab), key('x'),
                   down(340, 200), up(340, 200), key(kKeyEnter)});
    EXPECT_EQ(scene.last().command, kCmOK);
    std::string v = "unchanged";
    dialogGetText(v);
    // A group without lines leaves the string alone, unlike a line with an empty value, which
    // empties it.
    EXPECT_EQ(v, "unchanged");
    EXPECT_EQ(dialogGetChoice(), 0);
    dialogClose(scene.dialog);
    EXPECT_EQ(uiLevel, kUiDesktop);
}

} // namespace
} // namespace kalvar::test
