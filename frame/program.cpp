// The program frame. The steps that belong to the user interface (menu, dialogs, status line,
// desktop status line, the dispatcher's actions) are the shell's.
#include "frame/program.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "acquisition/screen_saver.h"
#include "base/settings.h"
#include "machine/machine.h"
#include "platform/events.h"
#include "platform/graphics.h"
#include "platform/text_writer.h"
#include "platform/timer.h"
#include "shell/commands.h"
#include "shell/dialogs.h"
#include "shell/dispatch.h"
#include "shell/shell.h"
#include "signal/sample_array.h"
#include "workbench/workbench.h"

namespace kalvar {

std::vector<std::string> programArguments;

namespace {

// --- start-up steps -----------------------------------------------------------------------
void joinMachine() {
    std::string error;
    if (machine::machineStart(machine::StartOptions{}, &error)) return;
    std::fprintf(stderr, "kalvar: %s\n", error.c_str());
    std::exit(1);
}

void allocateSampleArray() { workbench().sampleArray.clear(); }

extern "C" void onStopSignal(int signalNumber) { noteStopSignal(signalNumber); }

// SIGINT, SIGTERM and SIGHUP end the program as Quit does: the screen given back, the machine
// left (its segment released when this was the last program on it); then the signal ends the
// process, so that whoever started it sees which one it was.
[[noreturn]] void endOnSignal(int signalNumber) {
    gfxClose();
    machine::machineStop();
    std::fflush(stdout);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
    std::_Exit(128 + signalNumber);
}

// Installed after the display is up, so that they replace what the display library set.
void installStopSignals() {
    setStopAction(&endOnSignal);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

// sampleCount := sampleRate x signalInterval, rounded; a product outside the field's range
// leaves the count as it was.
void settleSampleCount() {
    const long double product =
        static_cast<long double>(workbench().settings.sampleRate) * workbench().settings.signalInterval;
    const long double rounded = std::nearbyint(product);
    if (rounded >= 0 && rounded <= std::numeric_limits<std::uint16_t>::max())
        workbench().settings.sampleCount = static_cast<std::uint16_t>(rounded);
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
    updateDerivedValues(workbench().settings);
    saveDacPalette(0, 256, savedPalette.data()); // what the screen saver restores
    settleSampleCount();
    deriveRecordValues(workbench().settings.activeParameter, workbench().settings);
    initShell(programArguments);
    drawDesktop();
    installStopSignals();
    for (;;) {
        mainLoopStep();
        if (const int stop = pendingStopSignal(); stop != 0) endOnSignal(stop);
    }
}

void mainLoopStep() {
    getEvent(currentEvent);
    if (takeWindowClose()) shellWindowClosed();
    if (openDialogRef == nullptr) shellMenuHandleEvent();
    shellDialogHandleEvent();
    shellStatusLineHandleEvent();
    dispatchCommand();
}

void dispatchCommand() {
    // A command no row knows (cmHelp) stays pending; dispatchAction leaves the event as its
    // row says.
    if (currentEvent.kind == evCommand) dispatchAction(static_cast<Command>(currentEvent.command));
    if (currentEvent.kind != evCommand) clearEvent(currentEvent, currentEvent.kind);
}

void drawDesktop() {
    clearWorkArea();
    fillArea(0, 0, static_cast<std::int16_t>(gfxMaxX()), 15, kSolid, Colour::LightGrey);
    setTextColours(Colour::Blue, kTransparent);
    writeText(8, 4, "Program Kalvar");
    statusLineDraw(*desktopStatusLine);
    showMouse();
}

void clearWorkArea() {
    hideMouse();
    fillArea(0, 17, static_cast<std::int16_t>(gfxMaxX()), static_cast<std::int16_t>(gfxMaxY() - 16), kSolid,
             Colour::Cyan);
    showMouse();
    postNothing();
}

// exitProgram is the row of cmExit in the shell's dispatch table (shell/dispatch.cpp).

} // namespace kalvar
