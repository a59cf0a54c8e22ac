// A processing run of every algorithm over whatever file the loader accepts: it must end, with
// a result row of combinations and readable texts.
#include <cstdint>

#include "base/settings.h"
#include "fuzz_input_file.h"
#include "processing/receiver.h"
#include "signal/sample_array.h"
#include "storage/signal_files.h"

using namespace kalvar;

namespace {
// Made once: the run's objects, as the command line makes its own.
Settings settings;
SampleArray sampleArray;
Receiver receiver(settings);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    resetSettings(settings);
    settings.soundOn = false;
    // No failure beep is connected: a refusal is checked, not heard.
    settings.estimateBasis = 3;
    deriveEstimateFlags(settings);
    settings.algorithm3On = true;
    settings.loadFileName = fuzz::inputFile(data, size);
    receiver.windowLogEnabled = false;

    if (!loadSignal(sampleArray, settings)) return 0;
    if (!showSignalViewHeadless(sampleArray, settings)) return 0; // a header without samples is not shown
    receiver.serialRun(sampleArray);

    fuzz::check(settings.windowLength >= 1);
    for (int a = 1; a <= 3; ++a) {
        for (std::uint8_t v : receiver.construction[static_cast<std::size_t>(a)].result) fuzz::check(v <= 12);
        fuzz::check(receiver.readCategory(a).size() == 1 && receiver.readNumber(a).size() == 7);
    }
    return 0;
}
