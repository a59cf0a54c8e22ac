// The command vocabulary of the workbench: every code that a menu item, a status key or a
// dialog button sends, carried in currentEvent with kind evCommand.
//
//   10 .. 50   open a dialog (openDialog)
//   65 .. 100  dialog buttons, and cmOK: read the open dialog back (acceptDialog), which then
//              posts the button's translation (translateButton)
//   others     actions, or codes of the toolkit (cmMenu, cmNothing, cmCancel, cmOK)
#pragma once

#include <cstdint>

namespace kalvar {

// A command code. The event carries it as a plain number (currentEvent.command), and so do the
// toolkit's items and buttons.
enum Command : std::uint16_t {
    // --- toolkit codes -----------------------------------------------------------------------
    cmMenu = 1,      // status key "F2 Menu": activates the menu bar
    cmHelp = 3,      // status key "F1 Help": no action bound
    cmNothing = 256, // no action
    cmCancel = 257,  // "Cancel", "No": closes without reading back
    cmOK = 258,      // " Ok ", Enter in a dialog

    // --- dialog-opening commands -------------------------------------------------------------
    cmEstimateDialog = 12,
    cmConstructDialog = 14,
    cmOptionsDialog = 20,
    cmParametersDialog = 27,
    cmAnswerDialog = 30,
    cmSingleDialog = 33,
    cmDeviationsDialog = 34,
    cmRecordDialog = 37,
    cmSaveDialog = 39,
    cmLoadDialog = 40,
    cmRenameDialog = 41,
    cmSoundDialog = 42,
    cmQuitDialog = 43,

    // --- button codes ------------------------------------------------------------------------
    cmYesButton = 67,
    cmSingleStartButton = 70,
    cmConstructStartButton = 71,
    cmEstimateStartButton = 72,
    cmAnswerStartButton = 73,
    cmRecordStartButton = 80,
    cmRecordWaitButton = 82,
    cmSaveButton = 85,
    cmLoadButton = 90,
    cmRenameButton = 95,

    // --- action commands ---------------------------------------------------------------------
    cmRecord = 57, // record at once, again on every pass
    cmSaveFile = 110,
    cmLoadFile = 120,
    cmResetNumber = 130,  // sent directly by "Reset" of " Save "
    cmRecordOnSync = 140, // recording series, waiting for synchro
    cmSimulateSingle = 143,
    cmConstruct = 145,
    cmSimulateAnswer = 149,
    cmStart = 160,
    cmDisplay = 170,
    cmRenameFile = 180,
    cmExit = 255
};

// The ranges of the dialog-opening commands and of the dialog buttons.
inline constexpr std::uint16_t kFirstDialogCommand = 10;
inline constexpr std::uint16_t kLastDialogCommand = 50;
inline constexpr std::uint16_t kFirstButtonCode = 65;
inline constexpr std::uint16_t kLastButtonCode = 100;

constexpr bool isDialogCommand(std::uint16_t code) { return code >= kFirstDialogCommand && code <= kLastDialogCommand; }
constexpr bool isButtonCode(std::uint16_t code) { return code >= kFirstButtonCode && code <= kLastButtonCode; }

// What acceptDialog posts for the button that ended a dialog: the ten action buttons map to
// their actions; cmOK and every other button code become cmNothing.
constexpr Command translateButton(Command code) {
    switch (code) {
    case cmYesButton: return cmExit;
    case cmSingleStartButton: return cmSimulateSingle;
    case cmConstructStartButton: return cmConstruct;
    case cmEstimateStartButton: return cmStart;
    case cmAnswerStartButton: return cmSimulateAnswer;
    case cmRecordStartButton: return cmRecord;
    case cmRecordWaitButton: return cmRecordOnSync;
    case cmSaveButton: return cmSaveFile;
    case cmLoadButton: return cmLoadFile;
    case cmRenameButton: return cmRenameFile;
    default: return cmNothing;
    }
}

} // namespace kalvar
