// The menu tree, the status lines and the hint texts as the shell builds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/commands.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "toolkit/panels.h"

namespace kalvar::test {
namespace {

// One expected menu item. The tree test pairs rows with the real items by index, so a row in the
// wrong place fails just as a wrong field does.
struct MenuRow {
    int depth; // 0 the bar, 1 a pull-down of the bar, 2 a pull-down of a pull-down
    const char* text;
    char hotKey;
    // 0 marks an item that opens a pull-down instead of sending a command; the tree test expects a
    // submenu on exactly these rows.
    std::uint16_t command;
    // Id of the item's text in hintTexts: Quit's 8 finds "Break program and return to DOS".
    std::uint16_t hint;
};

// The whole tree in order, each pull-down right after the item that opens it.
const MenuRow kMenuTree[] = {
    {0, "Signal", 'S', 0, 30},
    {1, "Parameters", 'P', cmParametersDialog, 0},
    {1, "Simulation", 'S', 0, 0},
    {2, "full Answer", 'A', cmAnswerDialog, 0},
    {2, "Single kombination", 'S', cmSingleDialog, 0},
    {2, "Deviations", 'D', cmDeviationsDialog, 0},
    {1, "Record", 'R', cmRecordDialog, 0},
    {1, "File", 'F', 0, 0},
    {2, "Load", 'L', cmLoadDialog, 0},
    {2, "Save", 'S', cmSaveDialog, 0},
    {2, "Rename", 'R', cmRenameDialog, 0},
    {1, "Display", 'D', cmDisplay, 0},
    {0, "Processing", 'P', 0, 35},
    {1, "Estimation algorithm", 'E', cmEstimateDialog, 0},
    {1, "Construction algorithm", 'C', cmConstructDialog, 0},
    {1, "Options", 'O', cmOptionsDialog, 0},
    {1, "Start", 'S', cmStart, 0},
    {0, "Options", 'O', cmSoundDialog, 40},
    {0, "Quit", 'Q', cmQuitDialog, 8},
};

// An item seen during the walk, with the level that holds it (not the one it opens). Both pointers
// borrow from the menu tree, so they are good only while that tree lives.
struct FlatItem {
    int depth;
    const Item* item;
    const MenuLevel* level;
};

// Walks depth first, pushing an item before going into its submenu, which gives the order of
// kMenuTree: Signal (0), Parameters (1), Simulation (1), full Answer (2). The level's ring must
// hold at least one item, since the first is read before any test.
void flatten(const MenuLevel& level, int depth, std::vector<FlatItem>& out) {
    const Item* first = level.panel->ring.first;
    const Item* item = first;
    do {
        out.push_back({depth, item, &level});
        if (item->submenu) flatten(*item->submenu, depth + 1, out);
        // The items form a ring with no null at its end; coming back to the first one is what
        // stops the loop.
        item = item->next;
    } while (item != first);
}

using ShellBuild = ShellTest;

TEST_F(ShellBuild, MenuTreeHasEveryItemWithItsKeyCommandAndHint) {
    ASSERT_TRUE(mainMenu);
    EXPECT_EQ(mainMenu->level, kUiMenu);
    EXPECT_EQ(mainMenu->x, 0);
    EXPECT_EQ(mainMenu->y, 0);
    EXPECT_EQ(mainMenu->style, 1);
    EXPECT_EQ(mainMenu->activateCommand, cmMenu);

    std::vector<FlatItem> items;
    flatten(*mainMenu->root, 0, items);
    // Has to stop the test on a mismatch, because the loop below indexes kMenuTree by the position
    // in items.
    ASSERT_EQ(items.size(), std::size(kMenuTree));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuRow& row = kMenuTree[i];
        const FlatItem& got = items[i];
        SCOPED_TRACE(row.text);
        EXPECT_EQ(got.depth, row.depth);
        EXPECT_EQ(got.item->text, row.text);
        EXPECT_EQ(got.item->hotKey, static_cast<std::uint8_t>(row.hotKey));
        EXPECT_EQ(got.item->command, row.command);
        EXPECT_EQ(got.item->hint, row.hint);
        EXPECT_EQ(got.item->submenu != nullptr, row.command == 0);
        // The bar is an unframed row; pull-downs are framed columns that close one level
        // under the bar and two under a pull-down.
        const ItemPanel& panel = *got.level->panel;
        EXPECT_EQ(panel.layout, row.depth == 0 ? kLayoutRow : kLayoutColumn);
        EXPECT_EQ(panel.margin, row.depth == 0 ? 0 : 3);
        EXPECT_EQ(got.level->closeCount, row.depth);
    }
}

TEST_F(ShellBuild, StatusLinesOfferTheirKeys) {
    struct Expected {
        const char* text;
        const char* label;
        std::uint8_t key;
        std::uint16_t command;
    };
    // The key numbers are the BIOS scan code plus 128: F2 has scan code 0x3C, or 60, which gives
    // 188, and Alt+X has 0x2D, or 45, which gives 173.
    const std::vector<Expected> desktop = {
        {"F1 Help", "F1", 187, cmHelp}, {"F2 Menu", "F2", 188, cmMenu}, {"Alt+X Quit", "Alt+X", 173, cmQuitDialog}};
    const std::vector<Expected> shortLine = {{"F1 Help", "F1", 187, cmHelp}};
    for (const auto& [line, expected] :
         {std::pair{desktopStatusLine.get(), desktop}, std::pair{shortStatusLine.get(), shortLine}}) {
        ASSERT_NE(line, nullptr);
        const Item* item = line->panel->ring.first;
        for (const Expected& e : expected) {
            EXPECT_EQ(item->text, e.text);
            EXPECT_EQ(item->hotText, std::optional<std::string>(e.label));
            EXPECT_EQ(item->hotKey, e.key);
            EXPECT_EQ(item->command, e.command);
            EXPECT_EQ(item->hint, 0);
            item = item->next;
        }
        // After as many steps as there are expected items, the walk must be back at the start. For
        // the desktop line that is three steps; a fourth item would leave the pointer on it
        // instead.
        EXPECT_EQ(item, line->panel->ring.first) << "no further items";
        EXPECT_EQ(line->panel->layout, kLayoutFullRow);
    }
    // Addresses are compared, so each level must return the very object the shell built, not an
    // equal copy. Menu and dialog share the short line.
    EXPECT_EQ(&statusLineForLevel(kUiDesktop), desktopStatusLine.get());
    EXPECT_EQ(&statusLineForLevel(kUiMenu), shortStatusLine.get());
    EXPECT_EQ(&statusLineForLevel(kUiDialog), shortStatusLine.get());
}

TEST_F(ShellBuild, HintTextsByIdAndTheStartUpLine) {
    EXPECT_EQ(textListFind(hintTexts, 0), "");
    EXPECT_EQ(textListFind(hintTexts, 4), "F2 - menu, Alt+X - quit");
    EXPECT_EQ(textListFind(hintTexts, 8), "Break program and return to DOS");
    EXPECT_EQ(textListFind(hintTexts, 23), "Accept parameters and close window");
    EXPECT_EQ(textListFind(hintTexts, 24), "Close this window without making any changes");
    EXPECT_EQ(textListFind(hintTexts, 30), "Prepare of input signals");
    EXPECT_EQ(textListFind(hintTexts, 35), "Structure and parameters of processing algorithms");
    EXPECT_EQ(textListFind(hintTexts, 40), "Program options");
    // Eight ids are looked up above, so an entry added to the list without a check here makes this
    // count fail.
    EXPECT_EQ(hintTexts.entries.size(), 8u);

    // The first pass draws the desktop status line with the start-up line in its hint area.
    pass();
    // The position is taken from the status line's own hint area, so the check follows the layout;
    // 23 is the length of the expected text.
    const HintArea area = statusHintArea(*desktopStatusLine);
    EXPECT_EQ(readText(area.x1 + 8, area.y1 + 3, 23, 0), "F2 - menu, Alt+X - quit");
}

// An idle pass does not replace currentEvent, so the command left pending by the start-up reaches
// the dispatcher, is recorded once as cmNothing, and is cleared.
TEST_F(ShellBuild, FirstPassClearsTheStartUpCommand) {
    const Event left = pass();
    EXPECT_EQ(left.kind, evNothing);
    EXPECT_EQ(dispatched, std::vector<std::uint16_t>{cmNothing});
}

TEST_F(ShellBuild, HelpStaysPendingUntilAKey) {
    // Uses up the start-up command first, so that what is pending later can only come from F1.
    pass();
    pass(key(kKeyF1));
    EXPECT_EQ(currentEvent.kind, evCommand);
    EXPECT_EQ(currentEvent.command, cmHelp);
    // Idle passes bring the pending command round again; neither the layers nor the dispatcher
    // clears cmHelp.
    pass();
    pass();
    EXPECT_EQ(currentEvent.command, cmHelp); // passed round again and again
    pass(key('q'));                          // a key takes its place and is cleared
    EXPECT_EQ(currentEvent.kind, evNothing);
    EXPECT_EQ(uiLevel, kUiDesktop);
}

} // namespace
} // namespace kalvar::test
