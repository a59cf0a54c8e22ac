// The program frame. The steps that belong to the user interface (menu, dialogs, status line,
// desktop status line) are small named seams here until the shell provides them.
#include "core/program.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/settings.h"
#include "machine/machine.h"
#include "platform/events.h"
#include "platform/graphics.h"
#include "platform/text_writer.h"
#include "shell/commands.h"
#include "signal/random.h"
#include "signal/sample_array.h"

namespace kalvar {

std::vector<std::string> programArguments;

namespace {

constexpr std::uint8_t kSolid = 1;
constexpr std::uint8_t kTitleColour = 7;
constexpr std::uint8_t kTitleTextColour = 1;
constexpr std::uint8_t kWorkAreaColour = 3;
constexpr std::uint8_t kTransparent = 255;

// --- seams for the user interface ---------------------------------------------------------
void seamSaveDacPalette() {}
void seamMenuHandleEvent() {}
void seamDialogHandleEvent() {}
bool seamDialogOpen() { return false; }
void seamStatusLineHandleEvent() {}
void seamDrawDesktopStatusLine() {}

// The start-up part of the user interface as far as it exists without the shell: the
// command-line switch, the graphics screen, mouse, keyboard, random seed, strip layout and
// the first event. The shell's initShell replaces it (and adds the menu, status lines,
// dialogs, hint texts and the UI level).
void seamInitShell() {
    if (!programArguments.empty() && programArguments[0] == "d") mouseButtonsEnabled = false;
    openGraphics(12, 2, "EGAVGA");
    const std::int16_t maxX = static_cast<std::int16_t>(gfxMaxX());
    const std::int16_t maxY = static_cast<std::int16_t>(gfxMaxY());
    initMouse(static_cast<std::int16_t>(maxX / 2), 440, 0, 7, static_cast<std::int16_t>(maxX - 7),
              static_cast<std::int16_t>(maxY - 7));
    resetKeyboard();
    seedRandomFromClock();
    computeStripLayout(settings);
    currentEvent.kind = evCommand;
    currentEvent.command = cmNothing;
}

// --- start-up steps -----------------------------------------------------------------------
void joinMachine() {
    std::string error;
    if (machine::machineStart(machine::StartOptions{}, &error)) return;
    std::printf("%s\n", error.c_str());
    std::fflush(stdout);
    std::exit(1);
}

void allocateSampleArray() { sampleArray.clear(); }
// The sample array lives for the whole run in static storage: nothing to give back.
void releaseSampleArray() {}

// sampleCount := sampleRate x signalInterval, rounded; a product outside the field's range
// leaves the count as it was.
void settleSampleCount() {
    const long double product = static_cast<long double>(settings.sampleRate) * settings.signalInterval;
    const long double rounded = std::nearbyint(product);
    if (rounded >= 0 && rounded <= std::numeric_limits<std::uint16_t>::max())
        settings.sampleCount = static_cast<std::uint16_t>(rounded);
}

void postNothing() {
    currentEvent.kind = evCommand;
    currentEvent.command = cmNothing;
}

} // namespace

void programMain(int argc, char** argv) {
    programArguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    joinMachine();
    registerGraphicsDriver();
    selectRomFont(1);
    detectGraphics();
    allocateSampleArray();
    updateDerivedValues(settings);
    seamSaveDacPalette();
    settleSampleCount();
    deriveRecordValues(settings.activeParameter, settings);
    seamInitShell();
    drawDesktop();
    for (;;) mainLoopStep();
}

void mainLoopStep() {
    getEvent(currentEvent);
    if (!seamDialogOpen()) seamMenuHandleEvent();
    seamDialogHandleEvent();
    seamStatusLineHandleEvent();
    dispatchCommand();
}

void dispatchCommand() {
    if (currentEvent.kind == evCommand) {
        switch (currentEvent.command) {
        case cmNothing: clearEvent(currentEvent, evCommand); break;
        case cmExit: exitProgram();
        default: break;  // no action: the command stays pending
        }
    }
    if (currentEvent.kind != evCommand) clearEvent(currentEvent, currentEvent.kind);
}

void drawDesktop() {
    clearWorkArea();
    fillArea(0, 0, static_cast<std::int16_t>(gfxMaxX()), 15, kSolid, kTitleColour);
    setTextColours(kTitleTextColour, kTransparent);
    writeText(8, 4, "Program Kalvar");
    seamDrawDesktopStatusLine();
    showMouse();
}

void clearWorkArea() {
    hideMouse();
    fillArea(0, 17, static_cast<std::int16_t>(gfxMaxX()), static_cast<std::int16_t>(gfxMaxY() - 16), kSolid,
             kWorkAreaColour);
    showMouse();
    postNothing();
}

void exitProgram() {
    releaseSampleArray();
    gfxClose();
    machine::dosExit(1);
}

} // namespace kalvar
