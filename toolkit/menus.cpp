/*
 * Builds a menu as a tree of levels hanging from items, and runs it one event at a time. The
 * levelStack serves both phases: its bottom is the root, and the level on top is normally
 * menu.current, the one that takes items or input. A running event passes through activate, which
 * opens the root on the menu's command, then readAction, which turns it into pendingAction, then
 * performAction, which moves, opens, closes or posts the item's command. Build with menuBegin,
 * nested levels and menuEnd before handing events to it.
 */
#include "toolkit/menus.h"

#include "platform/events.h"

namespace kalvar {

Menu* currentMenu = nullptr;
std::uint8_t menuActive = 0;
std::uint8_t pendingAction = actNone;

namespace {

struct Rect {
    std::int16_t x1, y1, x2, y2;
};

// The outer rectangle: the panel's content widened by its margin. With x = 20, x2 = 100 and margin
// 4 it runs from 16 to 104. Saving, restoring and hit tests share it, so they cover the same area.
Rect frameRect(const ItemPanel& p) {
    return {static_cast<std::int16_t>(p.x - p.margin), static_cast<std::int16_t>(p.y - p.margin),
            static_cast<std::int16_t>(p.x2 + p.margin), static_cast<std::int16_t>(p.y2 + p.margin)};
}

bool cursorTouches(const Rect& r) {
    return cursorTouchesRect(static_cast<std::uint16_t>(r.x1), static_cast<std::uint16_t>(r.y1),
                             static_cast<std::uint16_t>(r.x2), static_cast<std::uint16_t>(r.y2));
}

bool mouseIn(const Rect& r) {
    return mouseInRect(static_cast<std::uint16_t>(r.x1), static_cast<std::uint16_t>(r.y1),
                       static_cast<std::uint16_t>(r.x2), static_cast<std::uint16_t>(r.y2));
}

ItemPanel& panelOf(MenuLevel* level) { return *level->panel; }

void drawCurrentHighlighted(MenuLevel* level) {
    if (const Item* it = level->panel->ring.current) itemDraw(*it, menuScheme.highlighted);
}

void openLevel(Menu& menu, MenuLevel* level, std::int16_t px, std::int16_t py) {
    ItemPanel& p = panelOf(level);
    // A bar kept on the screen by kMenuStyleKeepBar needs its highlight back and nothing more;
    // saving again would store the bar itself as the background.
    if (p.shown) {
        drawCurrentHighlighted(level);
    } else {
        // The panel must be placed before frameRect is taken, and the area saved before the panel
        // is drawn.
        panelPlace(px, py, p);
        const Rect f = frameRect(p);
        const bool touches = cursorTouches(f);
        if (touches) hideMouse();
        saveArea(f.x1, f.y1, f.x2, f.y2, level->savedImage);
        panelDraw(p, menuScheme);
        if (touches) showMouse();
        drawCurrentHighlighted(level);
    }
    menu.current = level;
    // Building leaves the root on the stack, so activating the menu must not push it a second
    // time.
    if (menu.levelStack.empty() || menu.levelStack.back() != level) menu.levelStack.push_back(level);
}

// Takes an open level off the screen: the saved image goes back and is freed.
void removeLevel(MenuLevel* level) {
    ItemPanel& p = panelOf(level);
    const Rect f = frameRect(p);
    const bool touches = cursorTouches(f);
    if (touches) hideMouse();
    if (!level->savedImage.empty()) restoreArea(f.x1, f.y1, level->savedImage, 0);
    if (touches) showMouse();
    p.shown = 0;
}

void closeOneLevel(Menu& menu) {
    MenuLevel* level = menu.current;
    if (level != menu.root) {
        removeLevel(level);
        // The guard keeps the root on the stack, so back() below is valid and gives the parent
        // level.
        if (menu.levelStack.size() > 1) menu.levelStack.pop_back();
        menu.current = menu.levelStack.back();
        return;
    }
    // Closing the root ends the menu: both styles pop the UI level that activate pushed and differ
    // in whether the bar is taken away or just loses its highlight.
    switch (menu.style) {
    case kMenuStyleRemoveBar:
        removeLevel(level);
        menuActive = 0;
        popUiLevel();
        break;
    case kMenuStyleKeepBar:
        if (const Item* it = level->panel->ring.current) itemDraw(*it, menuScheme.normal);
        menuActive = 0;
        popUiLevel();
        break;
    default: break; // the root cannot be closed
    }
}

void postCommand(std::uint16_t command) {
    currentEvent.kind = evCommand;
    currentEvent.command = command;
}

void choose(Menu& menu) {
    MenuLevel* level = menu.current;
    Item* item = level->panel->ring.current;
    if (!item) return;
    // A submenu takes precedence, so the command of such an item is not posted. It opens at the
    // item's left edge, one pixel below its bottom.
    if (item->submenu) {
        openLevel(menu, item->submenu, item->x1, static_cast<std::int16_t>(item->y2 + 1));
        return;
    }
    postCommand(item->command);
    // The count comes from the chosen level, although menu.current changes on the way. On a
    // submenu directly under the root, 1 closes the submenu and 2 the root as well. It should not
    // exceed the open levels, or the root's UI level would be popped more than once.
    for (int i = 0; i < level->closeCount; ++i) closeOneLevel(menu);
}

void activate(Menu& menu, std::uint16_t& hint) {
    if (currentEvent.kind == evCommand && currentEvent.command == menu.activateCommand) menuActive = 1;
    if (menuActive != 1 || !menu.root) return;
    openLevel(menu, menu.root, menu.x, menu.y);
    pushUiLevel(menu.level);
    if (const Item* it = menu.root->panel->ring.current) hint = it->hint;
    // Uses up the activating command, so readAction finds nothing to do in the same call.
    clearEvent(currentEvent, currentEvent.kind);
}

void readAction(Menu& menu) {
    pendingAction = actNone;
    if (currentEvent.kind == evNothing || !menu.current) return;
    ItemPanel& p = panelOf(menu.current);
    if (menuActive && currentEvent.kind == evKeyboard) {
        pendingAction = panelKeyAction(p);
        // Enter chooses the current item whatever panelKeyAction answered.
        if (currentEvent.keyCode == kKeyEnter) pendingAction = actChoose;
    }
    // An inactive menu takes no clicks, also when its bar stays on the screen (style 2).
    if (menuActive && (currentEvent.kind == evMouseDown || currentEvent.kind == evMouseUp) && p.shown) {
        if (mouseIn(frameRect(p))) pendingAction = panelMouseAction(p);
        else if (currentEvent.kind == evMouseDown) pendingAction = actClose;
    }
}

void performAction(Menu& menu, std::uint16_t& hint) {
    if (pendingAction == actNone) return;
    // Must come before the switch: choose posts its command in this same event, and clearing later
    // would erase it.
    clearEvent(currentEvent, currentEvent.kind);
    ItemPanel& p = panelOf(menu.current);
    switch (pendingAction) {
    case actClose: closeOneLevel(menu); break;
    case actMove: itemMoveHighlight(p.ring.mark, p.ring.current, menuScheme); break;
    case actChoose: choose(menu); break;
    case actHotKey:
        // The highlight moves to the hot-key item first, while its level is still on the screen;
        // choose may close it.
        itemMoveHighlight(p.ring.mark, p.ring.current, menuScheme);
        choose(menu);
        break;
    default: break;
    }
    // Looks up menu.current afresh, since the action may have opened or closed a level and p may
    // no longer be the current one.
    if (const Item* it = menu.current->panel->ring.current) hint = it->hint;
    pendingAction = actNone;
}

} // namespace

std::unique_ptr<Menu> menuBegin(UiLevel level, std::int16_t x, std::int16_t y, std::uint8_t style,
                                std::uint16_t activateCommand) {
    auto menu = std::make_unique<Menu>();
    menu->level = level;
    menu->x = x;
    menu->y = y;
    menu->style = style;
    menu->activateCommand = activateCommand;
    // The builder calls work through this raw pointer, so the caller must keep the returned menu
    // alive while building.
    currentMenu = menu.get();
    menuActive = 0;
    return menu;
}

void menuBeginLevel(PanelLayout layout, std::uint8_t framed, std::uint8_t closeCount) {
    if (!currentMenu) return;
    Menu& menu = *currentMenu;
    auto owned = std::make_unique<MenuLevel>();
    MenuLevel* level = owned.get();
    level->panel = panelCreate(0, 0, layout, framed);
    level->closeCount = closeCount;
    menu.levels.push_back(std::move(owned));
    if (menu.root) {
        // A later level hangs from the current item of the level being built, so begin a submenu
        // while its item is the current one. The levels vector owns it; submenu and the stack
        // merely point to it.
        if (Item* it = menu.current->panel->ring.current) it->submenu = level;
    } else {
        menu.root = level;
    }
    menu.levelStack.push_back(level);
    menu.current = level;
}

// Items go to the level on which building currently stands; after menuEndLevel that is the parent
// again.
void menuAddItem(const std::string& text, std::uint8_t hotPos, std::uint8_t marked, std::uint16_t command,
                 std::uint16_t hint) {
    if (!currentMenu || !currentMenu->current) return;
    panelAddItem(*currentMenu->current->panel, text, marked, hotPos, 1, 0, command, hint);
}

void menuEndLevel() {
    if (!currentMenu || !currentMenu->current) return;
    Menu& menu = *currentMenu;
    panelRewind(*menu.current->panel);
    // The root is not popped, so ending it just rewinds it.
    if (menu.levelStack.size() > 1) menu.levelStack.pop_back();
    menu.current = menu.levelStack.back();
}

// Ends the root level itself, so a menu with one submenu needs one menuEndLevel for the submenu
// and then this call.
void menuEnd() {
    if (!currentMenu) return;
    menuEndLevel();
    currentMenu->current = currentMenu->root;
}

void menuHandleEvent(Menu& menu, std::uint16_t& hint) {
    currentMenu = &menu;
    if (!menu.root) return;
    if (menuActive == 0) activate(menu, hint);
    readAction(menu);
    performAction(menu, hint);
}

void menuCloseAll(Menu& menu) {
    // Levels close from the innermost outwards, so the saved images go back in the reverse of the
    // order they were taken. A root whose style forbids closing stays open and the menu stays
    // active.
    if (!menuActive || !menu.root || !menu.current) return;
    while (menu.current != menu.root && menu.levelStack.size() > 1) closeOneLevel(menu);
    if (menu.current != menu.root) menu.current = menu.root;
    if (menuActive) closeOneLevel(menu);
}

// Frees nothing, as the menus belong to the callers of menuBegin.
void resetMenuState() {
    currentMenu = nullptr;
    menuActive = 0;
    pendingAction = actNone;
}

} // namespace kalvar
