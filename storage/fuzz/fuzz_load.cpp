// The signal-file loader on arbitrary files: a good file is taken byte for byte and saves back
// unchanged; a refused file leaves the signal in memory and every flag as they were.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/settings.h"
#include "fuzz_input_file.h"
#include "platform/timer.h"
#include "signal/sample_array.h"
#include "storage/signal_files.h"
#include "workbench/workbench.h"

using namespace kalvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    resetSettings(workbench().settings);
    workbench().settings.soundOn = false;
    workbench().settings.loadFileName = fuzz::inputFile(data, size);
    workbench().settings.currentFileName = "previous";
    workbench().settings.signalSaved = true;

    // A previous signal the loader must keep when it refuses the file.
    workbench().sampleArray.clear();
    workbench().sampleArray.setCount(3);
    workbench().sampleArray.setRate(15000);
    workbench().sampleArray.sample(1) = 255;
    const SampleArray before = workbench().sampleArray;

    const bool loaded = loadSignal(workbench().sampleArray, workbench().settings);
    if (!loaded) {
        fuzz::check(before.bytes == workbench().sampleArray.bytes);
        fuzz::check(workbench().settings.currentFileName == "previous" && workbench().settings.signalSaved && !workbench().settings.signalLoaded);
        fuzz::check(!lastFileOutcome());
        return 0;
    }
    const std::size_t count = workbench().sampleArray.count();
    fuzz::check(count <= kMaxSamples && workbench().sampleArray.rate() != 0 && size >= kSignalHeaderBytes + count);
    fuzz::check(std::equal(data, data + kSignalHeaderBytes + count, workbench().sampleArray.bytes.begin()));
    fuzz::check(std::all_of(workbench().sampleArray.bytes.begin() + static_cast<std::ptrdiff_t>(kSignalHeaderBytes + count),
                            workbench().sampleArray.bytes.end(), [](std::uint8_t b) { return b == 0; }));
    fuzz::check(workbench().settings.signalLoaded && !workbench().settings.signalSaved && workbench().settings.currentFileName == workbench().settings.loadFileName);

    // Saving writes exactly what was read.
    workbench().settings.saveFileName = fuzz::scratchFolder() + "/saved.sig";
    fuzz::check(saveSignal(workbench().sampleArray, workbench().settings));
    std::FILE* f = std::fopen(workbench().settings.saveFileName.c_str(), "rb");
    fuzz::check(f != nullptr);
    std::vector<std::uint8_t> saved(count + 5);
    const std::size_t got = std::fread(saved.data(), 1, saved.size(), f);
    std::fclose(f);
    fuzz::check(got == kSignalHeaderBytes + count && std::equal(data, data + got, saved.begin()));
    return 0;
}
