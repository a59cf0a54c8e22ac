// The frame of the workbench program: start-up in its fixed order, the main loop that takes
// one event at a time through the user-interface layers, the dispatcher of command events,
// the desktop, and the one way out.
#pragma once

#include <string>
#include <vector>

namespace kalvar {

// The command line as the program was started (without the program name).
extern std::vector<std::string> programArguments;

// Start-up, then mainLoopStep for ever; the program ends inside exitProgram (or on a start-up
// failure, with its message and exit code 1).
[[noreturn]] void programMain(int argc, char** argv);

// One pass: getEvent (a close of the window takes the place of the event and leads to the Quit
// confirmation, see shellWindowClosed), then the menu (while no dialog is open), the open
// dialog and the status line may take the event, then dispatchCommand.
void mainLoopStep();

// Acts on a command event in currentEvent; afterwards anything that is not a command event is
// cleared for its kind. A command no row knows stays pending.
void dispatchCommand();

// The title line "Program Kalvar", the empty work area and the desktop status line.
void drawDesktop();
// The work area (0,17)-(639,463) in colour 3, then cmNothing posted.
void clearWorkArea();

// cmExit: releases the sample array, closes the graphics screen, exit code 1.
[[noreturn]] void exitProgram();

} // namespace kalvar
