// A sound card's capture device as the host's sound system (SDL) opens it: the one place the
// programs ask for a capture stream, whether for the parallel port's comparator
// (machine/audio_port.h) or for live decoding (audio_capture.h).
//
// The stream comes as float frames of full scale -1..1 in the host's byte order, in blocks
// that the sound system hands to a handler on a thread of its own. One channel at the asked
// rate is what is asked for, but the sound system may keep the card's own rate and channels
// (and, where allowed, its block size): what the device runs at is read back after the open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

// Runs on the sound system's thread for each block: `bytes` bytes of frames of channels()
// floats each (the first is the line).
using SoundBlockHandler = void (*)(void* user, std::uint8_t* block, int bytes);

struct SoundInputRequest {
    int rateHz = 48000;          // asked for; the card may run at another rate
    int blockFrames = 512;       // frames per block asked for
    bool blockMayChange = false; // whether the sound system may deliver another block size
    SoundBlockHandler handler = nullptr;
    void* user = nullptr; // handed to the handler
};

// Why a capture device did not open.
struct SoundInputFailure {
    bool noAudio = false; // the sound system itself did not start
    std::string device;   // the name asked for ("default" for the default)
    std::string reason;   // the sound system's words
    std::string devices;  // the capture devices there are, for a device that did not open

    // One line: "no audio: REASON", or "cannot open the capture device "NAME" (REASON);
    // capture devices: "card 1", "card 2"" (or "none").
    std::string describe() const;
};

class SoundInput {
public:
    // Opens the capture device by its name ("default" or empty: the system's default) as the
    // request asks, paused: the handler sees no block before start(). Null, with `failure`
    // filled in, when it cannot be opened.
    static std::unique_ptr<SoundInput> open(const std::string& device, const SoundInputRequest& request,
                                            SoundInputFailure* failure);
    // Closes the device; waits for a handler that is running.
    ~SoundInput();
    SoundInput(const SoundInput&) = delete;
    SoundInput& operator=(const SoundInput&) = delete;

    // Blocks go to the handler from now on.
    void start();

    // Keeps the handler off between two blocks while held (std::lock_guard works).
    void lock();
    void unlock();

    int rateHz() const { return rateHz_; }
    int blockFrames() const { return blockFrames_; }
    int channels() const { return channels_; }
    const std::string& deviceName() const { return name_; } // "default" for the default

private:
    SoundInput() = default;

    std::uint32_t id_ = 0;
    int rateHz_ = 0;
    int blockFrames_ = 0;
    int channels_ = 0;
    std::string name_;
};

// The capture devices the sound system lists (starts it for the question).
std::vector<std::string> captureDeviceNames();

} // namespace host
