/*
 * Draws and runs the buttons and control groups of a dialog from the global currentEvent.
 * buttonsHandleEvent turns a key or mouse event into an action, redraws the button and, when it
 * fires, replaces the event with its command. groupsHandleEvent offers the event to each group in
 * ring order; a group compares the caller's focus with its own order, changes its look when focus
 * comes or goes, then moves, toggles or edits its current line. Input values live inside the
 * line's caption, and one caret serves all input lines.
 */
#include "toolkit/controls.h"

#include "platform/events.h"
#include "platform/graphics.h"
#include "platform/interrupts.h"
#include "platform/text_writer.h"
#include "platform/timer.h"

namespace kalvar {

// While 0, the next accepted character replaces the whole value; once 1, typing inserts at the
// caret.
std::uint8_t editing = 0;
// 1-based position the next character goes to, from 1 to the value's length + 1.
std::uint8_t caretPos = 1;
std::int16_t caretX = 0;

namespace {

constexpr std::int16_t kTitleRise = 17; // room above a group's lines for its title
constexpr std::int16_t kCell = 8;       // width and height of one character cell

constexpr KeySet makeInputChars() {
    KeySet s;
    for (int k = 44; k <= 46; ++k) s.add(static_cast<std::uint8_t>(k));
    for (int k = 48; k <= 64; ++k) s.add(static_cast<std::uint8_t>(k));
    for (int k = 65; k <= 70; ++k) s.add(static_cast<std::uint8_t>(k));
    s.add(95);
    for (int k = 97; k <= 102; ++k) s.add(static_cast<std::uint8_t>(k));
    return s;
}

constexpr KeySet makeNameChars() {
    KeySet s = makeInputChars();
    for (int k = 'A'; k <= 'Z'; ++k) s.add(static_cast<std::uint8_t>(k));
    for (int k = 'a'; k <= 'z'; ++k) s.add(static_cast<std::uint8_t>(k));
    return s;
}

bool touches(int x1, int y1, int x2, int y2) {
    return cursorTouchesRect(static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y1),
                             static_cast<std::uint16_t>(x2), static_cast<std::uint16_t>(y2));
}

bool mouseIn(int x1, int y1, int x2, int y2) {
    return mouseInRect(static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y1), static_cast<std::uint16_t>(x2),
                       static_cast<std::uint16_t>(y2));
}

bool mouseInItem(const Item& it) { return mouseIn(it.x1, it.y1, it.x2, it.y2); }

// Overwrites the event being handled but leaves keyCode as it was, so later code must check kind
// before it reads a key.
void postCommand(std::uint16_t command) {
    currentEvent.kind = evCommand;
    currentEvent.command = command;
}

// --- buttons --------------------------------------------------------------------------------

std::uint8_t buttonsKeyAction(ButtonList& list, std::uint8_t focus, std::uint16_t& hint) {
    // Walks the ring once from the current button, bringing text colours in line with focus on the
    // way. A hot key fires its button whatever the focus; Enter fires only the focused one. The
    // walk ends at the first hit.
    list.mark = list.current;
    Button* start = list.current;
    Button* b = start;
    const std::uint8_t k = currentEvent.keyCode;
    do {
        Item& it = *b->item;
        if (it.hotKey != 0 && upCase(k) == it.hotKey) {
            list.current = b;
            return actHotKey;
        }
        if (b->order == focus) {
            if (!it.marked) {
                hint = it.hint;
                itemDrawText(it, buttonPadX, buttonPadY, buttonScheme.highlighted);
                it.marked = 1;
            }
        } else if (it.marked) {
            itemDrawText(it, buttonPadX, buttonPadY, buttonScheme.normal);
            it.marked = 0;
        }
        // Tested after the marks are updated, so Enter works on a button that received the focus
        // just now.
        if (k == kKeyEnter && it.marked) {
            list.current = b;
            return actChoose;
        }
        b = b->next;
    } while (b != start);
    return actNone;
}

