// A key script file of any bytes, played with any options and any operator keys: the playback
// never reads past its 1000 entries, types only non-zero words and only into an empty buffer,
// and once stopped stays stopped.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "demoplayer/keyscript.h"
#include "demoplayer/playback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace demoplayer;
    if (size < 4) return 0;
    PlayerOptions options;
    options.startDelay = static_cast<std::uint16_t>(data[0] % 8);
    options.pace = static_cast<std::uint8_t>(data[1] % 4);
    options.clickOn = data[2] & 1;
    // The events: one byte each (below 0xC0 a tick, with the buffer empty when bit 0 is clear;
    // else a scan code from a small set of keys and their releases).
    const std::size_t events = data[3] * 8u;
    const std::span<const std::uint8_t> rest(data + 4, size - 4);
    const KeyScript script = keyScriptFromBytes(rest);

    Playback pb(script, options);
    bool stopped = false;
    for (std::size_t i = 0; i < events; ++i) {
        const std::uint8_t e = rest.empty() ? 0 : rest[i % rest.size()];
        if (e < 0xC0) {
            const bool empty = (e & 1) == 0;
            const TickAction a = pb.tick(empty);
            if (a.keyWord && (!empty || *a.keyWord == 0 || stopped)) std::abort();
        } else {
            static constexpr std::uint8_t kScans[] = {kScanEsc, kScanSpace, kScanEnter, 0x1E};
            std::uint8_t scan = kScans[e & 3];
            if (e & 4) scan |= kScanReleaseBit;
            const KeyAction a = pb.key(scan);
            if (a.consumed == stopped) std::abort();
        }
        if (pb.scriptPos() > kScriptEntries) std::abort();
        if (stopped && pb.playing()) std::abort();
        stopped = !pb.playing();
    }
    return 0;
}
