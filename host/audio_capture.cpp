/*
 * Queues captured sound between two threads. open() hands onCapture and a Queue to the sound input
 * and starts it; from then on onCapture appends the first channel of each block under the mutex,
 * and take() empties the queue for the reader. The queue has no size limit, so it grows until
 * take() is called.
 */
#include "host/audio_capture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/sound_input.h"

namespace host {

struct AudioCapture::Queue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<float> frames; // first channel, not yet taken
    int channels = 1;
};

namespace {

constexpr int kWantRateHz = 48000;
constexpr int kWantBlockFrames = 512; // about 11 ms at 48 kHz

void onCapture(void* user, std::uint8_t* stream, int bytes) {
    auto& q = *static_cast<AudioCapture::Queue*>(user);
    const auto* values = reinterpret_cast<const float*>(stream);
    // Whole frames only: 4096 bytes in stereo are 1024 floats, so 512 frames.
    const std::size_t frames = static_cast<std::size_t>(bytes) / sizeof(float) / static_cast<std::size_t>(q.channels);
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        for (std::size_t i = 0; i < frames; ++i) q.frames.push_back(values[i * static_cast<std::size_t>(q.channels)]);
    }
    q.arrived.notify_one();
}

} // namespace

std::unique_ptr<AudioCapture> AudioCapture::open(const std::string& device, std::string* error) {
    std::unique_ptr<AudioCapture> capture(new AudioCapture());
    capture->queue_ = std::make_unique<Queue>();
    SoundInputRequest request;
    request.rateHz = kWantRateHz;
    request.blockFrames = kWantBlockFrames;
    request.handler = onCapture;
    request.user = capture->queue_.get();
    SoundInputFailure failure;
    capture->input_ = SoundInput::open(device, request, &failure);
    if (!capture->input_) {
        if (error) *error = failure.describe();
        return nullptr;
    }
    // Set before start(), because onCapture reads it without the lock.
    capture->queue_->channels = capture->input_->channels();
    capture->rate_ = static_cast<std::uint32_t>(capture->input_->rateHz());
    capture->block_ = static_cast<std::uint32_t>(capture->input_->blockFrames());
    capture->name_ = capture->input_->deviceName();
    capture->input_->start();
    return capture;
}

// Defined here because unique_ptr needs Queue and SoundInput complete to delete them.
AudioCapture::~AudioCapture() = default;

std::size_t AudioCapture::take(std::vector<float>& out, int timeoutMs) {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    // The predicate returns at once if frames already wait and ignores spurious wakeups; after a
    // timeout with none, `out` is unchanged and 0 is returned.
    queue_->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !queue_->frames.empty(); });
    const std::size_t n = queue_->frames.size();
    out.insert(out.end(), queue_->frames.begin(), queue_->frames.end());
    queue_->frames.clear();
    return n;
}

} // namespace host