// With the mouse held, each call reports at most one change. Dragging from one button to another
// therefore takes two calls: the first finds the pressed one, which is current, and lifts it
// without a command, the second presses the other.
std::uint8_t buttonsMouseAction(ButtonList& list) {
    if (currentEvent.kind == evMouseUp) {
        Button* b = list.current;
        // Only a button the mouse went down on fires on release.
        if (b->pressed && mouseInItem(*b->item)) {
            b->pressed = 0;
            return actRelease;
        }
        return actNone;
    }
    list.mark = list.current;
    Button* start = list.current;
    Button* b = start;
    do {
        const bool inside = mouseInItem(*b->item);
        if (inside && !b->pressed) {
            b->pressed = 1;
            list.current = b;
            return actPress;
        }
        if (!inside && b->pressed) {
            b->pressed = 0;
            list.current = b;
            return actUnpress;
        }
        b = b->next;
    } while (b != start);
    return actNone;
}

// --- groups ---------------------------------------------------------------------------------

struct Area {
    int x1, y1, x2, y2;
};

// The lines of a group plus the room above them for the title.
Area titleArea(const ItemPanel& p) {
    return {p.x - p.margin, p.y - p.margin - kTitleRise, p.x2 + p.margin, p.y2 + p.margin};
}

void writeTitle(const ControlGroup& g, Colour front, Colour shadow) {
    if (!g.title) return;
    const ItemPanel& p = *g.panel;
    InterruptsDisabled irq;
    setTextColours(front, kTransparent);
    setTextShadow(shadow);
    writeShadowText(static_cast<std::int16_t>(p.x - p.margin), static_cast<std::int16_t>(p.y - p.margin - 9), *g.title);
}

void redrawTitle(const ControlGroup& g, Colour front, Colour shadow) {
    if (!g.title) return;
    const Area a = titleArea(*g.panel);
    const bool hidden = touches(a.x1, a.y1, a.x2, a.y2);
    if (hidden) hideMouse();
    writeTitle(g, front, shadow);
    if (hidden) showMouse();
}

// For radio and check lines the mark is also the caption's second character; other kinds only
// change the flag.
void setMark(Item& line, GroupKind kind, bool on) {
    line.marked = on ? 1 : 0;
    if ((kind == kGroupRadio || kind == kGroupCheck) && line.text.size() >= 2)
        line.text[1] = on ? (kind == kGroupCheck ? 'X' : kBullet) : ' ';
}

Item* firstMarked(ItemPanel& p) {
    Item* first = p.ring.first;
    if (!first) return nullptr;
    Item* it = first;
    do {
        if (it->marked) return it;
        it = it->next;
    } while (it != first);
    return nullptr;
}

std::size_t separatorPos(const std::string& caption) { return caption.find(kInputSeparator); }

void moveLine(ControlGroup& g) {
    ItemPanel& p = *g.panel;
    Item* mark = p.ring.mark;
    Item* cur = p.ring.current;
    if (!cur) return;
    // In a radio group the choice follows the highlight. The old line is cleared first: when mark
    // and cur are the same line it must end up marked.
    if (g.kind == kGroupRadio) {
        if (mark) setMark(*mark, g.kind, false);
        setMark(*cur, g.kind, true);
    }
    itemMoveHighlight(mark, cur, groupScheme);
    // A Left or Right key in a column panel also arrives as actMove, with mark equal to cur.
    // Resetting the caret then would throw it back to the start of the value on each such key.
    if (g.kind == kGroupInput && mark != cur) {
        const std::size_t sep = separatorPos(cur->text);
        const std::size_t p1 = sep == std::string::npos ? 0 : sep + 1;
        caretX = static_cast<std::int16_t>(cur->x1 + kCell * static_cast<int>(p1 + 3));
        caretPos = 1;
        editing = 0;
    }
}

// Only a check line can be cleared again; a marked radio line stays marked until another is
// chosen. After a hot key, moveLine has already marked the radio line, so nothing changes here.
void toggleLine(ControlGroup& g) {
    Item* line = g.panel->ring.current;
    if (!line) return;
    if (!line->marked) {
        setMark(*line, g.kind, true);
        itemDraw(*line, groupScheme.highlighted);
    } else if (g.kind == kGroupCheck) {
        setMark(*line, g.kind, false);
        itemDraw(*line, groupScheme.highlighted);
    }
}

// --- the input editor -----------------------------------------------------------------------

struct Field {
    std::int16_t x, y; // first value character
    std::size_t width;
};

// A line under the cell with a 2-pixel stroke down at its left end. Drawing it in Cyan, the
// field's background, erases it.
void drawCaret(std::int16_t x, std::int16_t fieldY, Colour colour) {
    const int y = fieldY + kCell + 1;
    InterruptsDisabled irq;
    gfxSetColour(colour);
    gfxLine(x, y, x + kCell, y);
    gfxLine(x, y, x, y + 2);
}

