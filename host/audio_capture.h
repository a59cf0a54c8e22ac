// A sound card's capture input as a stream of line values: the frames the capture device
// delivers, one channel (the first), as floats of full scale -1..1, handed from the sound
// system's thread to whoever reads them, in the order they came.
//
// This is the sound card as a line input for a program that decodes live; the parallel port's
// comparator on a sound card (machine/audio_port.h) is the other use of the same device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class SoundInput;

class AudioCapture {
public:
    // Opens the capture device by its name ("default" or empty: the system's default) and starts
    // it. Null, with the reason (and the devices there are) in `error`, when it cannot be opened.
    static std::unique_ptr<AudioCapture> open(const std::string& device, std::string* error);
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Frames per second the device delivers, and frames per block.
    std::uint32_t rateHz() const { return rate_; }
    std::uint32_t blockFrames() const { return block_; }
    const std::string& deviceName() const { return name_; }

    // Moves every frame captured since the last call to the end of `out` (first channel only),
    // waiting up to `timeoutMs` for the first. Returns how many were moved.
    std::size_t take(std::vector<float>& out, int timeoutMs);

    struct Queue; // shared with the capture handler

private:
    AudioCapture() = default;

    std::uint32_t rate_ = 0;
    std::uint32_t block_ = 0;
    std::string name_;
    std::unique_ptr<Queue> queue_;
    std::unique_ptr<SoundInput> input_; // closed before the queue goes
};

} // namespace host
