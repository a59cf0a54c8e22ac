// Item panels: the building block shared by menus, the status line and the control groups of
// dialogs. A panel is a rectangle of text items laid out in a row or a column; one item is
// current, items carry hot keys, the current item can show a highlighted look.
//
// Panels draw only. They read events solely through panelKeyAction, panelHotKeyAction and
// panelMouseAction, which look at currentEvent and report what the event means for the panel;
// the caller decides what to redraw and what to post.
//
// This header also holds the toolkit's colour schemes, the shadowed bar of push buttons and
// the stack of UI levels (1 desktop, 2 menu active, 3 dialog open) that selects the status
// line and the hint slot.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/colour.h"

namespace kalvar {

struct MenuLevel; // menus.h

inline constexpr std::size_t kMaxCaption = 60; // caption, title and input texts
inline constexpr std::size_t kMaxHotText = 10;

// Padding around an item's caption, in pixels.
inline constexpr std::int16_t itemPadX = 8;
inline constexpr std::int16_t itemPadY = 3;

// Panel layouts.
enum PanelLayout : std::uint8_t {
    kLayoutRow = 0,
    kLayoutFullRow = 1, // a row whose panel spans the screen
    kLayoutColumn = 3,
};

// Upper-case form of a key code: only a..z change.
constexpr std::uint8_t upCase(std::uint8_t k) {
    return (k >= 'a' && k <= 'z') ? static_cast<std::uint8_t>(k - 'a' + 'A') : k;
}

// A set of the 256 key codes: bit k of byte k div 8 for code k.
struct KeySet {
    std::array<std::uint8_t, 32> bits{};
    constexpr bool has(std::uint8_t k) const { return (bits[k >> 3] >> (k & 7)) & 1u; }
    constexpr void add(std::uint8_t k) { bits[k >> 3] = static_cast<std::uint8_t>(bits[k >> 3] | (1u << (k & 7))); }
};

// One entry of a panel (or the face of a push button).
struct Item {
    std::int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0; // screen rectangle, inclusive
    std::string text;                            // the caption as drawn, at most 60 characters
    std::optional<std::string> hotText;          // part of the caption in the hot colour, <= 10
    std::uint8_t hotOffset = 0;                  // caption characters in front of hotText
    std::uint8_t valueWidth = 0;                 // input lines: length of the value part
    std::uint8_t nameValue = 0;                  // input lines: the value is a file name (letters too)
    std::uint8_t hotKey = 0;                     // key code that picks the item; 0 = none
    std::uint8_t marked = 0;                     // checked (radio, check box), focused (button)
    std::uint16_t hint = 0;                      // hint id shown while the item is current
    std::uint16_t command = 0;                   // posted when chosen; 0 = opens a submenu
    Item* prev = nullptr;                        // the panel's ring
    Item* next = nullptr;
    MenuLevel* submenu = nullptr; // menu items that open a pull-down
};

// The items of one panel: a circular doubly linked ring in the order of adding. `mark` is
// scratch: every move or search stores the current item there before changing `current`, so
// the caller can redraw the item that lost the highlight. The ring owns its items.
struct ItemRing {
    Item* first = nullptr;
    Item* mark = nullptr;
    Item* current = nullptr;
    std::vector<std::unique_ptr<Item>> storage;
};

struct ItemPanel {
    ItemRing ring;
    std::int16_t x = 0, y = 0;   // top-left corner of the item area (the frame lies outside)
    std::int16_t x2 = 0, y2 = 0; // bottom-right corner of the item area, set by the layout
    PanelLayout layout = kLayoutRow;
    std::uint8_t margin = 0; // frame width: 3 when framed, else 0
    KeySet hotKeys;          // the union of the items' hotKey values (0 included)
    std::uint8_t shown = 0;  // on screen (menus, status line); focus look (dialog groups)
};

// The five colours one item is drawn with. Text has a one-pixel drop shadow; a shadow in the
// background colour is invisible.
struct ItemColours {
    Colour hotColour;
    Colour hotShadow;
    Colour textColour;
    Colour textShadow;
    Colour background;
};

struct ColourScheme {
    ItemColours highlighted; // the current item when it shows the highlight
    ItemColours normal;
    Colour frameColour;
};

// Black text with a red hot letter on light grey; black on green when highlighted.
inline constexpr ColourScheme menuScheme{
    {Colour::Red, Colour::Black, Colour::Black, Colour::Green, Colour::Green},
    {Colour::Red, Colour::LightGrey, Colour::Black, Colour::LightGrey, Colour::LightGrey},
    Colour::Black};
inline constexpr ColourScheme statusScheme = menuScheme;
// Dialog lines: black on cyan; white with a black shadow on cyan when highlighted.
inline constexpr ColourScheme groupScheme{{Colour::Red, Colour::Black, Colour::White, Colour::Black, Colour::Cyan},
                                          {Colour::Red, Colour::Cyan, Colour::Black, Colour::Cyan, Colour::Cyan},
                                          Colour::Black};
// Push buttons: the focused caption white (hot letter black), the others black (hot white).
inline constexpr ColourScheme buttonScheme{{Colour::Black, Colour::Black, Colour::White, Colour::Black, Colour::Cyan},
                                           {Colour::White, Colour::Black, Colour::Black, Colour::Cyan, Colour::Cyan},
                                           Colour::Black};

// Results of the panel action operations (buttons add actRelease, actPress, actUnpress).
enum PanelAction : std::uint8_t {
    actNone = 0,
    actClose = 2,
    actMove = 3, // current changed or a movement key was pressed; mark = previous current
    actChoose = 4,
    actHotKey = 5,  // current is the item whose hot key was typed
    actRelease = 6, // mouse released over the pressed button
    actPress = 8,   // mouse down over a button
    actUnpress = 9, // mouse down elsewhere while a button is pressed
};

// New empty panel; margin 3 if framed != 0, else 0; x, y = the given values + margin.
std::unique_ptr<ItemPanel> panelCreate(std::int16_t x, std::int16_t y, PanelLayout layout, std::uint8_t framed);
// Fills an item's caption, hot text, hot offset and hot key from a caption as panelAddItem
// does: a one-character hot text gives the upper-case letter as hot key, a longer one keyCode.
void itemSetCaption(Item& item, const std::string& text, std::uint8_t hotPos, std::uint8_t hotLen,
                    std::uint8_t keyCode);
// Appends a new item after the current one and makes it current. hotPos is 1-based, 0 = none.
Item& panelAddItem(ItemPanel& panel, const std::string& text, std::uint8_t marked, std::uint8_t hotPos,
                   std::uint8_t hotLen, std::uint8_t keyCode, std::uint16_t command, std::uint16_t hint);
void panelRewind(ItemPanel& panel); // current := first
void panelNext(ItemPanel& panel);
void panelPrev(ItemPanel& panel);
// x := x + margin, y := y + margin, then lays the items out; current is left where it was.
void panelPlace(std::int16_t x, std::int16_t y, ItemPanel& panel);
// The last item of the ring (the one before first); null for an empty panel.
Item* panelLastItem(const ItemPanel& panel);

// Writes the caption at (x1 + dx, y1 + dy), hot text over it. Interrupts off while it writes.
void itemDrawText(const Item& item, std::uint8_t dx, std::uint8_t dy, const ItemColours& colours);
// Fills the item rectangle and writes the caption at the item padding; hides the cursor itself.
void itemDraw(const Item& item, const ItemColours& colours);
// Old drawn normal, new drawn highlighted; nothing when they are the same item.
void itemMoveHighlight(const Item* oldItem, const Item* newItem, const ColourScheme& scheme);
// Every caption from the current item once around the ring, no fill.
void panelDrawTexts(const ItemPanel& panel, const ItemColours& colours);
// Frame, background and all captions in the normal colours; shown := 1. The caller hides the
// mouse cursor when it may lie over the panel.
void panelDraw(ItemPanel& panel, const ColourScheme& scheme);
// The bar with a drop shadow `offset` pixels right and below; used by push buttons.
void drawShadowBar(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t offset,
                   std::uint8_t pattern, Colour faceColour, Colour shadowColour);

// The action of the keyboard event in currentEvent: Esc closes, Home/Up/Left/Right/End/Down
// move (wrapping; keys that do not apply to the layout still give actMove with mark = current),
// a hot key picks its item. Enter and Space are left to the caller.
std::uint8_t panelKeyAction(ItemPanel& panel);
// From the current item once around: the first item whose hot key the event's key names.
std::uint8_t panelHotKeyAction(ItemPanel& panel);
// Mouse up over the current item: actChoose; mouse down over an item: it becomes current,
// actMove; otherwise actNone.
std::uint8_t panelMouseAction(ItemPanel& panel);

// --- UI levels ------------------------------------------------------------------------------
enum UiLevel : std::uint8_t {
    kUiNone = 0, // the stack is empty
    kUiDesktop = 1,
    kUiMenu = 2,   // the menu bar active
    kUiDialog = 3, // a dialog open
};

extern UiLevel uiLevel;
void pushUiLevel(UiLevel level);
// Pops the top level; uiLevel := the level below. The bottom level (the one pushed first, at
// start-up) is never popped: popping it leaves it on the stack and uiLevel at it.
void popUiLevel();
std::size_t uiLevelDepth();
// Empties the stack and sets uiLevel to 0 (tests, and a fresh start of the user interface).
void resetUiLevels();

} // namespace kalvar
