// "Interrupts disabled" for the program's own code: while an InterruptsDisabled lives, no timer
// tick routine runs (the machine's interrupt lock), so a routine that changes the palette from
// the tick never lands between two steps that must stay together.
#pragma once

#include "machine/shared.h"

namespace kalvar {

using InterruptsDisabled = machine::InterruptGuard;

} // namespace kalvar
