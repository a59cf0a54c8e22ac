// The application shell: the main menu, the two status lines, the hint texts, and the start-up
// of the user interface. The main loop hands every event to the menu (while no dialog is
// open), the open dialog and the status line of the current UI level through the three steps
// below, then to the dispatcher (dispatch.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "shell/hints.h"
#include "toolkit/menus.h"
#include "toolkit/status_line.h"

namespace kalvar {

// Built by initShell, kept until the program ends.
extern std::unique_ptr<Menu> mainMenu;
extern std::unique_ptr<StatusLine> desktopStatusLine; // UI level 1
extern std::unique_ptr<StatusLine> shortStatusLine;   // UI levels 2 and 3: "F1 Help" alone
extern TextList hintTexts;
// One hint slot per UI level (index 1 desktop, 2 menu, 3 dialog): the id of the hint text the
// status line shows on that level.
extern std::array<std::uint16_t, 4> hintSlots;
// The screen's largest x and y (639, 479), stored when the graphics screen opens.
extern std::int16_t screenMaxX, screenMaxY;

void buildMainMenu();
void buildStatusLines();
void buildHints();

// The first parameter "d" turns mouse-button events off (demonstrations). The arguments come
// without the program name.
void applyCommandLine(const std::vector<std::string>& arguments);

// The start-up of the user interface: command-line switch, graphics screen, menu, status lines,
// dialogs, hints (and the drawing and naming hooks of processing runs), mouse, keyboard,
// random seed, strip layout; then cmNothing is posted, UI level 1 pushed and the desktop's
// hint slot set to the start-up line.
void initShell(const std::vector<std::string>& arguments);

// The status line of a UI level, and the hint text its slot names.
StatusLine& statusLineForLevel(UiLevel level);
std::string hintTextForLevel(UiLevel level);

// The main loop's three layers, each looking at currentEvent.
void shellMenuHandleEvent();       // the menu, only while no dialog is open
void shellDialogHandleEvent();     // the open dialog, if any
void shellStatusLineHandleEvent(); // the status line of the current UI level

// The window's close button, from any state: an open dialog closes as Esc closes it (nothing
// taken from it), an active menu closes all its levels, a pending command is dropped, and
// cmQuitDialog is posted, so the Quit confirmation opens. While the Quit confirmation itself is
// open, nothing more happens.
void shellWindowClosed();

} // namespace kalvar
