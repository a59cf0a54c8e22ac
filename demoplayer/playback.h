// Playback of a key script: what the player does at each timer tick and at each key the
// operator presses while a script plays. A plain state machine with no clock, no threads and
// no machine: the resident copy feeds it ticks and scan codes under the interrupt lock and
// carries out what it answers (sound a tone, store a key word in the BIOS buffer).
//
// Rules, with start delay d and pace p (both in timer ticks):
// - the first d ticks only count the delay; then a key is due every p + 1 ticks, so the first
//   key is typed at tick d + p + 1;
// - a key is typed only into an empty BIOS buffer; a due turn that finds a key still waiting
//   is lost, and the pace count starts again;
// - a 0 entry, or the end of the 1000 entries, stops the playback with the end tone;
// - while playing, the operator's keys are taken: Esc stops for good, Space pauses (ticks do
//   not count), Enter resumes, any other key clicks; key releases do nothing. Once stopped,
//   keys pass on to the keyboard as usual.
#pragma once

#include <cstdint>
#include <optional>

#include "demoplayer/keyscript.h"

namespace demoplayer {

struct Tone {
    std::uint32_t frequencyHz;
    std::uint32_t durationMs;
    friend bool operator==(const Tone&, const Tone&) = default;
};

inline constexpr Tone kClickTone{1046, 5};  // a typed key (with s+), or any other key pressed
inline constexpr Tone kPauseTone{494, 50};  // Space
inline constexpr Tone kResumeTone{987, 50}; // Enter
inline constexpr Tone kEndTone{330, 100};   // Esc, or the end of the script

inline constexpr std::uint8_t kScanEsc = 1;
inline constexpr std::uint8_t kScanEnter = 28;
inline constexpr std::uint8_t kScanSpace = 57;
inline constexpr std::uint8_t kScanReleaseBit = 0x80;

inline constexpr std::uint16_t kDefaultStartDelay = 90;
inline constexpr std::uint8_t kDefaultPace = 18;

struct PlayerOptions {
    std::uint16_t startDelay = kDefaultStartDelay; // d=
    std::uint8_t pace = kDefaultPace;              // p=
    bool clickOn = false;                          // s+
};

// One tick: the tone to sound first (if any), then the key word to store (if any).
struct TickAction {
    std::optional<Tone> tone;
    std::optional<std::uint16_t> keyWord;
};

// One keyboard stroke: consumed by the player, or to be passed on along the keyboard chain.
struct KeyAction {
    bool consumed = false;
    std::optional<Tone> tone;
};

class Playback {
public:
    Playback(const KeyScript& script, const PlayerOptions& options);

    // A timer tick; bufferEmpty tells whether the BIOS keyboard buffer holds no key now.
    TickAction tick(bool bufferEmpty);

    // A keyboard stroke (set-1 scan code, bit 7 set for a release).
    KeyAction key(std::uint8_t scanCode);

    bool playing() const { return playing_; }
    bool running() const { return running_; }
    std::uint16_t startCount() const { return startCount_; }
    std::uint16_t paceCount() const { return paceCount_; }
    std::uint16_t scriptPos() const { return scriptPos_; }

private:
    KeyScript script_;
    PlayerOptions options_;
    bool playing_ = true;
    bool running_ = true;
    std::uint16_t startCount_ = 0;
    std::uint16_t paceCount_ = 0;
    std::uint16_t scriptPos_ = 0;
};

} // namespace demoplayer
