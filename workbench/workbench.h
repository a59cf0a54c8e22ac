// The workbench's own signal state: its settings record, its sample array, its synthesizer and
// its receiver, and the trace of the last single simulation. The screens, the recording, the
// files and the dispatcher all work on this one set, reached through workbench(); the command
// line and the sweep make sets of their own.
#pragma once

#include "base/settings.h"
#include "processing/receiver.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"

namespace kalvar {

struct Workbench {
    Settings settings;
    SampleArray sampleArray;
    Synthesizer synthesizer{settings};
    Receiver receiver{settings};
    // The single simulation's quantised trace, as the pulse graph drew it; the single analysis
    // works on it.
    SingleTrace single;
};

// The workbench's one set (made on first use, with the built-in settings and an empty array).
Workbench& workbench();

} // namespace kalvar
