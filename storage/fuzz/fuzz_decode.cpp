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

using namespace kalvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    resetSettings();
    settings.soundOn = false;
    setBeepsOn(false);
    settings.estimateBasis = 3;
    deriveEstimateFlags();
    settings.algorithm3On = true;
    settings.loadFileName = fuzz::inputFile(data, size);
    windowLogEnabled = false;

    if (!loadSignal()) return 0;
    if (!showSignalViewHeadless()) return 0; // a header without samples is not shown
    serialRun();

    fuzz::check(settings.windowLength >= 1);
    for (int a = 1; a <= 3; ++a) {
        for (std::uint8_t v : construction[static_cast<std::size_t>(a)].result) fuzz::check(v <= 12);
        fuzz::check(readCategory(a).size() == 1 && readNumber(a).size() == 7);
    }
    return 0;
}
