// The status line: the bottom line of the screen, a full-width row of items that each name a
// key and an action ("F1 Help", "F2 Menu", "Alt+X Quit"), followed by a hint area with one
// line of text about the current context. Items fire by their keys or by the mouse and post
// their commands. The line redraws itself when the level's line or the hint changes.
//
// Building: auto line = statusLineBegin(); statusLineAddItem("F1 Help", 2, 1, kKeyF1, cmHelp, 0);
// ... ; after all lines statusLineInvalidate(), so that the first statusLineHandleEvent draws.
// Main loop: statusLineHandleEvent(lineOfLevel, hintTextOfLevel) at every event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/panels.h"

namespace kalvar {

struct StatusLine {
    std::unique_ptr<ItemPanel> panel; // layout 1 (full-width row), unframed
};

// Toolkit state for the status line.
extern StatusLine* shownStatusLine;    // the line on screen; while building, the line being built
extern std::string shownHint;          // the hint text on screen
extern std::uint8_t statusHighlighted; // an item is drawn highlighted (mouse held on it)

// New line (panel at (0, 0), layout 1, unframed); shownHint := empty; shownStatusLine := it.
std::unique_ptr<StatusLine> statusLineBegin();
// An item of the line under construction: the first hotLen characters are the key label in the
// hot colour; keyCode is the key that fires it (187 F1, 188 F2, 173 Alt+X).
void statusLineAddItem(const std::string& text, std::uint8_t hotLen, std::uint8_t marked, std::uint8_t keyCode,
                       std::uint16_t command, std::uint16_t hint);
// shownStatusLine := none: the next statusLineHandleEvent draws its line.
void statusLineInvalidate();
// Places the line at the bottom of the screen (y 465) and draws it; shownStatusLine := line.
void statusLineDraw(StatusLine& line);
// Redraw if another line is shown, show the hint when it changed, then keys and mouse: a key
// of an item posts its command; press, slide and release over the items with the highlight.
void statusLineHandleEvent(StatusLine& line, const std::string& hintText);

// The hint area of the shown line (left edge, top, right edge, bottom); for tests and callers
// that need to know where the hint is written.
struct HintArea {
    std::int16_t x1, y1, x2, y2;
};
HintArea statusHintArea(const StatusLine& line);

// Resets shownStatusLine, shownHint and statusHighlighted (tests).
void resetStatusLineState();

} // namespace kalvar
