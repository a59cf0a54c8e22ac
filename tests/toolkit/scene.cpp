/*
 * Builds input steps and sample dialogs, resets the toolkit between tests and runs the handlers
 * for one pass at a time. Scene::feed puts a step into the globals currentEvent, mouseX and
 * mouseY, lets the handlers change the event in turn, and stores what remains. The tests then
 * compare these results, the handlers' state and the pixels read by grab and readText.
 */
#include "tests/support/glyphs.h"
#include "tests/support/offscreen_machine.h"
#include "scene.h"

#include <unistd.h>

#include <cstdlib>

#include "machine/font.h"
#include "machine/machine.h"
#include "platform/graphics.h"
#include "platform/timer.h"
#include "toolkit/controls.h"
#include "platform/timer.h"

namespace kalvar::test {

Step key(std::uint8_t code) {
    Step s;
    s.event.kind = evKeyboard;
    s.event.keyCode = code;
    return s;
}

Step down(std::int16_t x, std::int16_t y) {
    Step s;
    s.event.kind = evMouseDown;
    s.event.buttons = 1;
    s.x = x;
    s.y = y;
    return s;
}

Step up(std::int16_t x, std::int16_t y) {
    // The release differs from the press in its kind alone; buttons keeps the value 1.
    Step s = down(x, y);
    s.event.kind = evMouseUp;
    return s;
}

Step command(std::uint16_t code) {
    Step s;
    s.event.kind = evCommand;
    s.event.command = code;
    return s;
}

Step idle() { return Step{}; }

// gtest calls this once per fixture class, so startOffscreenMachine is called repeatedly within
// one test program.
void ToolkitTest::SetUpTestSuite() { startOffscreenMachine("toolkit"); }

void ToolkitTest::SetUp() {
    setSoundForTest(false);
    resetUiLevels();
    // Pushed after the reset, so every test begins at a depth of exactly 1.
    pushUiLevel(kUiDesktop);
    resetMenuState();
    resetStatusLineState();
    resetDialogState();
    resetControlState();
    currentEvent = {};
    mousePresent = false;
    // A resting place away from the menus, dialogs and status items, so that steps without a
    // position hit none of them.
    mouseX = 600;
    mouseY = 300;
    gfxSetTextJustify(kJustifyLeft, kJustifyTop);
    // gfxBar fills with the current style, so the style has to be set first.
    gfxSetFillStyle(1, Colour{kUntouched});
    gfxBar(0, 0, 639, 479);
}

void ToolkitTest::TearDown() { currentEvent = {}; }

Event Scene::feed(const Step& step) {
    currentEvent = step.event;
    // Key, command and idle steps carry x = -1 and keep the last mouse position.
    if (step.x >= 0) {
        mouseX = step.x;
        mouseY = step.y;
    }
    // The order matters: a handler sees the event as the earlier ones left it, so a key the menu
    // consumed never reaches the status line. A command posted by the status line comes too late
    // for the menu, and as the event is cleared below, a test must feed that command itself.
    if (!dialog && menu) menuHandleEvent(*menu, menuHint);
    dialogHandleEvent(dialog, dialogHint);
    if (statusLine) statusLineHandleEvent(*statusLine, hintText);
    results.push_back(currentEvent);
    currentEvent = {};
    // Returned by value, so an event kept by a test survives later passes that make results grow.
    return results.back();
}

void Scene::feedAll(std::initializer_list<Step> steps) {
    for (const Step& s : steps) feed(s);
}

// Also counts a command step that no handler consumed, since it is still an evCommand at the end
// of its pass.
std::vector<std::uint16_t> Scene::commands() const {
    std::vector<std::uint16_t> out;
    for (const Event& e : results)
        if (e.kind == evCommand) out.push_back(e.command);
    return out;
}

std::unique_ptr<Dialog> buildQuitDialog() {
    std::unique_ptr<Dialog> d;
    dialogBegin(kUiDialog, d, 313, 209, " Quit ");
    dialogBeginGroup(16, 16, kLayoutColumn, 0, "", kGroupText);
    dialogAddChoice("Do you wish to QUIT ?", 0, 0, 0);
    dialogEndGroup();
    dialogAddButton(50, 40, "Yes", 1, 1, 0, 67, 8);
    dialogAddButton(133, 40, "No", 1, 1, 0, kCmCancel, 24);
    dialogSetFocusCount();
    dialogEnd();
    return d;
}

std::unique_ptr<Dialog> buildRecordDialog() {
    std::unique_ptr<Dialog> d;
    dialogBegin(kUiDialog, d, 313, 209, " Record ");
    dialogBeginGroup(16, 16, kLayoutColumn, 0, "Time", kGroupInput);
    dialogAddInput("Delay    ", 1, "1.00", 0, 0);
    dialogAddInput("Scr saver", 1, "600", 0, 0);
    dialogEndGroup();
    dialogBeginGroup(170, 16, kLayoutColumn, 0, "Synchro mode", kGroupRadio);
    dialogAddChoice("Single", 1, 0, 0);
    dialogAddChoice("Serial", 1, 1, 0);
    dialogEndGroup();
    dialogBeginGroup(170, 70, kLayoutColumn, 0, "Show", kGroupCheck);
    dialogAddChoice("Sin1 & Sin2 ", 4, 0, 0);
    dialogAddChoice("Pulse", 1, 1, 0);
    dialogAddChoice("Noise", 1, 0, 0);
    dialogEndGroup();
    dialogAddButton(16, 135, " Ok ", 0, 1, 0, kCmOK, 23);
    dialogAddButton(70, 135, "Cancel", 0, 1, 0, kCmCancel, 24);
    dialogAddButton(140, 135, "Wait", 2, 1, 0, 82, 0);
    dialogSetFocusCount();
    dialogEnd();
    return d;
}

// Both corners are included: (0, 16) to (200, 100) gives 201 * 85 = 17085 values. Two grabs of the
// same rectangle can be compared directly.
std::vector<std::uint8_t> grab(int x1, int y1, int x2, int y2) {
    std::vector<std::uint8_t> out;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) out.push_back(pixel(x, y));
    return out;
}

// A pixel counts as set on an exact colour match, so a caption with a red hot letter has to be
// read in two calls, one per colour.
std::string readText(int x, int y, std::size_t length, std::uint8_t colour) {
    return textAt(x, y, length, [colour](int px, int py) { return pixel(px, py) == colour; });
}

} // namespace kalvar::test
