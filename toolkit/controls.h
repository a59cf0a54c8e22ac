// Dialog controls: push buttons (a single item drawn as a raised cyan plate with a shadow)
// and control groups (an item panel laid out as a column of radio buttons, check boxes, plain
// lines, input lines or lines of text). Their records, drawing, focus look and event handling,
// including the in-place editor of input lines. The dialog calls the button handler and then
// the group handler for every event while it is open.
//
// The builder operations that make controls live in dialogs.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/panels.h"

namespace kalvar {

inline constexpr std::int16_t buttonPadX = 4;
inline constexpr std::int16_t buttonPadY = 4;

// The bullet of the font, the mark of the selected radio line.
inline constexpr char kBullet = '\x07';

struct Button {
    std::unique_ptr<Item> item;
    std::uint8_t order = 0;   // focus-order number
    std::uint8_t pressed = 0; // the mouse went down on it; drawn pressed
    Button* next = nullptr;
};

// The buttons of a dialog: a ring through next, in the order added. Owns its buttons.
struct ButtonList {
    Button* first = nullptr;
    Button* mark = nullptr;
    Button* current = nullptr;
    std::vector<std::unique_ptr<Button>> storage;
};

// Group kinds.
enum GroupKind : std::uint8_t {
    kGroupRadio = 0, // "( ) " + text, bullet on the marked line
    kGroupCheck = 1, // "[ ] " + text, "X" when marked
    kGroupPlain = 2, // text; Space or a hot key marks the line
    kGroupInput = 3, // label + " : " + value, edited in place
    kGroupText = 4,  // text on the dialog's grey; no focus
};

struct ControlGroup {
    std::unique_ptr<ItemPanel> panel;
    GroupKind kind = kGroupText;
    std::uint8_t order = 0;           // focus-order number (text groups never use it)
    std::optional<std::string> title; // at most 60 characters
    ControlGroup* next = nullptr;
};

// The groups of a dialog in the order added (a ring through next), with the value cursor of
// the put and get operations. Owns its groups.
struct GroupList {
    ControlGroup* first = nullptr;
    ControlGroup* cursor = nullptr;
    std::vector<std::unique_ptr<ControlGroup>> storage;
};

// The separator between the label and the value of an input line.
inline constexpr const char* kInputSeparator = " : ";

// Input-line state (one set for all dialogs).
extern std::uint8_t editing;  // the focused line was edited since it got the focus
extern std::uint8_t caretPos; // 1-based position in the value
extern std::int16_t caretX;   // pixel x of the caret

// Key codes the input editor accepts: "," "-" ".", "0".."9" ":" ";" "<" "=" ">" "?" "@",
// "A".."F", "_" and "a".."f".
extern const KeySet inputChars;
// What a file-name line accepts: inputChars and every letter, so that a name such as
// "line.wav" can be typed. A letter that is a button's hot key still fires the button (the
// buttons see a key before the lines do).
extern const KeySet nameChars;

// Draws every button raised; marks the focused one and writes its hint.
void buttonsDrawAll(ButtonList& buttons, std::uint8_t focus, std::uint16_t& hint);
// Keyboard and mouse handling of the buttons: hot keys and Enter fire (drawn pressed, a silent
// 200 ms pause, drawn raised, command posted); a press and a release over the same button fire.
void buttonsHandleEvent(ButtonList& buttons, std::uint8_t focus, std::uint16_t& hint);
// Draws a button up (pressed = false) or down.
void buttonDraw(const Button& button, bool pressed);

// Draws every group without the focus look.
void groupsDrawAll(GroupList& groups);
// Every group in turn from the first, once around: focus by click, focus look, move, toggle and
// the editor of input lines.
void groupsHandleEvent(GroupList& groups, std::uint8_t& focus, std::uint16_t& hint);
void groupHandleEvent(ControlGroup& group, std::uint8_t& focus, std::uint16_t& hint);

// The value part of an input line: valueWidth characters after the first " : " (at most 60).
std::string inputLineValue(const Item& line);

// Resets editing, caretPos and caretX (tests).
void resetControlState();

} // namespace kalvar
