// The audio import on arbitrary files: whatever the bytes, an import either refuses with a
// reason or fills the block with a header and samples of 0 and 255 only, within its capacity.
#include <algorithm>
#include <array>
#include <cstdint>

#include "base/settings.h"
#include "fuzz_input_file.h"
#include "storage/audio_files.h"

using namespace kalvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::array<std::uint8_t, kSampleBlockBytes> block;
    AudioImportOptions options;
    // The first byte picks a rate, so that both the direct path and the conversion run.
    if (size > 0) options.rate = data[0] % 2 == 0 ? 15000 : 8000;
    const AudioImport imported = importAudio(fuzz::inputFile(data, size), options, block);
    if (!imported) {
        fuzz::check(imported.outcome.fault != FileFault::none);
        return 0;
    }
    const std::size_t count = blockCount(block);
    fuzz::check(count >= 1 && count <= kMaxSamples && count == imported.samples && blockRate(block) == options.rate);
    const auto samples = block.begin() + static_cast<std::ptrdiff_t>(kSignalHeaderBytes);
    fuzz::check(std::all_of(samples, samples + static_cast<std::ptrdiff_t>(count),
                            [](std::uint8_t b) { return b == 0 || b == 255; }));
    fuzz::check(
        std::all_of(samples + static_cast<std::ptrdiff_t>(count), block.end(), [](std::uint8_t b) { return b == 0; }));
    return 0;
}
