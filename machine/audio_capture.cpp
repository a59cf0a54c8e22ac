/*
 * Streams the first channel of an SDL capture device to a reader that polls for it. Opening a
 * capture hands SDL a pointer to a heap-allocated queue; from then on the callback appends samples
 * under the queue's mutex and signals, and take waits on that signal and drains the queue. Frames
 * stay queued until they are taken.
 */
#include "machine/audio_capture.h"

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "machine/audio_port.h"

namespace machine {

// The mutex guards frames. channels is set before the device is started, so the callback reads it
// without the lock.
struct AudioCapture::Queue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<float> frames; // first channel, not yet taken
    int channels = 1;
};

namespace {

constexpr int kWantRateHz = 48000;
constexpr int kWantBlockFrames = 512; // about 11 ms at 48 kHz

void onCapture(void* user, Uint8* stream, int bytes) {
    auto& q = *static_cast<AudioCapture::Queue*>(user);
    const auto* values = reinterpret_cast<const float*>(stream);
    // Bytes to frames: 4096 bytes of stereo floats are 1024 values, or 512 frames.
    const std::size_t frames = static_cast<std::size_t>(bytes) / sizeof(float) / static_cast<std::size_t>(q.channels);
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        for (std::size_t i = 0; i < frames; ++i) q.frames.push_back(values[i * static_cast<std::size_t>(q.channels)]);
    }
    // Signalled after the lock is released, so the woken reader need not wait for it.
    q.arrived.notify_one();
}

} // namespace

std::unique_ptr<AudioCapture> AudioCapture::open(const std::string& device, std::string* error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (error) *error = std::string("no audio: ") + SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<AudioCapture> capture(new AudioCapture());
    capture->queue_ = std::make_unique<Queue>();
    const bool byDefault = device.empty() || device == "default";
    SDL_AudioSpec want{}, have{};
    want.freq = kWantRateHz;
    want.format = AUDIO_F32SYS; // SDL converts from what the card delivers
    want.channels = 1;
    want.samples = kWantBlockFrames;
    want.callback = onCapture;
    want.userdata = capture->queue_.get();
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(byDefault ? nullptr : device.c_str(), 1, &want, &have,
                                                     SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (id == 0 || have.channels == 0 || have.freq <= 0) {
        if (error) {
            *error = "cannot open the capture device \"" + (byDefault ? std::string("default") : device) + "\" (" +
                     SDL_GetError() + "); capture devices: " + describeCaptureDevices();
        }
        if (id != 0) SDL_CloseAudioDevice(id);
        // Balances the init above; device_ is still 0 here, so the destructor does not do it
        // again.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    capture->queue_->channels = have.channels;
    capture->rate_ = static_cast<std::uint32_t>(have.freq);
    capture->block_ = have.samples;
    capture->device_ = id;
    capture->name_ = byDefault ? "default" : device;
    // SDL opens devices paused; callbacks begin only now, with the channel count in place.
    SDL_PauseAudioDevice(id, 0);
    return capture;
}

AudioCapture::~AudioCapture() {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_); // waits for a callback that is running
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

std::size_t AudioCapture::take(std::vector<float>& out, int timeoutMs) {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    // Returns at once if frames are already queued; on a timeout n is 0 and out is unchanged.
    queue_->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !queue_->frames.empty(); });
    const std::size_t n = queue_->frames.size();
    out.insert(out.end(), queue_->frames.begin(), queue_->frames.end());
    queue_->frames.clear();
    return n;
}

} // namespace machine
