// The PC speaker as a square wave through SDL audio. The device opens on the first tone; with
// no audio device the speaker stays silent for good (callers still wait their durations).
#include "machine/speaker.h"

#include <SDL.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>

namespace machine {
namespace {

// Turns a requested frequency into sound and keeps a log of the notes played. The control calls
// take g_mutex, update the log and publish the frequency through an atomic. SDL's audio thread
// reads that atomic in fill and takes no lock, so a tone change is heard from the next buffer on.
// Opening the device is tried once, on the first speakerOn, and again only after speakerShutdown.
constexpr int kSampleRateHz = 44100;
constexpr Sint16 kAmplitude = 3000;

std::mutex g_mutex;
bool g_tried = false;
SDL_AudioDeviceID g_device = 0;
std::atomic<std::uint32_t> g_frequencyHz{0};
double g_phase = 0; // audio thread only

SpeakerLog g_log;
std::chrono::steady_clock::time_point g_noteStart;
bool g_noteOpen = false;

void fill(void*, Uint8* stream, int len) {
    auto* out = reinterpret_cast<Sint16*>(stream);
    int n = len / static_cast<int>(sizeof(Sint16));
    std::uint32_t f = g_frequencyHz.load(std::memory_order_relaxed);
    // At half the sample rate (22050 Hz) or above a square wave cannot be represented, so it
    // becomes silence, as 0 does.
    if (f == 0 || f >= kSampleRateHz / 2) {
        for (int i = 0; i < n; ++i) out[i] = 0;
        g_phase = 0;
        return;
    }
    // Fraction of a cycle per sample: 441 Hz gives 0.01, about 100 samples a cycle, half high and
    // half low. The phase carries over between buffers, which avoids clicks at their borders.
    double step = static_cast<double>(f) / kSampleRateHz;
    for (int i = 0; i < n; ++i) {
        out[i] = g_phase < 0.5 ? kAmplitude : static_cast<Sint16>(-kAmplitude);
        g_phase += step;
        if (g_phase >= 1.0) g_phase -= 1.0;
    }
}

// Lock held.
void openDevice() {
    g_tried = true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    SDL_AudioSpec want{}, have{};
    want.freq = kSampleRateHz;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = fill;
    // Allowed changes are 0, so SDL converts if the hardware differs and fill can count on mono
    // 16-bit samples.
    g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (g_device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    SDL_PauseAudioDevice(g_device, 0);
}

// Lock held.
void closeNote() {
    if (!g_noteOpen) return;
    g_noteOpen = false;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_noteStart);
    if (g_log.count > 0) g_log.notes[g_log.count - 1].durationMs = static_cast<std::uint32_t>(ms.count());
}

} // namespace

void speakerOn(std::uint32_t frequencyHz) {
    std::lock_guard<std::mutex> lock(g_mutex);
    closeNote();
    // Once the log is full the tone still sounds but goes unrecorded, and g_noteOpen stays false
    // so the last entry keeps its duration.
    if (g_log.count < static_cast<int>(sizeof g_log.notes / sizeof g_log.notes[0])) {
        g_log.notes[g_log.count++] = {frequencyHz, 0};
        g_noteStart = std::chrono::steady_clock::now();
        g_noteOpen = true;
    }
    if (!g_tried) openDevice();
    g_frequencyHz.store(frequencyHz);
}

void speakerOff() {
    std::lock_guard<std::mutex> lock(g_mutex);
    closeNote();
    g_frequencyHz.store(0);
}

void delayMs(std::uint32_t ms) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::int64_t end = now.tv_sec * 1000000000LL + now.tv_nsec + static_cast<std::int64_t>(ms) * 1000000LL;
    timespec ts{static_cast<time_t>(end / 1000000000LL), static_cast<long>(end % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

const SpeakerLog& speakerLog() { return g_log; }

void resetSpeakerLog() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.count = 0;
    // A tone still sounding plays on, but its duration is no longer recorded.
    g_noteOpen = false;
}

namespace detail {
// Closes the audio device (machineStop).
void speakerShutdown() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_frequencyHz.store(0);
    if (g_device != 0) {
        // Closing under the lock cannot deadlock with the callback, since fill never takes
        // g_mutex.
        SDL_CloseAudioDevice(g_device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        g_device = 0;
    }
    g_tried = false;
}
} // namespace detail

} // namespace machine
