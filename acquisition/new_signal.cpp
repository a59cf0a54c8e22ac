/*
 * Hands the workbench's one sample array to saving, drawing and processing in turn, so an
 * automatic save comes before any processing.
 */
#include "acquisition/new_signal.h"

#include "presentation/signal_view.h"
#include "storage/signal_files.h"
#include "workbench/workbench.h"

namespace kalvar {

void takeUpNewSignal() {
    Workbench& w = workbench();
    autoSave(w.sampleArray, w.settings, w.receiver);
    drawSignalView(kViewLeft, kViewTop, kViewSamplesPerRow, kViewPulseHeight, kViewRowPitch);
    w.receiver.autoProcess(w.sampleArray);
    autoRename(w.settings);
}

} // namespace kalvar
