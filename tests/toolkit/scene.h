// A driver for toolkit scenes on the offscreen screen: a small menu, status line or dialog,
// a list of events fed one main-loop pass at a time through currentEvent, and the state and
// screen read back afterwards.
//
// getEvent polls the real machine, so a pass here sets currentEvent (and the mouse position)
// directly and then calls the handlers as the main loop does: menuHandleEvent while no dialog
// is open, dialogHandleEvent, statusLineHandleEvent. What the handlers leave in currentEvent
// is recorded; then the pass clears it, as the dispatcher would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/timer.h"
#include "tests/support/offscreen_machine.h"
#include "toolkit/dialogs.h"
#include "toolkit/menus.h"
#include "toolkit/status_line.h"

namespace kalvar::test {

// The sound switch the toolkit's beeps follow (a pressed button's pause waits only with sound on).
inline void setSoundForTest(bool on) {
    static bool soundOn = true;
    soundOn = on;
    connectSoundSwitch(&soundOn);
}

// One input for one pass.
struct Step {
    Event event;
    std::int16_t x = -1, y = -1; // mouse position for mouse steps; -1 = leave it
};
Step key(std::uint8_t code);
Step down(std::int16_t x, std::int16_t y); // left button held at (x, y)
Step up(std::int16_t x, std::int16_t y);   // left button released at (x, y)
Step command(std::uint16_t code);
Step idle(); // a pass with an empty event

// Joins a private detached machine with the offscreen display once per test program. Every
// test starts with the toolkit state reset, UI level 1 pushed, sound off, no mouse driver
// (the position is set by the steps), and the screen painted in kUntouched.
class ToolkitTest : public ::testing::Test {
protected:
    static constexpr std::uint8_t kUntouched = 13; // no toolkit part draws in colour 13
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
};

struct Scene {
    Menu* menu = nullptr;
    Dialog* dialog = nullptr; // the open dialog, as the application keeps it
    StatusLine* statusLine = nullptr;
    std::string hintText; // passed to the status line
    std::uint16_t menuHint = 0;
    std::uint16_t dialogHint = 0;
    std::vector<Event> results; // currentEvent after the handlers of each pass

    // One pass. Returns what the handlers left in currentEvent.
    Event feed(const Step& step);
    void feedAll(std::initializer_list<Step> steps);
    // The commands posted in the passes so far, in order.
    std::vector<std::uint16_t> commands() const;
    const Event& last() const { return results.back(); }
};

// Sample dialogs, centred on (313, 209) like the application's.
//  buildQuitDialog: a text group at (16, 16) "Do you wish to QUIT ?", buttons "Yes" (50, 40;
//    hot Y, command 67, hint 8) and "No" (133, 40; hot N, command 257, hint 24).
//  buildRecordDialog, focus stops in this order:
//    1 input group "Time" at (16, 16): "Delay    " (hot D, "1.00"), "Scr saver" (hot S, "600")
//    2 radio group "Synchro mode" at (170, 16): "Single" (S), "Serial" (S, checked)
//    3 check group "Show" at (170, 70): "Sin1 & Sin2 " (hot 1), "Pulse" (P, checked), "Noise" (N)
//    4 " Ok " (16, 135; 258, hint 23), 5 "Cancel" (70, 135; 257, hint 24),
//    6 "Wait" (140, 135; hot A at position 2, an input character; 82)
//    The dialog spans (148, 126)-(478, 293).
std::unique_ptr<Dialog> buildQuitDialog();
std::unique_ptr<Dialog> buildRecordDialog();

// Screen access (pixel and countColour come with the offscreen machine).
// Every pixel of the rectangle, row by row.
std::vector<std::uint8_t> grab(int x1, int y1, int x2, int y2);
// The text in the 8x8 cells from (x, y) rightwards, reading pixels of `colour` as set; a cell
// that matches no printable glyph reads as '\x7f'.
std::string readText(int x, int y, std::size_t length, std::uint8_t colour);

} // namespace kalvar::test
