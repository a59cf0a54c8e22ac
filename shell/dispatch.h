// The dispatcher's table: what each command event does, and how the event is left afterwards.
//
//   256 cmNothing          nothing                                     cleared
//   255 cmExit             exitProgram                                 (does not return)
//   10..50                 openDialog                                  cmNothing, as it posts
//   258, 65..100           acceptDialog                                its translation, for the next pass
//   143 cmSimulateSingle   the single simulation                       cleared
//   149 cmSimulateAnswer   synthesis, automatic save, signal view,
//                          automatic processing, automatic rename      cleared
//   170 cmDisplay          the signal view again                       cleared
//   160 cmStart            startProcessing                             cleared
//   145 cmConstruct        constructCommand                            cleared
//    57 cmRecord           record now                                  pending: again on every pass
//   140 cmRecordOnSync     the recording series                        cleared
//   130 cmResetNumber      autoSaveNumber := 0                         cleared
//   110 cmSaveFile         saveSignal                                  cleared
//   120 cmLoadFile         loadSignal; then processing or the view     cleared
//   180 cmRenameFile       renameSignal                                cleared
//
// A command no row knows (cmHelp among them) stays in currentEvent.
#pragma once

#include <cstdint>

#include "shell/commands.h"

namespace kalvar {

// Runs the row of the command and leaves currentEvent as the row says. Returns whether a row
// matched.
bool dispatchAction(Command command);

// cmExit: releases the sample array, closes the graphics screen (back to the text screen) and
// ends the program with exit code 1.
[[noreturn]] void exitProgram();

// The signal view with the layout of the commands and processing runs (20, 40, 600, 6, 13).
void showSignalView();

} // namespace kalvar
