// The emulated PC under both programs: lifecycle and the umbrella of its parts.
//
// A process joins "the machine" (one shared segment per user, or KALVAR_MACHINE) with
// machineStart. Kalvar joins as the foreground program (it owns the display, the keyboard
// controller and the BIOS tick count); Rovel joins as a resident participant (tick thread,
// keyboard-interrupt thread and speaker). The hardware runs beside the program on its own
// threads: display scan-out and host input, the interval timer's tick thread, the thread that
// runs this process's 09h routine for strokes another process delivered, the speaker's audio
// callback. Library code that runs before machineStart gets a private machine of its own.
//
// A process that forks after machineStart must exec or _exit in the child.
#pragma once

#include <string>

#include "machine/clock.h"
#include "machine/display.h"
#include "machine/font.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"
#include "machine/ports.h"
#include "machine/shared.h"
#include "machine/speaker.h"
#include "machine/timer.h"
#include "machine/vectors.h"

namespace machine {

enum class Role {
    Foreground, // kalvar: display, keyboard controller, BIOS tick count; one per machine
    Resident,   // rovel: its own tick and keyboard-interrupt threads and speaker, no display
    Detached,   // unit tests: private segment (unique name unless given; removed at stop),
                // no threads unless asked for
};

struct StartOptions {
    Role role = Role::Foreground;
    // Unit tests: a private segment name; empty = KALVAR_MACHINE or the user's own.
    std::string machineName;
};

// Joins the machine. Returns false with a one-line reason (for example another kalvar is
// already running on this machine, or the segment belongs to another user).
bool machineStart(const StartOptions& options, std::string* error);

// Leaves the machine: stops the threads, closes the display (back to "text mode"), detaches
// from the shared segment (the last one out removes it). Safe to call twice.
void machineStop();

// Ends the process the DOS way: machineStop, flush standard output, exit with the code.
[[noreturn]] void dosExit(int code);

} // namespace machine
