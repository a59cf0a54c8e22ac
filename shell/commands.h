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

// --- toolkit codes ---------------------------------------------------------------------------
inline constexpr std::uint16_t cmMenu = 1;        // status key "F2 Menu": activates the menu bar
inline constexpr std::uint16_t cmHelp = 3;        // status key "F1 Help": no action bound
inline constexpr std::uint16_t cmNothing = 256;   // no action
inline constexpr std::uint16_t cmCancel = 257;    // "Cancel", "No": closes without reading back
inline constexpr std::uint16_t cmOK = 258;        // " Ok ", Enter in a dialog

// --- dialog-opening commands -----------------------------------------------------------------
inline constexpr std::uint16_t cmEstimateDialog = 12;
inline constexpr std::uint16_t cmConstructDialog = 14;
inline constexpr std::uint16_t cmOptionsDialog = 20;
inline constexpr std::uint16_t cmParametersDialog = 27;
inline constexpr std::uint16_t cmAnswerDialog = 30;
inline constexpr std::uint16_t cmSingleDialog = 33;
inline constexpr std::uint16_t cmDeviationsDialog = 34;
inline constexpr std::uint16_t cmRecordDialog = 37;
inline constexpr std::uint16_t cmSaveDialog = 39;
inline constexpr std::uint16_t cmLoadDialog = 40;
inline constexpr std::uint16_t cmRenameDialog = 41;
inline constexpr std::uint16_t cmSoundDialog = 42;
inline constexpr std::uint16_t cmQuitDialog = 43;

inline constexpr std::uint16_t kFirstDialogCommand = 10;
inline constexpr std::uint16_t kLastDialogCommand = 50;

// --- button codes ----------------------------------------------------------------------------
inline constexpr std::uint16_t cmYesButton = 67;
inline constexpr std::uint16_t cmSingleStartButton = 70;
inline constexpr std::uint16_t cmConstructStartButton = 71;
inline constexpr std::uint16_t cmEstimateStartButton = 72;
inline constexpr std::uint16_t cmAnswerStartButton = 73;
inline constexpr std::uint16_t cmRecordStartButton = 80;
inline constexpr std::uint16_t cmRecordWaitButton = 82;
inline constexpr std::uint16_t cmSaveButton = 85;
inline constexpr std::uint16_t cmLoadButton = 90;
inline constexpr std::uint16_t cmRenameButton = 95;

inline constexpr std::uint16_t kFirstButtonCode = 65;
inline constexpr std::uint16_t kLastButtonCode = 100;

// --- action commands -------------------------------------------------------------------------
inline constexpr std::uint16_t cmRecord = 57;          // record at once, again on every pass
inline constexpr std::uint16_t cmSaveFile = 110;
inline constexpr std::uint16_t cmLoadFile = 120;
inline constexpr std::uint16_t cmResetNumber = 130;    // sent directly by "Reset" of " Save "
inline constexpr std::uint16_t cmRecordOnSync = 140;   // recording series, waiting for synchro
inline constexpr std::uint16_t cmSimulateSingle = 143;
inline constexpr std::uint16_t cmConstruct = 145;
inline constexpr std::uint16_t cmSimulateAnswer = 149;
inline constexpr std::uint16_t cmStart = 160;
inline constexpr std::uint16_t cmDisplay = 170;
inline constexpr std::uint16_t cmRenameFile = 180;
inline constexpr std::uint16_t cmExit = 255;

constexpr bool isDialogCommand(std::uint16_t code) {
    return code >= kFirstDialogCommand && code <= kLastDialogCommand;
}
constexpr bool isButtonCode(std::uint16_t code) {
    return code >= kFirstButtonCode && code <= kLastButtonCode;
}

// What acceptDialog posts for the button that ended a dialog: the ten action buttons map to
// their actions; cmOK and every other button code become cmNothing.
constexpr std::uint16_t translateButton(std::uint16_t code) {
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
