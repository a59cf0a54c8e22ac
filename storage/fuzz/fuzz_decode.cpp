// A processing run of every algorithm over whatever file the loader accepts: it must end, with
// a result row of combinations and readable texts.
#include <cstdint>

#include "base/settings.h"
#include "fuzz_input_file.h"
#include "platform/timer.h"
#include "processing/construction.h"
#include "processing/runs.h"
#include "signal/sample_array.h"
#include "storage/signal_files.h"
#include "workbench/workbench.h"

using namespace kalvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    resetSettings(workbench().settings);
    workbench().settings.soundOn = false;
    workbench().settings.estimateBasis = 3;
    deriveEstimateFlags(workbench().settings);
    workbench().settings.algorithm3On = true;
    workbench().settings.loadFileName = fuzz::inputFile(data, size);
    workbench().receiver.windowLogEnabled = false;

    if (!loadSignal(workbench().sampleArray, workbench().settings)) return 0;
    if (!showSignalViewHeadless(workbench().sampleArray, workbench().settings)) return 0; // a header without samples is not shown
    workbench().receiver.serialRun(workbench().sampleArray);

    fuzz::check(workbench().settings.windowLength >= 1);
    for (int a = 1; a <= 3; ++a) {
        for (std::uint8_t v : workbench().receiver.construction[static_cast<std::size_t>(a)].result) fuzz::check(v <= 12);
        fuzz::check(workbench().receiver.readCategory(a).size() == 1 && workbench().receiver.readNumber(a).size() == 7);
    }
    return 0;
}
