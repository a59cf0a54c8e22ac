// The signal-file loader on arbitrary files: a good signal file is taken byte for byte and saves
// back unchanged, audio comes through the comparator at the current rate; a refused file leaves
// the signal in memory and every flag as they were.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/settings.h"
#include "fuzz_input_file.h"
#include "signal/sample_array.h"
#include "storage/signal_files.h"

using namespace kalvar;

namespace {
Settings settings;
SampleArray sampleArray;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    resetSettings(settings);
    settings.soundOn = false;
    // No failure beep is connected: a refusal is checked, not heard.
    settings.loadFileName = fuzz::inputFile(data, size);
    settings.currentFileName = "previous";
    settings.signalSaved = true;

    // A previous signal the loader must keep when it refuses the file.
    sampleArray.clear();
    sampleArray.setCount(3);
    sampleArray.setRate(15000);
    sampleArray.sample(1) = 255;
    const SampleArray before = sampleArray;

    const bool loaded = loadSignal(sampleArray, settings);
    if (!loaded) {
        fuzz::check(before.bytes == sampleArray.bytes);
        fuzz::check(settings.currentFileName == "previous" && settings.signalSaved && !settings.signalLoaded);
        fuzz::check(!lastFileOutcome());
        return 0;
    }
    const std::size_t count = sampleArray.count();
    if (lastLoadDetails().audio) {
        // Audio known by its content went through the comparator at the current rate.
        fuzz::check(count >= 1 && count <= kMaxSamples && sampleArray.rate() == settings.sampleRate);
        fuzz::check(settings.signalLoaded && !settings.signalSaved &&
                    settings.currentFileName == settings.loadFileName);
        return 0;
    }
    fuzz::check(count <= kMaxSamples && sampleArray.rate() != 0 && size >= kSignalHeaderBytes + count &&
                size <= kSignalHeaderBytes + count + kSignalTrailingBytes);
    fuzz::check(std::equal(data, data + kSignalHeaderBytes + count, sampleArray.bytes.begin()));
    fuzz::check(std::all_of(sampleArray.bytes.begin() + static_cast<std::ptrdiff_t>(kSignalHeaderBytes + count),
                            sampleArray.bytes.end(), [](std::uint8_t b) { return b == 0; }));
    fuzz::check(settings.signalLoaded && !settings.signalSaved && settings.currentFileName == settings.loadFileName);

    // Saving writes exactly what was read.
    settings.saveFileName = fuzz::scratchFolder() + "/saved.sig";
    fuzz::check(saveSignal(sampleArray, settings));
    std::FILE* f = std::fopen(settings.saveFileName.c_str(), "rb");
    fuzz::check(f != nullptr);
    std::vector<std::uint8_t> saved(count + 5);
    const std::size_t got = std::fread(saved.data(), 1, saved.size(), f);
    std::fclose(f);
    fuzz::check(got == kSignalHeaderBytes + count && std::equal(data, data + got, saved.begin()));
    return 0;
}
