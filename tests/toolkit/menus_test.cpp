/*
 * Drives a menu bar with two nested pull-downs by keys, mouse and commands, and checks the
 * drawing, the chosen commands and the way back to the desktop. The menu ignores input until its
 * activate command arrives; from then on events go to the innermost open level. levelStack holds
 * one entry for the bar and one more for each open pull-down, and closing one restores the screen
 * beneath it. Choosing an item leaves its command in the event for the caller. Current items
 * outlive both closing and deactivation.
 */
#include <gtest/gtest.h>

#include "scene.h"

namespace kalvar::test {
namespace {

// Handed to menuBegin as the command that wakes the menu; the tests feed it to activate the bar.
constexpr std::uint16_t cmMenu = 1;

// A menu in the application's shape:
//   bar: "Signal" (pull-down), "Options" (42), "Quit" (43)
//   Signal: "Parameters" (27), "Simulation" (pull-down), "Record" (37)
//   Simulation: "full Answer" (30), "Single kombination" (33)
class MenuScene : public ToolkitTest {
protected:
    // A level begun right after an item becomes that item's pull-down, so the order of these calls
    // is the shape of the menu. The two inner levels end with menuEndLevel and the bar with
    // menuEnd. The number after the text picks the hot letter, counted from 1: 6 in "full Answer"
    // is the A. The last two numbers are the command and the hint, and items that open a pull-down
    // have command 0.
    void SetUp() override {
        ToolkitTest::SetUp();
        menu = menuBegin(kUiMenu, 0, 0, kMenuStyleRemoveBar, cmMenu);
        menuBeginLevel(kLayoutRow, 0, 0);
        menuAddItem("Signal", 1, 1, 0, 30);
        menuBeginLevel(kLayoutColumn, 1, 1);
        menuAddItem("Parameters", 1, 1, 27, 0);
        menuAddItem("Simulation", 1, 1, 0, 0);
        menuBeginLevel(kLayoutColumn, 1, 2);
        menuAddItem("full Answer", 6, 1, 30, 0);
        menuAddItem("Single kombination", 1, 1, 33, 0);
        menuEndLevel();
        menuAddItem("Record", 1, 1, 37, 0);
        menuEndLevel();
        menuAddItem("Options", 1, 1, 42, 40);
        menuAddItem("Quit", 1, 1, 43, 8);
        menuEnd();
        scene.menu = menu.get();
    }

    // Looks at the bar even while a pull-down is open, whereas currentItem follows the innermost
    // open level.
    const std::string& barItem() const { return menu->root->panel->ring.current->text; }
    const std::string& currentItem() const { return menu->current->panel->ring.current->text; }
    bool atRoot() const { return menu->current == menu->root; }

