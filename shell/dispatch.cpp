/*
 * Carries out the command in currentEvent: dispatchAction tests the code branch by branch, and the
 * first match does the work and settles what stays in the event. Branches that run to completion
 * clear the event themselves, or the next pass would run them again. The dialog branches leave
 * that to openDialog and acceptDialog, which post a follow-up command. The signal branches share
 * one state, the workbench's sample array and settings.
 */
#include "shell/dispatch.h"

#include "acquisition/new_signal.h"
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
#include "workbench/workbench.h"

namespace kalvar {

namespace {

void clearCommand() { clearEvent(currentEvent, evCommand); }

// The answer has to be in the sample array first, because takeUpNewSignal takes no argument and
// works on what is already there.
void simulateAnswer() {
    workbench().synthesizer.synthesizeAnswer(workbench().sampleArray);
    takeUpNewSignal();
}

// A failed load skips both processing and drawing; showMouse runs on either path. With startupAuto
// on, the view is not drawn from here.
void loadFile() {
    Workbench& w = workbench();
    if (loadSignal(w.sampleArray, w.settings)) {
        w.receiver.autoProcess(w.sampleArray);
        if (!workbench().settings.startupAuto) showSignalView();
    }
    showMouse();
}

} // namespace

void showSignalView() { drawSignalView(kViewLeft, kViewTop, kViewSamplesPerRow, kViewPulseHeight, kViewRowPitch); }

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
        // No clearCommand here: acceptDialog has posted the translation of the code, and clearing
        // would drop that command before the next pass could run it.
        acceptDialog();
    } else if (command == cmSimulateSingle) {
        simulateSingle();
        clearCommand();
    } else if (command == cmSimulateAnswer) {
        simulateAnswer();
        clearCommand();
    } else if (command == cmDisplay) {
        workbench().settings.pulseViewShown = false;
        showSignalView();
        clearCommand();
    } else if (command == cmStart) {
        Workbench& w = workbench();
        w.receiver.startProcessing(w.sampleArray, w.single.points, w.synthesizer.synthesis.singleDuration);
        clearCommand();
    } else if (command == cmConstruct) {
        workbench().receiver.constructCommand(workbench().sampleArray);
        clearCommand();
    } else if (command == cmRecord) {
        recordNow(); // stays pending: the recording repeats until a key or a click
    } else if (command == cmRecordOnSync) {
        recordOnSync();
        clearCommand();
    } else if (command == cmResetNumber) {
        workbench().settings.autoSaveNumber = 0;
        clearCommand();
    } else if (command == cmSaveFile) {
        saveSignal(workbench().sampleArray, workbench().settings);
        clearCommand();
    } else if (command == cmLoadFile) {
        loadFile();
        clearCommand();
    } else if (command == cmRenameFile) {
        renameSignal(workbench().settings);
        clearCommand();
    } else {
        return false;
    }
    return true;
}

} // namespace kalvar
