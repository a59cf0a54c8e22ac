// Every dialog's read routine on whatever could stand in its controls: the input is split at
// newlines into texts (masks are taken from the texts' first bytes). A read never crashes, and
// what it stores keeps the record usable: no active or sync bit beyond 7, no sampling rate,
// count or sample step of 0, no signal interval of 0 or less, and an estimation window that
// holds a whole period of every reference.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "shell/dialog_values.h"
#include "platform/timer.h"
#include "workbench/workbench.h"

using namespace kalvar;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto id = static_cast<DialogId>(static_cast<std::uint8_t>(input[0]) % kDialogCount);

    DialogValues values = emptyDialogValues(id);
    std::size_t pos = 1;
    for (DialogValue& v : values) {
        const std::size_t end = std::min(input.find('\n', pos), input.size());
        const std::string_view piece = pos < input.size() ? input.substr(pos, end - pos) : std::string_view{};
        pos = end + 1;
        if (v.choice) {
            v.bits = piece.size() >= 2 ? static_cast<std::uint16_t>(static_cast<std::uint8_t>(piece[0]) |
                                                                    static_cast<std::uint8_t>(piece[1]) << 8)
                                       : 1;
        } else {
            v.text = std::string(piece.substr(0, 60));
        }
    }

    resetSettings(workbench().settings);
    workbench().settings.soundOn = false;
    connectSoundSwitch(&workbench().settings.soundOn);
    takeDialogValues(id, values);
    updateDerivedValues(workbench().settings);

    check(workbench().settings.activeBit <= 7 && workbench().settings.syncBit <= 7);
    check(workbench().settings.estimateSamples >= 1);
    check(workbench().settings.signalInterval > 0.0);
    check(workbench().settings.windowLength >= 1);
    check(estimateIntervalUsable(workbench().settings.estimateInterval) ||
          workbench().settings.estimateInterval == static_cast<float>(workbench().settings.signalInterval));
    check(workbench().settings.sampleRate >= 1 && workbench().settings.sampleCount >= 1);
    return 0;
}
