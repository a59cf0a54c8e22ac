// The dialog builder: a modal box with a light grey face, a black frame line inset 6 pixels, a
// centred title cutting the frame line, control groups and push buttons (controls.h). Built
// once, then opened, filled, run one event at a time, read back and closed, any number of times.
//
// Building (coordinates relative to the dialog's top-left corner):
//
//   std::unique_ptr<Dialog> quit;
//   dialogBegin(kUiDialog, quit, 313, 209, " Quit ");
//   dialogBeginGroup(16, 16, kLayoutColumn, 0, "", kGroupText);
//   dialogAddChoice("Do you wish to QUIT ?", 0, 0, 0);
//   dialogEndGroup();
//   dialogAddButton(50, 40, "Yes", 1, 1, 0, cmYesButton, 8);
//   dialogAddButton(133, 40, "No", 1, 1, 0, cmCancel, 24);
//   dialogSetFocusCount();
//   dialogEnd();
//
// Running: Dialog* open = quit.get(); dialogOpen(*open); then the put operations in the order
// of the groups and lines (dialogPutChoice per choice group, dialogPutText per input line);
// the main loop calls dialogHandleEvent(open, hint) for every event. Enter posts cmOK (258)
// and leaves the dialog open: read the values back with dialogGetChoice / dialogGetText in the
// same order, then dialogClose(open). Esc and a button posting cmCancel (257) close it inside
// dialogHandleEvent; `open` becomes null then.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics.h"
#include "toolkit/controls.h"

namespace kalvar {

inline constexpr std::uint16_t kCmNothing = 256;
inline constexpr std::uint16_t kCmCancel = 257;
inline constexpr std::uint16_t kCmOK = 258;

struct Dialog {
    UiLevel level = kUiNone;             // UI level pushed while open
    std::int16_t x1 = 0, y1 = 0;         // top-left; while building the requested centre
    std::int16_t x2 = 0, y2 = 0;         // bottom-right; while building the content's extent
    std::string title;                   // drawn centred on the top frame line
    std::unique_ptr<ButtonList> buttons; // none until the first button
    std::unique_ptr<GroupList> groups;   // none until the first group
    std::uint8_t focusCount = 0;         // number of focus stops
    SavedArea savedImage;                // the screen under the dialog while it is drawn
};

// Toolkit state for dialogs (one set for all dialogs).
extern Dialog* currentDialog;     // under construction; while running, the dialog handled
extern std::uint8_t focus;        // focus-order number of the focused control
extern std::uint8_t buttonCount;  // buttons added to the dialog under construction
extern std::uint8_t dialogDrawn;  // the open dialog is on the screen
extern std::uint8_t rewindOnRead; // the next dialogGetText starts at the first line

// --- building -------------------------------------------------------------------------------
// New dialog with no groups and no buttons; currentDialog and `dialog` := it; focus := 0.
void dialogBegin(UiLevel level, std::unique_ptr<Dialog>& dialog, std::int16_t centreX, std::int16_t centreY,
                 const std::string& title);
// Starts a control group of the kind at (x, y); a title raises the lines by 9 pixels. The
// application passes kLayoutColumn and framed 0. Every kind but kGroupText takes a focus stop.
void dialogBeginGroup(std::int16_t x, std::int16_t y, PanelLayout panelLayout, std::uint8_t framed,
                      const std::string& title, GroupKind kind);
// A radio, check, plain or text line of the current group; hotPos counts within the text.
void dialogAddChoice(const std::string& text, std::uint8_t hotPos, std::uint8_t checked, std::uint16_t hint);
// An input line "label : value" of the current group; the value's length is the field width.
// A file-name line (`nameValue`) also takes letters as characters of its value.
void dialogAddInput(const std::string& label, std::uint8_t hotPos, const std::string& value, std::uint16_t command,
                    std::uint16_t hint, bool nameValue = false);
// Rewinds the current group's panel and lays it out.
void dialogEndGroup();
// A push button at (x, y); the keyCode counts only when hotLen > 1.
void dialogAddButton(std::int16_t x, std::int16_t y, const std::string& caption, std::uint8_t hotPos,
                     std::uint8_t hotLen, std::uint8_t keyCode, std::uint16_t command, std::uint16_t hint);
void dialogSetFocusCount(); // focusCount := focus
// Sizes the dialog to its contents plus 16, centres it on the requested point and moves every
// control there; focus := 1; currentDialog := none; dialogDrawn := 0.
void dialogEnd();

// --- running --------------------------------------------------------------------------------
// currentDialog := it; value cursor := first group; pushes its UI level; posts cmNothing.
void dialogOpen(Dialog& dialog);
// Sets the group at the value cursor from a bit mask (item i from bit i), then the next group.
// A radio group's current line becomes the first set line; with no bit set, the first line.
void dialogPutChoice(std::uint16_t bits);
// Sets the value of the current line of the group at the cursor (cut to the line's
// valueWidth); after the group's last line the cursor moves to the next group.
void dialogPutText(const std::string& text);
// Bit mask of the group at the cursor; then the next group.
std::uint16_t dialogGetChoice();
// The value of the current line of the group at the cursor; movement as for dialogPutText.
void dialogGetText(std::string& text);
// One step of the open dialog for currentEvent: draws it on the first call after dialogOpen,
// Tab moves the focus, buttons then groups handle the event, Esc closes, Enter posts cmOK.
// Writes the hint id of the focused control into hint. Does nothing when dialog is null.
void dialogHandleEvent(Dialog*& dialog, std::uint16_t& hint);
// Restores the screen under the dialog, dialog := null, pops the UI level, posts command 0.
void dialogClose(Dialog*& dialog);

// Resets currentDialog, focus, buttonCount, dialogDrawn and rewindOnRead (tests).
void resetDialogState();

} // namespace kalvar