std::int16_t cellX(const Field& f, std::size_t pos) { // pos 1-based
    return static_cast<std::int16_t>(f.x + static_cast<int>(pos - 1) * kCell);
}

// Clears the cells pos..last (1-based) of the field: the old character written opaque in the
// field colour, its shadow too.
void clearCells(const Field& f, const std::string& old, std::size_t pos, std::size_t last) {
    InterruptsDisabled irq;
    const Colour front = textFront, back = textBack, shadow = shadowColour;
    setTextColours(Colour::Cyan, Colour::Cyan);
    setTextShadow(Colour::Cyan);
    for (std::size_t i = pos; i <= last; ++i) {
        // old must be the text before the edit, since its glyphs are what is on the screen. Past
        // its end a blank is written, as for the new last cell of an insertion.
        const char c = i <= old.size() ? old[i - 1] : ' ';
        writeShadowText(cellX(f, i), f.y, std::string(1, c));
    }
    setTextColours(front, back);
    setTextShadow(shadow);
}

void writeValue(const Field& f, const std::string& value) {
    InterruptsDisabled irq;
    const Colour front = textFront, back = textBack, shadow = shadowColour;
    setTextColours(Colour::White, Colour::Cyan);
    setTextShadow(Colour::Black);
    writeShadowText(f.x, f.y, value);
    setTextColours(front, back);
    setTextShadow(shadow);
}

void moveCaret(const Field& f, std::size_t newPos) {
    // Uses caretX before it is updated; the old caret would stay visible otherwise.
    drawCaret(caretX, f.y, Colour::Cyan);
    caretPos = static_cast<std::uint8_t>(newPos);
    caretX = cellX(f, newPos);
    drawCaret(caretX, f.y, Colour::White);
}

// Runs for the focused line even without a key, which keeps the caret drawn. The clamp keeps
// caretPos usable as an index into the value.
void editorStep(std::string& value, const Field& f, const KeySet& accepted) {
    if (caretPos < 1) caretPos = 1;
    if (caretPos > value.size() + 1) caretPos = static_cast<std::uint8_t>(value.size() + 1);
    caretX = cellX(f, caretPos);
    drawCaret(caretX, f.y, Colour::White);
    // Only a key event edits: a key that a button turned into a command is no longer typed.
    if (currentEvent.kind != evKeyboard) return;
    if (currentEvent.shiftState == 0 && currentEvent.keyCode == 0) return;
    const std::uint8_t k = currentEvent.keyCode;
    const std::size_t oldLen = value.size();
    switch (k) {
    case kKeyLeft:
        if (caretPos > 1) moveCaret(f, caretPos - 1u);
        editing = 1;
        return;
    case kKeyRight:
        if (caretPos <= value.size()) moveCaret(f, caretPos + 1u);
        editing = 1;
        return;
    case kKeyBackspace:
        if (caretPos > 1) {
            const std::string old = value;
            // At caret 5 in "1.00" this removes index 3 and leaves "1.0"; the caret then moves to
            // 4 and cell 4 is cleared.
            value.erase(caretPos - 2u, 1);
            moveCaret(f, caretPos - 1u);
            if (caretPos <= oldLen) clearCells(f, old, caretPos, oldLen);
            writeValue(f, value);
        }
        editing = 1;
        return;
    case kKeyDel:
        if (caretPos <= value.size()) {
            const std::string old = value;
            value.erase(caretPos - 1u, 1);
            clearCells(f, old, caretPos, oldLen);
            writeValue(f, value);
        }
        editing = 1;
        return;
    default: break;
    }
    // Checked before the replacement below, so a refused key cannot wipe the value.
    if (!accepted.has(k)) return;
    // First character with editing still 0: "600" followed by 4 becomes "4". Emptying comes before
    // the width test, so even a full field can be replaced.
    if (editing == 0) {
        if (!value.empty()) clearCells(f, value, 1, value.size());
        value.clear();
        drawCaret(caretX, f.y, Colour::Cyan);
        caretPos = 1;
        caretX = f.x;
        editing = 1;
    }
    if (value.size() >= f.width) return; // a full field refuses the character
    const std::string old = value;
    value.insert(caretPos - 1u, 1, static_cast<char>(k));
    // Everything from the caret on shifts one cell right: 5 typed at caret 2 of "100" gives
    // "1500", so cells 2 to 4 are cleared.
    clearCells(f, old, caretPos, old.size() + 1);
    moveCaret(f, caretPos + 1u);
    writeValue(f, value);
    drawCaret(caretX, f.y, Colour::White);
}