    std::unique_ptr<Menu> menu;
    Scene scene;
};

TEST_F(MenuScene, BuildingLeavesOneRootEntryAndTheFirstItemsCurrent) {
    EXPECT_EQ(menu->levelStack.size(), 1u);
    EXPECT_TRUE(atRoot());
    EXPECT_EQ(barItem(), "Signal");
    const Item* signal = menu->root->panel->ring.first;
    ASSERT_NE(signal->submenu, nullptr);
    EXPECT_EQ(signal->submenu->panel->ring.current->text, "Parameters");
    // The number of levels that a choice made here closes: 1 from "Signal", 2 from "Simulation",
    // which leads back to the bar in both cases.
    EXPECT_EQ(signal->submenu->closeCount, 1);
    EXPECT_EQ(signal->submenu->panel->ring.first->next->submenu->closeCount, 2);
    EXPECT_EQ(signal->next->submenu, nullptr);
    EXPECT_EQ(menuActive, 0);
}

TEST_F(MenuScene, ActivationDrawsTheBarWithItsCurrentItemAndPushesTheMenuLevel) {
    scene.feed(idle());
    // The range is inclusive, so rows 0 to 20 make 21 rows of 640 pixels.
    EXPECT_EQ(countColour(0, 0, 639, 20, kUntouched), 640 * 21) << "nothing drawn before";
    scene.feed(key('s'));
    EXPECT_EQ(menuActive, 0) << "an inactive menu takes no keys";
    EXPECT_EQ(scene.last().keyCode, 's');

    const Event e = scene.feed(command(cmMenu));
    EXPECT_EQ(e.kind, evNothing) << "the activate command is consumed";
    EXPECT_EQ(menuActive, 1);
    EXPECT_EQ(uiLevel, kUiMenu);
    EXPECT_EQ(scene.menuHint, 30);
    // Bar at (0,0): "Signal" 8..72 highlighted black on green, "Options" 72..144 normal.
    EXPECT_EQ(pixel(0, 0), 7);
    EXPECT_EQ(pixel(8, 0), 2);
    EXPECT_EQ(pixel(72, 15), 2);
    EXPECT_EQ(pixel(73, 0), 7);
    EXPECT_EQ(readText(24, 3, 5, 0), "ignal");
    EXPECT_EQ(readText(16, 3, 1, 4), "S");
    EXPECT_EQ(readText(88, 3, 6, 0), "ptions");
    EXPECT_EQ(readText(80, 3, 1, 4), "O");
    // An item is its text plus 8 pixels on either side. "Quit" therefore covers 144 to 192, and 8
    // more pixels end the bar at 200.
    EXPECT_EQ(pixel(200, 15), 7) << "the bar ends 8 pixels after its last item";
    EXPECT_EQ(pixel(201, 0), kUntouched);
    EXPECT_EQ(pixel(0, 16), kUntouched);

    // A second activate command is not swallowed, so the caller can tell that the menu was already
    // active.
    const Event again = scene.feed(command(cmMenu));
    EXPECT_EQ(again.kind, evCommand) << "while active the activate command reaches the dispatcher";
    EXPECT_EQ(again.command, cmMenu);
}

TEST_F(MenuScene, BarMovesLeftAndRightWrappingPullDownsMoveUpAndDown) {
    scene.feed(command(cmMenu));
    scene.feed(key(kKeyRight));
    EXPECT_EQ(barItem(), "Options");
    EXPECT_EQ(scene.menuHint, 40);
    // Column 72 is shared: it was green as the right edge of "Signal" and must be green again as
    // the left edge of "Options", although the old item has been redrawn in between.
    EXPECT_EQ(pixel(72, 0), 2);
    EXPECT_EQ(pixel(8, 0), 7) << "the old item drawn normal again";
    scene.feedAll({key(kKeyRight), key(kKeyRight)});
    EXPECT_EQ(barItem(), "Signal");
    scene.feed(key(kKeyLeft));
    EXPECT_EQ(barItem(), "Quit");
    // Up and Down have no effect on the bar itself.
    scene.feedAll({key(kKeyUp), key(kKeyDown)});
    EXPECT_EQ(barItem(), "Quit");
    EXPECT_TRUE(atRoot());

    scene.feedAll({key(kKeyRight), key(kKeyEnter)});
    ASSERT_FALSE(atRoot());
    EXPECT_EQ(currentItem(), "Parameters");
    scene.feed(key(kKeyDown));
    EXPECT_EQ(currentItem(), "Simulation");
    // The first Up returns to "Parameters" and the second wraps to the last line, "Record".
    scene.feedAll({key(kKeyUp), key(kKeyUp)});
    EXPECT_EQ(currentItem(), "Record");
    scene.feedAll({key(kKeyLeft), key(kKeyRight)});
    EXPECT_EQ(currentItem(), "Record") << "Left and Right do not switch pull-downs";
    EXPECT_EQ(barItem(), "Signal");
}

TEST_F(MenuScene, EnterOpensAPullDownBelowItsItemAndEscClosesItRestoringTheScreen) {
    scene.feed(command(cmMenu));
    // Taken with the bar drawn but no pull-down open, so it is what Esc has to bring back.
    const auto under = grab(0, 16, 200, 100);
    scene.feed(key(kKeyEnter));
    ASSERT_FALSE(atRoot());
    const ItemPanel& p = *menu->current->panel;
    EXPECT_EQ(p.x - p.margin, 8) << "left-aligned with the bar item";
    EXPECT_EQ(p.y - p.margin, 16) << "one pixel below it";
    EXPECT_EQ(p.ring.first->y1, 22);
    EXPECT_EQ(menu->levelStack.size(), 2u);
    EXPECT_EQ(pixel(8, 16), 7);
    EXPECT_EQ(pixel(10, 18), 0) << "dark frame line";
    EXPECT_EQ(pixel(11, 22), 2) << "first item highlighted";
    // Line text starts 8 pixels inside the item, which begins at x 11; the hot letter sits at 19
    // and the rest at 27. The next line is 14 pixels lower, at 39.
    EXPECT_EQ(readText(27, 25, 9, 0), "arameters");
    EXPECT_EQ(readText(27, 39, 9, 0), "imulation");
    EXPECT_EQ(pixel(11, 37), 7);

    const Event e = scene.feed(key(kKeyEsc));
    EXPECT_EQ(e.kind, evNothing);
    EXPECT_TRUE(atRoot());
    EXPECT_EQ(grab(0, 16, 200, 100), under) << "the screen under the pull-down is back";
    EXPECT_TRUE(menu->root->panel->ring.first->submenu->savedImage.empty());
    EXPECT_EQ(menuActive, 1);

    // The first Esc closed the pull-down and kept the bar; this one finds no pull-down and ends
    // the menu.
    scene.feed(key(kKeyEsc));
    EXPECT_EQ(menuActive, 0);
    EXPECT_EQ(uiLevel, kUiDesktop);
    EXPECT_EQ(countColour(0, 0, 639, 100, kUntouched), 640 * 101) << "style 1 removes the bar";
}

TEST_F(MenuScene, ChoosingInASecondLevelPullDownClosesBothAndLeavesTheBarActive) {
    scene.feed(command(cmMenu));
    const auto under = grab(0, 16, 300, 150);
    const Event e1 = scene.feed(key(kKeyEnter));
    EXPECT_EQ(e1.kind, evNothing);
    scene.feedAll({key(kKeyDown), key(kKeyEnter)});
    // One entry each for the bar, "Signal" and "Simulation".
    ASSERT_EQ(menu->levelStack.size(), 3u);
    const ItemPanel& sim = *menu->current->panel;
    EXPECT_EQ(sim.x - sim.margin, 11);
    EXPECT_EQ(sim.y - sim.margin, 51);
    const Event chosen = scene.feed(key(kKeyEnter));
    EXPECT_EQ(chosen.kind, evCommand);
    // This 30 is the command of "full Answer". The hint checked below is also 30 but belongs to
    // "Signal", the bar item that is current again.
    EXPECT_EQ(chosen.command, 30);
    EXPECT_TRUE(atRoot());
    EXPECT_EQ(menu->levelStack.size(), 1u);
    EXPECT_EQ(menuActive, 1);
    EXPECT_EQ(uiLevel, kUiMenu);
    EXPECT_EQ(scene.menuHint, 30) << "the hint of the bar item after the close";
    EXPECT_EQ(grab(0, 16, 300, 150), under);

    // Pull-down levels remember their current items.
    scene.feed(key(kKeyEnter));
    EXPECT_EQ(currentItem(), "Simulation");
}

TEST_F(MenuScene, HotKeysChooseAndUnknownKeysAreLeftForTheNextHandler) {
    scene.feed(command(cmMenu));
    // The key chooses "Quit" straight from "Signal", without moving there first, and the bar
    // highlight follows to x 144.
    const Event quit = scene.feed(key('q'));
    EXPECT_EQ(quit.kind, evCommand);
    EXPECT_EQ(quit.command, 43);
    EXPECT_EQ(barItem(), "Quit");
    EXPECT_EQ(pixel(144, 0), 2);
    EXPECT_EQ(menuActive, 1) << "a bar command item keeps the menu active";

    const Event x = scene.feed(key('x'));
    EXPECT_EQ(x.kind, evKeyboard);
    EXPECT_EQ(x.keyCode, 'x');

    // The same letter acts on a different level each time, because hot keys are looked up in the
    // level that is open at that moment.
    scene.feedAll({key('s'), key('s'), key('a')});
    EXPECT_EQ(scene.last().command, 30) << "s opens Signal, s Simulation, a full Answer";
    EXPECT_TRUE(atRoot());
}

TEST_F(MenuScene, HoldingTheMouseOutsideClosesOneLevelPerPoll) {
    scene.feed(command(cmMenu));
    scene.feedAll({key(kKeyEnter), key(kKeyDown), key(kKeyEnter)});
    ASSERT_EQ(menu->levelStack.size(), 3u);
    // Four equal events give four different results: "Simulation" closes, "Signal" closes, the
    // menu ends, and the last press is left for others.
    scene.feed(down(400, 300));
    EXPECT_EQ(menu->levelStack.size(), 2u);
    EXPECT_EQ(currentItem(), "Simulation");
    scene.feed(down(400, 300));
    EXPECT_TRUE(atRoot());
    EXPECT_EQ(menuActive, 1);
    scene.feed(down(400, 300));
    EXPECT_EQ(menuActive, 0);
    EXPECT_EQ(uiLevel, kUiDesktop);
    const Event e = scene.feed(down(400, 300));
    EXPECT_EQ(e.kind, evMouseDown) << "an inactive menu leaves clicks alone";
    EXPECT_EQ(countColour(0, 0, 639, 200, kUntouched), 640 * 201);
}

TEST_F(MenuScene, PressingOnTheBarClosesThePullDownThenMovesThenReleaseChooses) {
    scene.feed(command(cmMenu));
    scene.feed(key(kKeyEnter));
    ASSERT_FALSE(atRoot());
    // While the pull-down is open this press just closes it, and the bar stays on "Signal". The
    // same press polled again moves the bar to "Options", and the release then chooses it.
    scene.feed(down(100, 5)); // over "Options"
    EXPECT_TRUE(atRoot());
    EXPECT_EQ(barItem(), "Signal");
    scene.feed(down(100, 5));
    EXPECT_EQ(barItem(), "Options");
    EXPECT_EQ(scene.menuHint, 40);
    const Event e = scene.feed(up(100, 5));
    EXPECT_EQ(e.kind, evCommand);
    EXPECT_EQ(e.command, 42);

    // No new activation is needed, since choosing a command on the bar left the menu active.
    scene.feed(down(20, 5));
    scene.feed(up(20, 5));
    EXPECT_FALSE(atRoot()) << "releasing over an item with a pull-down opens it";
    scene.feed(down(40, 40)); // "Simulation", inside the pull-down
    EXPECT_EQ(currentItem(), "Simulation");
    // The lines start at y 22, 36 and 50, so y 60 falls on "Record" while "Simulation" at 36 to 50
    // is still current.
    const Event inside = scene.feed(up(60, 60)); // over "Record", not the current item
    EXPECT_EQ(inside.kind, evMouseUp) << "a release beside the current item chooses nothing";
}

TEST_F(MenuScene, ManyActivationsLeaveOneRootEntryAndComeBackWithTheLastBarItem) {
    // Each round pushes the menu level and Esc takes it off again; an unbalanced pair would show
    // in the depths checked after the loop.
    for (int i = 0; i < 5; ++i) {
        scene.feed(command(cmMenu));
        scene.feed(key(kKeyRight));
        scene.feed(key(kKeyEsc));
    }
    EXPECT_EQ(menu->levelStack.size(), 1u);
    EXPECT_EQ(uiLevelDepth(), 1u);
    EXPECT_EQ(uiLevel, kUiDesktop);
    // 5 modulo 3 is 2, the third item counted from 0, so the bar position carries over from one
    // activation to the next.
    EXPECT_EQ(barItem(), "Quit") << "five moves right around three items";
    scene.feed(command(cmMenu));
    EXPECT_EQ(pixel(144, 0), 2);
    EXPECT_EQ(scene.menuHint, 8);
}

TEST_F(MenuScene, StyleTwoKeepsTheBarAndStyleThreeCannotClose) {
    // The style is changed on the finished menu and takes effect when Esc is handled.
    menu->style = kMenuStyleKeepBar;
    scene.feed(command(cmMenu));
    scene.feed(key(kKeyEsc));
    EXPECT_EQ(menuActive, 0);
    EXPECT_EQ(uiLevel, kUiDesktop);
    EXPECT_EQ(pixel(8, 0), 7) << "the bar stays with its item drawn normal";
    EXPECT_EQ(readText(24, 3, 5, 0), "ignal");
    // With the bar still visible but inactive, a press outside must not take off another interface
    // level.
    scene.feed(down(400, 300));
    EXPECT_EQ(uiLevel, kUiDesktop);
    scene.feed(command(cmMenu));
    EXPECT_EQ(pixel(8, 0), 2);
    EXPECT_EQ(uiLevel, kUiMenu);

    // In this style Esc on the bar changes neither the active flag nor the level.
    menu->style = kMenuStyleFixed;
    scene.feed(key(kKeyEsc));
    EXPECT_EQ(menuActive, 1);
    EXPECT_EQ(uiLevel, kUiMenu);
}

} // namespace
} // namespace kalvar::test
