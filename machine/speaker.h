// The PC speaker: a square wave at the set frequency through SDL audio. Without an audio
// device (or with SDL_AUDIODRIVER=dummy) it is silent; durations are still waited by callers.
#pragma once

#include <cstdint>

namespace machine {

void speakerOn(std::uint32_t frequencyHz);
void speakerOff();

// Waits the given milliseconds (the run time's delay).
void delayMs(std::uint32_t ms);

// For tests: every speakerOn since the last reset, as (frequency, duration ms until off).
struct SpeakerNote {
    std::uint32_t frequencyHz;
    std::uint32_t durationMs;
};
struct SpeakerLog {
    SpeakerNote notes[64];
    int count = 0;
};
const SpeakerLog& speakerLog();
void resetSpeakerLog();

} // namespace machine
