// Menus: a tree of item panels. The root level is the menu bar; pull-down levels open under
// the items that carry them. The menu sleeps until its activate command arrives, then draws
// its bar, takes the keyboard and the mouse, posts the command of the chosen item and leaves
// on Esc or a click outside. While active it holds its UI level (2 in the application).
//
// Building, in this order: menuBegin; for every level menuBeginLevel, its items with
// menuAddItem (a level that belongs to an item is begun right after that item is added),
// menuEndLevel; finally menuEnd. Example:
//
//   auto menu = menuBegin(2, 0, 0, 1, cmMenu);
//   menuBeginLevel(kLayoutRow, 0, 0);              // the bar
//     menuAddItem("Signal", 1, 1, 0, 30);
//       menuBeginLevel(kLayoutColumn, 1, 1);       // pull-down of "Signal"
//         menuAddItem("Parameters", 1, 1, cmParametersDialog, 0);
//       menuEndLevel();
//     menuAddItem("Quit", 1, 1, cmQuitDialog, 8);
//   menuEnd();
//
// The main loop then calls menuHandleEvent(*menu, menuHint) for every event while no dialog
// is open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "toolkit/panels.h"

namespace kalvar {

// Closing the root level (Esc in the bar, a click outside the bar) by style.
inline constexpr std::uint8_t kMenuStyleRemoveBar = 1; // screen under the bar restored
inline constexpr std::uint8_t kMenuStyleKeepBar = 2;   // bar stays, its item drawn normal
inline constexpr std::uint8_t kMenuStyleFixed = 3;     // the root cannot be closed

struct MenuLevel {
    std::unique_ptr<ItemPanel> panel;
    std::uint8_t closeCount = 0; // levels that close after a command item of this level
    SavedArea savedImage;        // the screen under the open level; empty while closed
};

struct Menu {
    UiLevel level = kUiNone;   // UI level pushed while active
    std::int16_t x = 0, y = 0; // where the root level is placed
    std::uint8_t style = kMenuStyleRemoveBar;
    MenuLevel* root = nullptr;          // the menu bar
    MenuLevel* current = nullptr;       // building: level under construction; active: innermost open
    std::vector<MenuLevel*> levelStack; // open levels, innermost last; the root stays at [0]
    std::uint16_t activateCommand = 0;
    std::vector<std::unique_ptr<MenuLevel>> levels; // owns every level of the tree
};

// Toolkit state for menus.
extern Menu* currentMenu;       // the menu being built or handled
extern std::uint8_t menuActive; // 0 until the activate command arrives
// The panel action the read step leaves for the perform step (shared with the status line).
extern std::uint8_t pendingAction;

// New menu with no levels; currentMenu := it; menuActive := 0.
std::unique_ptr<Menu> menuBegin(UiLevel level, std::int16_t x, std::int16_t y, std::uint8_t style,
                                std::uint16_t activateCommand);
// New level whose panel is made at (0, 0) with the layout and framing; once the menu has a
// root, the level becomes the submenu of the current item of the current level. It is pushed
// and becomes current (the first level becomes the root).
void menuBeginLevel(PanelLayout layout, std::uint8_t framed, std::uint8_t closeCount);
// An item of the current level: a one-letter hot key at hotPos of the caption.
void menuAddItem(const std::string& text, std::uint8_t hotPos, std::uint8_t marked, std::uint16_t command,
                 std::uint16_t hint);
// Rewinds the current level's panel and pops the level (the root stays).
void menuEndLevel();
// menuEndLevel, then current := root.
void menuEnd();

// One step of the menu for currentEvent: activation on the activate command, then the read
// and perform steps. Writes the hint id of the current item into hint when the menu acts.
void menuHandleEvent(Menu& menu, std::uint16_t& hint);

// Closes every open level of an active menu, the bar too where its style lets it close, as Esc
// pressed until nothing is left open.
void menuCloseAll(Menu& menu);

// Resets currentMenu, menuActive and the pending action (tests).
void resetMenuState();

} // namespace kalvar
