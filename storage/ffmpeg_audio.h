// Audio the audio library cannot read (MP3, M4A/AAC, WebM, Matroska, AMR, WMA, VOC, ...),
// decoded by FFmpeg's libraries: the first audio stream, as interleaved float frames at the
// stream's own rate and channels. The caller picks the channel, converts the rate and compares,
// as it does for the audio library's frames.
//
// The bytes come from the caller (DecoderInput), so that a file, bytes in memory and a pipe are
// read alike; a pipe is read once, from where the caller stands, and never sought in.
//
// A build without FFmpeg (KALVAR_FFMPEG off) has no such reader: ffmpegBuiltIn() is false and
// openDecodedAudio refuses everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kalvar {

// The input as the decoder reads it.
class DecoderInput {
public:
    virtual ~DecoderInput() = default;
    // Up to `size` bytes from the current position; 0 at the end, -1 on a failed read.
    virtual std::int64_t read(std::uint8_t* into, std::size_t size) = 0;
    // The new position (whence as for lseek), or -1 where the input cannot go.
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
    // The whole input's bytes, or -1 when not known (a pipe).
    virtual std::int64_t size() const = 0;
};

class DecodedAudio {
public:
    virtual ~DecodedAudio() = default;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::optional<std::uint64_t> frames; // as the container says, when it does
    std::string format;                  // "MP2/3 (MPEG audio layer 2/3), MP3 (MPEG audio layer 3)"
    // Fills `interleaved` with up to `wanted` frames and returns how many: fewer only at the end,
    // 0 from the end on; -1 on a fault (error() says which).
    virtual std::int64_t read(float* interleaved, std::size_t wanted) = 0;
    virtual const std::string& error() const = 0;
};

struct DecoderOpening {
    std::unique_ptr<DecodedAudio> audio; // null when refused
    std::string why;                     // the reason of a refusal
};

// Whether this build reads audio through FFmpeg.
bool ffmpegBuiltIn();

// Opens the input (which must outlive the result) as audio, and decodes up to its first frame:
// bytes with no audio stream, with a codec not known, or of which no frame can be decoded are
// refused. Safe to call on several threads at once.
DecoderOpening openDecodedAudio(DecoderInput& input);

} // namespace kalvar
