/*
 * Builds rings of text items, gives them screen rectangles, paints them and turns currentEvent
 * into a PanelAction. A panel is created empty, filled, then placed; only placing computes the
 * item rectangles, so drawing and mouse tests must come after it. The action functions move the
 * ring's current item and leave the former one in mark but draw nothing, so the caller hands both
 * to itemMoveHighlight. A separate stack of UI levels keeps uiLevel equal to its top.
 */
#include "toolkit/panels.h"

#include <algorithm>

#include "platform/events.h"
#include "platform/graphics.h"
#include "platform/interrupts.h"
#include "platform/text_writer.h"

namespace kalvar {

namespace {

std::string cutTo(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(0, n) : s; }

std::int16_t textHeightM() { return static_cast<std::int16_t>(gfxTextHeight("M")); }

// Two walks round the ring: the first finds the widest caption, the second gives every item that
// width, so highlight bars line up. A widest caption of 80 pixels gives x2 = x1 + 96. The ring
// must not be empty, because the loops read the first item before testing anything.
void layoutColumn(ItemPanel& p) {
    Item* first = p.ring.first;
    int w = 0;
    Item* it = first;
    do {
        w = std::max(w, gfxTextWidth(it->text));
        it = it->next;
    } while (it != first);
    const int th = textHeightM();
    it = first;
    Item* prev = nullptr;
    do {
        it->x1 = p.x;
        it->x2 = static_cast<std::int16_t>(it->x1 + w + 2 * itemPadX);
        // Each item starts on the bottom line of the one above. Rectangles are inclusive, so that
        // pixel line belongs to both neighbours.
        it->y1 = prev ? prev->y2 : static_cast<std::int16_t>(p.y + itemPadY);
        it->y2 = static_cast<std::int16_t>(it->y1 + th + 2 * itemPadY);
        p.x2 = it->x2;
        prev = it;
        it = it->next;
    } while (it != first);
    p.y2 = static_cast<std::int16_t>(prev->y2 + itemPadY);
}

// Items stand side by side, each as wide as its own caption plus padding. With p.x = 0 and a first
// caption of 48 pixels, x1 = 8 and x2 = 72, and the next item starts at 72. The ring must not be
// empty.
void layoutRow(ItemPanel& p) {
    Item* first = p.ring.first;
    const int th = textHeightM();
    std::int16_t x = static_cast<std::int16_t>(p.x + itemPadX);
    Item* it = first;
    Item* last = first;
    do {
        it->x1 = x;
        it->x2 = static_cast<std::int16_t>(it->x1 + gfxTextWidth(it->text) + 2 * itemPadX);
        it->y1 = p.y;
        it->y2 = static_cast<std::int16_t>(it->y1 + th + 2 * itemPadY + 1);
        x = it->x2;
        last = it;
        it = it->next;
    } while (it != first);
    p.x2 = static_cast<std::int16_t>(last->x2 + itemPadX);
    p.y2 = last->y2;
    // The right edge now comes from the screen, not from the items; the space after the last item
    // is what statusHintArea hands out for hints.
    if (p.layout == kLayoutFullRow) p.x2 = static_cast<std::int16_t>(gfxMaxX() - p.margin);
}

} // namespace

std::unique_ptr<ItemPanel> panelCreate(std::int16_t x, std::int16_t y, PanelLayout layout, std::uint8_t framed) {
    auto p = std::make_unique<ItemPanel>();
    p->margin = framed != 0 ? 3 : 0;
    p->x = static_cast<std::int16_t>(x + p->margin);
    p->y = static_cast<std::int16_t>(y + p->margin);
    p->x2 = p->x;
    p->y2 = p->y;
    p->layout = layout;
    return p;
}

// Example: "Exit" with hotPos 2 and hotLen 1 gives hot text "x", offset 1 and hot key 'X'. The
// panel's hotKeys set is not updated here; panelAddItem does that.
void itemSetCaption(Item& item, const std::string& text, std::uint8_t hotPos, std::uint8_t hotLen,
                    std::uint8_t keyCode) {
    item.text = cutTo(text, kMaxCaption);
    item.hotText.reset();
    item.hotOffset = 0;
    item.hotKey = 0;
    if (hotPos == 0) return;
    std::string hot;
    // The bound check matters because substr throws when its start lies beyond the end of the
    // string.
    if (hotPos <= item.text.size()) hot = cutTo(item.text.substr(hotPos - 1u, hotLen), kMaxHotText);
    item.hotText = hot;
    item.hotOffset = static_cast<std::uint8_t>(hotPos - 1);
    // A hot position past the caption (or a zero length) names no letter: no hot key then.
    if (hotLen > 1) item.hotKey = keyCode;
    else if (!hot.empty()) item.hotKey = upCase(static_cast<std::uint8_t>(hot[0]));
}

Item& panelAddItem(ItemPanel& panel, const std::string& text, std::uint8_t marked, std::uint8_t hotPos,
                   std::uint8_t hotLen, std::uint8_t keyCode, std::uint16_t command, std::uint16_t hint) {
    ItemRing& ring = panel.ring;
    auto owned = std::make_unique<Item>();
    Item* item = owned.get();
    // The vector holds pointers, so when it grows the items stay where they are and the raw ring
    // pointers remain valid.
    ring.storage.push_back(std::move(owned));
    if (!ring.current) {
        item->prev = item->next = item;
        ring.first = item;
    } else {
        Item* after = ring.current;
        item->prev = after;
        // The old after->next is needed twice, so after->next is overwritten last. Adding B to a
        // ring of A alone ends with both links of each item pointing at the other.
        item->next = after->next;
        after->next->prev = item;
        after->next = item;
    }
    ring.current = item;
    itemSetCaption(*item, text, hotPos, hotLen, keyCode);
    item->marked = marked;
    item->command = command;
    item->hint = hint;
    item->valueWidth = 0;
    item->submenu = nullptr;
    // An item without a hot key adds code 0 to the set, so a hit in the set does not yet prove
    // that an item matches.
    panel.hotKeys.add(item->hotKey);
    return *item;
}

void panelRewind(ItemPanel& panel) { panel.ring.current = panel.ring.first; }

void panelNext(ItemPanel& panel) {
    if (panel.ring.current) panel.ring.current = panel.ring.current->next;
}

void panelPrev(ItemPanel& panel) {
    if (panel.ring.current) panel.ring.current = panel.ring.current->prev;
}

Item* panelLastItem(const ItemPanel& panel) { return panel.ring.first ? panel.ring.first->prev : nullptr; }

void panelPlace(std::int16_t x, std::int16_t y, ItemPanel& panel) {
    panel.x = static_cast<std::int16_t>(x + panel.margin);
    panel.y = static_cast<std::int16_t>(y + panel.margin);
    // An empty panel shrinks to a point and returns here, since both layout helpers need a first
    // item.
    if (!panel.ring.first) {
        panel.x2 = panel.x;
        panel.y2 = panel.y;
        return;
    }
    if (panel.layout == kLayoutColumn) layoutColumn(panel);
    else layoutRow(panel);
}

void itemDrawText(const Item& item, std::uint8_t dx, std::uint8_t dy, const ItemColours& colours) {
    InterruptsDisabled irq;
    const auto x = static_cast<std::int16_t>(item.x1 + dx);
    const auto y = static_cast<std::int16_t>(item.y1 + dy);
    setTextColours(colours.textColour, kTransparent);
    setTextShadow(colours.textShadow);
    writeShadowText(x, y, item.text);
    if (item.hotText) {
        setTextColours(colours.hotColour, kTransparent);
        setTextShadow(colours.hotShadow);
        // The hot part is written over the finished caption. Characters count as 8 pixels wide, so
        // an offset of 2 puts it 16 pixels to the right.
        writeShadowText(static_cast<std::int16_t>(x + 8 * item.hotOffset), y, *item.hotText);
    }
}

void itemDraw(const Item& item, const ItemColours& colours) {
    // Tested once and kept, so that hideMouse and showMouse stay paired even if the mouse moves
    // during the drawing.
    const bool touches = cursorTouchesRect(static_cast<std::uint16_t>(item.x1), static_cast<std::uint16_t>(item.y1),
                                           static_cast<std::uint16_t>(item.x2), static_cast<std::uint16_t>(item.y2));
    if (touches) hideMouse();
    fillArea(item.x1, item.y1, item.x2, item.y2, kSolid, colours.background);
    itemDrawText(item, itemPadX, itemPadY, colours);
    if (touches) showMouse();
}

void itemMoveHighlight(const Item* oldItem, const Item* newItem, const ColourScheme& scheme) {
    if (oldItem == newItem) return;
    if (oldItem) itemDraw(*oldItem, scheme.normal);
    if (newItem) itemDraw(*newItem, scheme.highlighted);
}

void panelDrawTexts(const ItemPanel& panel, const ItemColours& colours) {
    const Item* start = panel.ring.current;
    if (!start) return;
    const Item* it = start;
    do {
        itemDrawText(*it, itemPadX, itemPadY, colours);
        it = it->next;
    } while (it != start);
}

void panelDraw(ItemPanel& panel, const ColourScheme& scheme) {
    {
        InterruptsDisabled irq;
        const int m = panel.margin;
        gfxSetColour(scheme.frameColour);
        gfxSetFillStyle(kSolid, scheme.normal.background);
        gfxBar(panel.x - m, panel.y - m, panel.x2 + m, panel.y2 + m);
        // The line runs one pixel outside the item area; with a margin of 3, two pixels of
        // background remain beyond it.
        if (m > 0) gfxRectangle(panel.x - 1, panel.y - 1, panel.x2 + 1, panel.y2 + 1);
    }
    panelDrawTexts(panel, scheme.normal);
    panel.shown = 1;
}

void drawShadowBar(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t offset,
                   std::uint8_t pattern, Colour faceColour, Colour barShadowColour) {
    // The shadow goes first, so the face covers the overlap and only a strip at the right and
    // bottom stays visible.
    gfxSetFillStyle(pattern, barShadowColour);
    gfxBar(x1 + offset, y1 + offset, x2 + offset, y2 + offset);
    gfxSetFillStyle(pattern, faceColour);
    gfxBar(x1, y1, x2, y2);
}

std::uint8_t panelKeyAction(ItemPanel& panel) {
    const std::uint8_t k = currentEvent.keyCode;
    if (k == kKeyEsc) return actClose;
    ItemRing& ring = panel.ring;
    const bool row = panel.layout == kLayoutRow || panel.layout == kLayoutFullRow;
    const bool column = panel.layout == kLayoutColumn;
    switch (k) {
    case kKeyHome:
    case kKeyUp:
    case kKeyLeft:
    case kKeyRight:
    case kKeyEnd:
    case kKeyDown:
        ring.mark = ring.current;
        // With no items, mark and current are both null here, which itemMoveHighlight treats as
        // nothing to draw.
        if (!ring.current) return actMove;
        if ((k == kKeyRight && row) || (k == kKeyDown && column)) panelNext(panel);
        if ((k == kKeyLeft && row) || (k == kKeyUp && column)) panelPrev(panel);
        if (k == kKeyHome) ring.current = ring.first;
        if (k == kKeyEnd) ring.current = ring.first->prev;
        return actMove;
    default: break;
    }
    // The set spares a walk round the ring for keys that no item uses. Upper-casing lets a typed
    // 's' find the hot key 'S'.
    if (panel.hotKeys.has(upCase(k))) return panelHotKeyAction(panel);
    return actNone;
}

std::uint8_t panelHotKeyAction(ItemPanel& panel) {
    ItemRing& ring = panel.ring;
    ring.mark = ring.current;
    // The search begins with the current item itself, so when two items share a hot key, repeating
    // the key stays on the one already current.
    Item* start = ring.current;
    if (!start) return actNone;
    const std::uint8_t k = currentEvent.keyCode;
    Item* it = start;
    do {
        // Key code 0 is refused, otherwise it would match the first item that has no hot key.
        if (k != 0 && upCase(k) == it->hotKey) {
            ring.current = it;
            return actHotKey;
        }
        it = it->next;
    } while (it != start);
    return actNone;
}

namespace {
bool mouseInItem(const Item& it) {
    return mouseInRect(static_cast<std::uint16_t>(it.x1), static_cast<std::uint16_t>(it.y1),
                       static_cast<std::uint16_t>(it.x2), static_cast<std::uint16_t>(it.y2));
}
} // namespace

std::uint8_t panelMouseAction(ItemPanel& panel) {
    ItemRing& ring = panel.ring;
    if (!ring.current) return actNone;
    // A release counts only over the current item, normally the one the press selected. Pressing
    // on one item and releasing over another chooses nothing.
    if (currentEvent.kind == evMouseUp && mouseInItem(*ring.current)) return actChoose;
    if (currentEvent.kind == evMouseDown) {
        ring.mark = ring.current;
        Item* start = ring.current;
        Item* it = start;
        do {
            if (mouseInItem(*it)) {
                ring.current = it;
                return actMove;
            }
            it = it->next;
        } while (it != start);
    }
    return actNone;
}

// --- UI levels ------------------------------------------------------------------------------

UiLevel uiLevel = kUiNone;

namespace {
std::vector<UiLevel> uiLevelStack;
}

void pushUiLevel(UiLevel level) {
    uiLevelStack.push_back(level);
    uiLevel = level;
}

void popUiLevel() {
    // After pushing 1 and 2, the first pop returns uiLevel to 1 and further pops leave it there.
    // On an empty stack uiLevel is not touched.
    if (uiLevelStack.size() > 1) uiLevelStack.pop_back();
    if (!uiLevelStack.empty()) uiLevel = uiLevelStack.back();
}

std::size_t uiLevelDepth() { return uiLevelStack.size(); }

void resetUiLevels() {
    uiLevelStack.clear();
    uiLevel = kUiNone;
}

} // namespace kalvar
