// The shell driven by the mouse alone, through the machine's mouse driver: every pass polls it
// with getEvent as the main loop does, so held buttons, releases and the cursor go the real way.
#include <gtest/gtest.h>

#include "machine/mouse.h"
#include "shell/commands.h"
#include "shell/dialogs.h"
#include "shell/dispatch.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "toolkit/menus.h"

namespace kalvar::test {
namespace {

class MouseRoad : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        pass(); // the desktop status line with the start-up hint
        initMouse(319, 440, 0, 7, 632, 472);
        ASSERT_TRUE(mousePresent);
    }
    void TearDown() override {
        machine::mouseInject(319, 440, 0);
        std::uint16_t buttons = 0;
        std::int16_t x = 0, y = 0;
        machine::mouseGetState(buttons, x, y); // forget the last press
        mousePresent = false;
        ShellTest::TearDown();
    }
    // Moves the mouse with the left button held (or released), then one pass of the main loop
    // on what getEvent polls.
    void at(std::int16_t x, std::int16_t y, bool held) {
        machine::mouseInject(x, y, held ? 1 : 0);
        polled();
    }
    // A pass on the command the last one left pending (getEvent would wait for input else).
    void pendingPass() {
        ASSERT_EQ(currentEvent.kind, evCommand) << "no command pending";
        polled();
    }
    // One pass on what getEvent brings: a mouse event, or the command still pending.
    void polled() {
        getEvent(currentEvent);
        layersAndDispatch();
    }
};

TEST_F(MouseRoad, ClicksOpenTheMenuChooseQuitAnswerNoAndCloseTheBar) {
    const auto before = grab(0, 0, 639, 479);
    // "F2 Menu" spans x 80..152 of the status line at y 465.
    at(100, 470, true);
    EXPECT_EQ(pixel(84, 466), 2) << "held on the item: black on green";
    at(100, 470, false);
    EXPECT_EQ(pixel(84, 466), 7) << "released over it: drawn normal again";
    ASSERT_EQ(currentEvent.command, cmMenu);
    pendingPass(); // the menu takes the command on the next pass
    ASSERT_EQ(menuActive, 1);
    EXPECT_EQ(uiLevel, kUiMenu);
    EXPECT_EQ(readText(16, 3, 6, 0), "\x7fignal") << "the bar covers the title line";

    // "Quit" is the bar's last item, x 240..288.
    at(250, 5, true);
    EXPECT_EQ(mainMenu->root->panel->ring.current->text, "Quit");
    EXPECT_EQ(hintTextForLevel(kUiMenu), "Break program and return to DOS");
    at(250, 5, false);
    ASSERT_NE(openDialogRef, nullptr);
    EXPECT_EQ(openDialogSpec()->title, " Quit ");
    pendingPass(); // drawn on the first event after opening

    // "No" at (338, 213)-(362, 229): press, slide off and back, release over it.
    at(345, 220, true);
    EXPECT_EQ(pixel(338, 213), 7) << "drawn pressed";
    at(345, 260, true);
    EXPECT_EQ(pixel(338, 213), 3) << "raised again off the button";
    at(345, 220, true);
    at(345, 220, false);
    EXPECT_EQ(openDialogRef, nullptr);
    EXPECT_EQ(uiLevel, kUiMenu) << "the menu resumes";
    for (std::uint16_t c : dispatched) EXPECT_NE(c, cmExit);

    // A press outside the bar closes it, and the title line is back.
    at(400, 300, true);
    EXPECT_EQ(menuActive, 0);
    EXPECT_EQ(uiLevel, kUiDesktop);
    at(400, 300, false); // the desktop's hint comes back on the status line
    EXPECT_EQ(grab(0, 0, 639, 479), before);
}

} // namespace
} // namespace kalvar::test
