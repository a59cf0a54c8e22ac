#include "shell/dispatch.h"

#include "acquisition/recording.h"
#include "base/settings.h"
#include "machine/machine.h"
#include "platform/events.h"
#include "platform/graphics.h"
#include "presentation/signal_view.h"
#include "presentation/single_plots.h"
#include "processing/runs.h"
#include "shell/commands.h"
#include "shell/dialogs.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"
#include "storage/signal_files.h"

namespace kalvar {

namespace {

void clearCommand() { clearEvent(currentEvent, evCommand); }

void simulateAnswer() {
    synthesizeAnswer();
    autoSave();
    showSignalView();
    autoProcess();
    autoRename();
}

void loadFile() {
    if (loadSignal()) {
        autoProcess();
        if (!settings.startupAuto) showSignalView();
    }
    showMouse();
}

} // namespace

void showSignalView() {
    drawSignalView(kViewLeft, kViewTop, kViewSamplesPerRow, kViewPulseHeight, kViewRowPitch);
}

void exitProgram() {
    // The sample array lives in static storage for the whole run: nothing to give back.
    gfxClose();
    machine::dosExit(1);
}

bool dispatchAction(Command command) {
    if (command == cmNothing) {
        clearCommand();
    } else if (command == cmExit) {
        exitProgram();
    } else if (isDialogCommand(command)) {
        openDialog(command);
    } else if (command == cmOK || isButtonCode(command)) {
        acceptDialog();
    } else if (command == cmSimulateSingle) {
        simulateSingle();
        clearCommand();
    } else if (command == cmSimulateAnswer) {
        simulateAnswer();
        clearCommand();
    } else if (command == cmDisplay) {
        settings.pulseViewShown = false;
        showSignalView();
        clearCommand();
    } else if (command == cmStart) {
        startProcessing();
        clearCommand();
    } else if (command == cmConstruct) {
        constructCommand();
        clearCommand();
    } else if (command == cmRecord) {
        recordNow();   // stays pending: the recording repeats until a key or a click
    } else if (command == cmRecordOnSync) {
        recordOnSync();
        clearCommand();
    } else if (command == cmResetNumber) {
        settings.autoSaveNumber = 0;
        clearCommand();
    } else if (command == cmSaveFile) {
        saveSignal();
        clearCommand();
    } else if (command == cmLoadFile) {
        loadFile();
        clearCommand();
    } else if (command == cmRenameFile) {
        renameSignal();
        clearCommand();
    } else {
        return false;
    }
    return true;
}

} // namespace kalvar