// Cuts the value out of the caption, edits it and appends it again, so the value must be the
// caption's last part. It begins 3 characters after the separator's index; a shorter caption would
// make substr throw.
void editInputLine(Item& line) {
    const std::size_t sep = separatorPos(line.text);
    if (sep == std::string::npos) return;
    const std::size_t start = sep + 3;
    std::string value = line.text.substr(start, line.valueWidth);
    line.text.erase(start, value.size());
    const std::size_t p1 = sep + 1; // 1-based position of the separator
    // One cell of padding precedes the caption, so separator index 9 gives p1 = 10 and the value,
    // at index 12, starts 104 pixels from x1.
    const Field f{static_cast<std::int16_t>(line.x1 + kCell * static_cast<int>(p1 + 3)),
                  static_cast<std::int16_t>(line.y1 + itemPadY), line.valueWidth};
    editorStep(value, f, line.nameValue ? nameChars : inputChars);
    line.text += value;
    if (line.text.size() > kMaxCaption) line.text.resize(kMaxCaption);
}

void gainFocusLook(ControlGroup& g, std::uint16_t& hint) {
    ItemPanel& p = *g.panel;
    redrawTitle(g, Colour::White, Colour::Black);
    if (g.kind == kGroupRadio) {
        if (Item* m = firstMarked(p)) p.ring.current = m;
    }
    if (Item* cur = p.ring.current) {
        itemDraw(*cur, groupScheme.highlighted);
        hint = cur->hint;
    }
    // In a group, shown means that the focus look is on the screen, not that the panel is drawn.
    p.shown = 1;
    // Consumes the event that brought the focus, so it does not also move or toggle a line.
    clearEvent(currentEvent, currentEvent.kind);
    caretPos = 1;
    editing = 0;
}

void loseFocusLook(ControlGroup& g) {
    ItemPanel& p = *g.panel;
    redrawTitle(g, Colour::Black, Colour::Cyan);
    if (Item* cur = p.ring.current) itemDraw(*cur, groupScheme.normal);
    p.shown = 0;
}

} // namespace

const KeySet inputChars = makeInputChars();
const KeySet nameChars = makeNameChars();

void buttonDraw(const Button& button, bool pressed) {
    const Item& it = *button.item;
    // Pressed, the body moves 3 pixels right and down over its shadow, whose depth drops from 3 to
    // 0. The grey bars repaint the strips uncovered at the top and left, and the text moves along.
    const int d = pressed ? 3 : 0;
    const ItemColours& colours = it.marked ? buttonScheme.highlighted : buttonScheme.normal;
    const bool hidden = touches(it.x1, it.y1, it.x2 + 3, it.y2 + 3);
    {
        InterruptsDisabled irq;
        gfxSetFillStyle(kSolid, Colour::LightGrey);
        if (hidden) hideMouse();
        gfxBar(it.x1, it.y1, it.x2, it.y1 + d);
        gfxBar(it.x1, it.y1, it.x1 + d, it.y2);
        drawShadowBar(static_cast<std::int16_t>(it.x1 + d), static_cast<std::int16_t>(it.y1 + d),
                      static_cast<std::int16_t>(it.x2 + d), static_cast<std::int16_t>(it.y2 + d),
                      static_cast<std::uint8_t>(3 - d), kSolid, colours.background, Colour::Black);
    }
    {
        InterruptsDisabled irq;
        const auto pad = static_cast<std::uint8_t>(buttonPadX + d);
        itemDrawText(it, pad, pad, colours);
        if (hidden) showMouse();
    }
}

void buttonsDrawAll(ButtonList& buttons, std::uint8_t focus, std::uint16_t& hint) {
    Button* b = buttons.first;
    if (!b) return;
    do {
        b->item->marked = b->order == focus ? 1 : 0;
        if (b->item->marked) hint = b->item->hint;
        buttonDraw(*b, false);
        b = b->next;
    } while (b != buttons.first);
}

