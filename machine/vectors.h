// This process's interrupt routines: the registry that turns a routine into the token a
// vector's entry holds, and the call through a vector. A token means something only inside the
// process that registered the routine; the vector table itself lives in the shared segment
// (getVector/setVector in shared.h).
#pragma once

#include <cstdint>

#include "machine/shared.h"

namespace machine {

// A routine a vector points to. It runs on this process's tick thread (1Ch) or its
// keyboard-interrupt thread (09h), holding the interrupt lock ("in interrupt context").
using TickRoutine = void (*)();

// Registers a routine of this process and gives the token to put into a vector's entry.
std::uint32_t registerRoutine(TickRoutine routine);
// Calls the routine a vector points to, when it belongs to this process (chaining); a vector
// of another process or a null one does nothing here (that process's own tick thread runs it).
void callVector(const Vector& v);

} // namespace machine
