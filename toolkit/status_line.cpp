/*
 * Runs a one-row panel at the bottom of the screen, with a hint text in the space right of its
 * items. Each event first repairs the picture, redrawing the bar if another line was shown and the
 * hint if its text changed, then goes to the panel's action functions. A chosen item turns
 * currentEvent into a command event. shownStatusLine is both the target for added items and the
 * record of what is on screen.
 */
#include "toolkit/status_line.h"

#include "platform/events.h"
#include "platform/graphics.h"
#include "platform/interrupts.h"
#include "platform/text_writer.h"
#include "toolkit/menus.h"

namespace kalvar {

StatusLine* shownStatusLine = nullptr;
std::string shownHint;
std::uint8_t statusHighlighted = 0;

namespace {

bool cursorTouches(int x1, int y1, int x2, int y2) {
    return cursorTouchesRect(static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y1),
                             static_cast<std::uint16_t>(x2), static_cast<std::uint16_t>(y2));
}

void showHint(const StatusLine& line, const std::string& text) {
    const HintArea r = statusHintArea(line);
    const bool touches = cursorTouches(r.x1, r.y1, r.x2, r.y2);
    if (touches) hideMouse();
    {
        InterruptsDisabled irq;
        gfxSetFillStyle(kSolid, statusScheme.normal.background);
        gfxBar(r.x1, r.y1, r.x2, r.y2);
    }
    if (!text.empty()) {
        InterruptsDisabled irq;
        gfxSetColour(statusScheme.normal.textColour);
        gfxLine(r.x1, r.y1, r.x1, r.y2);
        setTextColours(statusScheme.normal.textColour, statusScheme.normal.background);
        const int tx = r.x1 + itemPadX;
        // The writer does not clip: a hint longer than the area is cut at its right end.
        const int room = (r.x2 - tx + 1) / 8;
        // With r.x1 = 200 and r.x2 = 639, tx is 208 and 54 characters fit. A negative room must be
        // caught before the cast, which would turn it into a huge length and let the whole text
        // through.
        const std::string shown = room <= 0 ? std::string() : text.substr(0, static_cast<std::size_t>(room));
        writeText(static_cast<std::int16_t>(tx), static_cast<std::int16_t>(r.y1 + itemPadY), shown);
    }
    if (touches) showMouse();
    // The uncut text is stored; storing the cut one would make a long hint differ from hintText at
    // every event and be redrawn each time.
    shownHint = text;
}

// Overwrites the key or mouse event in place, so whoever reads currentEvent afterwards sees the
// command instead.
void postCommand(std::uint16_t command) {
    currentEvent.kind = evCommand;
    currentEvent.command = command;
}

} // namespace

HintArea statusHintArea(const StatusLine& line) {
    const ItemPanel& p = *line.panel;
    const Item* last = panelLastItem(p);
    if (!last) return {p.x, p.y, p.x2, p.y2};
    return {static_cast<std::int16_t>(last->x2 + 1), last->y1, p.x2, last->y2};
}

// The new line counts as shown at once, so statusLineHandleEvent will not paint it by itself;
// statusLineDraw or statusLineInvalidate has to come first.
std::unique_ptr<StatusLine> statusLineBegin() {
    auto line = std::make_unique<StatusLine>();
    line->panel = panelCreate(0, 0, kLayoutFullRow, 0);
    shownHint.clear();
    shownStatusLine = line.get();
    return line;
}

void statusLineAddItem(const std::string& text, std::uint8_t hotLen, std::uint8_t marked, std::uint8_t keyCode,
                       std::uint16_t command, std::uint16_t hint) {
    if (!shownStatusLine) return;
    panelAddItem(*shownStatusLine->panel, text, marked, 1, hotLen, keyCode, command, hint);
}

void statusLineInvalidate() { shownStatusLine = nullptr; }

void statusLineDraw(StatusLine& line) {
    ItemPanel& p = *line.panel;
    const int th = gfxTextHeight("M");
    panelPlace(0, static_cast<std::int16_t>(gfxMaxY() - (th + 2 * itemPadY)), p);
    const bool touches = cursorTouches(p.x, p.y, p.x2, p.y2);
    if (touches) hideMouse();
    panelDraw(p, statusScheme);
    if (touches) showMouse();
    shownStatusLine = &line;
    // The bar has covered the hint area: whatever hint was there is gone from the screen.
    shownHint.clear();
    // panelDraw paints every item in the normal colours, so no highlight is left.
    statusHighlighted = 0;
}

void statusLineHandleEvent(StatusLine& line, const std::string& hintText) {
    ItemPanel& p = *line.panel;
    const Item* last = panelLastItem(p);
    if (!last) return;
    if (shownStatusLine != &line) statusLineDraw(line);
    if (shownHint != hintText) showHint(line, hintText);

    std::uint8_t action = actNone;
    if (currentEvent.kind == evKeyboard) {
        // Going straight to the hot key search means arrow keys do not move the current item here.
        if (p.hotKeys.has(currentEvent.keyCode)) action = panelHotKeyAction(p);
    } else if (currentEvent.kind == evMouseDown || currentEvent.kind == evMouseUp) {
        // The tested area ends at the last item, so a click on the hint counts as outside and
        // removes the highlight.
        if (mouseInRect(static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.y),
                        static_cast<std::uint16_t>(last->x2), static_cast<std::uint16_t>(last->y2))) {
            action = panelMouseAction(p);
        } else if (statusHighlighted) {
            itemDraw(*p.ring.current, statusScheme.normal);
            statusHighlighted = 0;
        }
    }
    pendingAction = action;

    Item* current = p.ring.current;
    switch (action) {
    case actChoose:
    case actHotKey:
        postCommand(current->command);
        if (action == actChoose) itemDraw(*current, statusScheme.normal);
        statusHighlighted = 0;
        break;
    case actMove:
        if (p.ring.mark != current) {
            itemMoveHighlight(p.ring.mark, current, statusScheme);
            statusHighlighted = 1;
        } else if (!statusHighlighted) {
            // The press hit the item that was already current. itemMoveHighlight draws nothing for
            // equal items, so the highlight is painted directly.
            itemDraw(*current, statusScheme.highlighted);
            statusHighlighted = 1;
        }
        break;
    default: break;
    }
    pendingAction = actNone;
}

void resetStatusLineState() {
    shownStatusLine = nullptr;
    shownHint.clear();
    statusHighlighted = 0;
}

} // namespace kalvar