void buttonsHandleEvent(ButtonList& buttons, std::uint8_t focus, std::uint16_t& hint) {
    if (!buttons.current) return;
    std::uint8_t action = actNone;
    if (currentEvent.kind == evKeyboard) action = buttonsKeyAction(buttons, focus, hint);
    else if (currentEvent.kind == evMouseDown || currentEvent.kind == evMouseUp) action = buttonsMouseAction(buttons);
    Button& b = *buttons.current;
    switch (action) {
    case actChoose:
    case actHotKey:
        buttonDraw(b, true);
        beep(0, 200); // silent pause that keeps the pressed look on the screen
        buttonDraw(b, false);
        postCommand(b.item->command);
        break;
    case actRelease:
        buttonDraw(b, false);
        postCommand(b.item->command);
        break;
    case actPress: buttonDraw(b, true); break;
    case actUnpress: buttonDraw(b, false); break;
    default: break;
    }
}

void groupsDrawAll(GroupList& groups) {
    ControlGroup* g = groups.first;
    if (!g) return;
    do {
        ItemPanel& p = *g->panel;
        const Area a = titleArea(p);
        const bool hidden = touches(a.x1, a.y1, a.x2, a.y2);
        if (hidden) hideMouse();
        writeTitle(*g, Colour::Black, Colour::Cyan);
        if (g->kind == kGroupText) {
            ColourScheme onGrey = groupScheme;
            onGrey.normal.textShadow = Colour::LightGrey;
            onGrey.normal.background = Colour::LightGrey;
            panelDraw(p, onGrey);
        } else {
            panelDraw(p, groupScheme);
        }
        if (hidden) showMouse();
        // panelDraw sets shown to 1. Back at 0, the group with the focus passes through
        // gainFocusLook on its next event and gets its bright title and highlight.
        p.shown = 0;
        g = g->next;
    } while (g != groups.first);
}

void groupHandleEvent(ControlGroup& g, std::uint8_t& focus, std::uint16_t& hint) {
    if (g.kind == kGroupText) return;
    ItemPanel& p = *g.panel;
    const bool mouse = currentEvent.kind == evMouseDown || currentEvent.kind == evMouseUp;
    const bool inHitArea = mouse && mouseIn(p.x, p.y - kTitleRise, p.x2, p.y2);
    if (currentEvent.kind == evMouseDown && inHitArea) {
        focus = g.order;
        editing = 0;
    }
    if (focus != g.order) {
        if (p.shown) loseFocusLook(g);
        return;
    }
    if (!p.shown) gainFocusLook(g, hint);

    std::uint8_t action = actNone;
    if (currentEvent.kind == evKeyboard) {
        action = panelKeyAction(p);
        // panelKeyAction gives actNone for Space, so the choice is made here.
        if (currentEvent.keyCode == kKeySpace) action = actChoose;
    } else if (inHitArea && (currentEvent.kind == evMouseDown || currentEvent.kind == evMouseUp)) {
        action = panelMouseAction(p);
        clearEvent(currentEvent, evMouseDown);
    }
    switch (action) {
    case actMove: moveLine(g); break;
    case actChoose: toggleLine(g); break;
    case actHotKey:
        moveLine(g);
        toggleLine(g);
        break;
    default: break;
    }
    if ((action == actMove || action == actChoose || action == actHotKey) && p.ring.current)
        hint = p.ring.current->hint;
    if (g.kind == kGroupInput && p.ring.current) editInputLine(*p.ring.current);
}

void groupsHandleEvent(GroupList& groups, std::uint8_t& focus, std::uint16_t& hint) {
    if (!groups.first) return;
    // Ring order matters for a click: a group before the clicked one was handled while it still
    // had the focus, so it drops its focus look only on the next call; a later one does so in this
    // call.
    groups.cursor = groups.first;
    do {
        groupHandleEvent(*groups.cursor, focus, hint);
        groups.cursor = groups.cursor->next;
    } while (groups.cursor != groups.first);
}

std::string inputLineValue(const Item& line) {
    // A line without a separator gives an empty string. With the separator at index 5 and a width
    // of 4 the result is characters 8 to 11, or fewer if the caption ends earlier.
    const std::size_t sep = separatorPos(line.text);
    if (sep == std::string::npos) return {};
    std::string v = line.text.substr(sep + 3, line.valueWidth);
    if (v.size() > kMaxCaption) v.resize(kMaxCaption);
    return v;
}

void resetControlState() {
    editing = 0;
    caretPos = 1;
    caretX = 0;
}

} // namespace kalvar
