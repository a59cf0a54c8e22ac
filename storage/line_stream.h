// A line as a stream of samples: one byte per sample as the sample array holds them (255 for a
// 1, 0 for a 0), read chunk after chunk from a file of any length, or from standard input, in
// bounded memory.
//
// What the input is comes from its content, never from its name:
//  - audio in one of the containers read here (WAV, WAVE-EXTENSIBLE, RF64, W64, AIFF, FLAC,
//    Ogg with Vorbis or Opus, CAF, AU): one channel of it, converted to the chosen sampling rate
//    (not at all when the file has that rate), then through the line comparator: a sample
//    above the threshold becomes 255, every other 0;
//  - anything else (but what follows) is taken as a signal file, under the rules of readSignalFile: a 4-byte
//    header (count, sampling frequency, low byte first), count at most 49997, frequency not 0,
//    count bytes after the header and at most kSignalTrailingBytes more (ignored). Its samples stream
//    as they stand, at the header's own rate.
//  - MP3 (MPEG or ADTS frames in a row, an ID3 tag), the formats the audio library knows but
//    does not take (VOC, ...) and marked content that is no signal file (MP4, Matroska, AMR,
//    ASF): through FFmpeg (ffmpeg_audio.h) when the build has it, then on as audio; else
//    refused with their kind. None of them is taken for a signal file, since their marks say
//    what they are. Bytes the library does not know at all are tried as a signal file; bytes
//    with a taken container's mark that the library cannot read are damaged audio.
//
// Inputs: regular files, and "-" for standard input (a pipe, a socket or a redirected file).
// A folder, a device or a named pipe given by its name is refused without waiting on it. From a
// pipe nothing can be read twice, so the first bytes are kept while the audio library looks at
// them, and replayed to it or to the signal-file reading.
//
// Headerless audio (LineStreamOptions::raw) has no marks to look at: the input is read as the
// options describe it, and is never tried as anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/audio_files.h"
#include "storage/file_access.h"

struct SRC_STATE_tag; // the rate converter

namespace kalvar {

// How audio at another rate comes to the stream's rate.
enum class RateConversion : std::uint8_t {
    // Linear interpolation between the file's samples: the value the line had at each of the
    // stream's sampling instants, as a comparator sampled at that rate sees it. Many thousand
    // times real time.
    linear,
    // A band-limiting (sinc) conversion, as import-wav does it: what lies above half the new
    // rate is removed first rather than folded down, with the same filter. Some tens of times real time.
    bandLimited,
};

// One channel of line values (-1..1 of full scale) at the input's rate to comparator bytes at
// the stream's rate: the conversion (none when both rates are the same) and then the
// comparator, block after block. Audio files and a sound card's capture go through it alike.
class LineConverter {
public:
    LineConverter(std::uint32_t inputRate, std::uint16_t outputRate, double threshold, RateConversion conversion);
    ~LineConverter();
    LineConverter(const LineConverter&) = delete;
    LineConverter& operator=(const LineConverter&) = delete;

    // Prepares the conversion; why it cannot be made (a factor beyond 256), or an empty text.
    std::string start();
    // Appends the comparator bytes of the next values to `out`; with `last`, also what the
    // conversion still holds. Why it failed, or an empty text.
    std::string push(std::span<const float> line, bool last, std::vector<std::uint8_t>& out);

private:
    void compare(const float* values, std::size_t n, std::vector<std::uint8_t>& out) const;

    RateConversion conversion_;
    float threshold_;
    double ratio_;
    bool convert_;
    ::SRC_STATE_tag* converter_ = nullptr;
    std::vector<float> converted_;
};

struct LineStreamOptions {
    std::uint16_t rate = 15000; // the stream's rate for audio, in Hz; 0 is refused
    double threshold = 0.0;     // comparator level as a fraction of full scale
    unsigned channel = 1;       // 1 is the first (or only) channel
    bool mix = false;           // every channel summed into one instead
    RateConversion conversion = RateConversion::linear;
    std::optional<RawAudio> raw; // the input is headerless audio of this kind, nothing else
    // Audio comes as its own values (-1..1) at its own rate through readValues, with no
    // conversion and no comparator (a receiver of the line reads them); read gives nothing.
    // A signal file streams as before.
    bool lineValues = false;
};

enum class LineSourceKind : std::uint8_t { signalFile, audio };

struct LineSource {
    LineSourceKind kind = LineSourceKind::signalFile;
    // Samples per second of the stream: the header's rate for a signal file, the asked-for
    // rate for audio.
    std::uint16_t rate = 0;
    // What the file holds: the header's rate and count for a signal file; the audio's rate,
    // channels and frames (nothing when a pipe does not say).
    std::uint32_t fileRate = 0;
    std::uint32_t fileChannels = 1;
    std::optional<std::uint64_t> fileFrames;
    std::string format;                 // "signal file", or the audio container's name as the library gives it
    std::uint64_t missingDataBytes = 0; // audio data the header announces but the file lacks
    // Bytes at the end of headerless audio that make no whole frame, left out: known from the
    // start for a file, once the stream has ended for a pipe.
    std::uint64_t partialFrameBytes = 0;
    // Samples of float audio that were no numbers (NaN, infinite), taken as 0: counted as the
    // stream is read.
    std::uint64_t nonFiniteSamples = 0;
    bool fromStandardInput = false;
};

class LineStream {
public:
    virtual ~LineStream() = default;

    // Fills `out` with the next samples and returns how many; fewer than asked only at the end,
    // and 0 from the end on. After the end, failure() tells whether the input ended as it
    // should or broke off.
    virtual std::size_t read(std::span<std::uint8_t> out) = 0;

    // With LineStreamOptions::lineValues, audio's next values of the channel read (or the mix)
    // at the input's own rate (source().fileRate), as read gives its samples; a signal file
    // gives none.
    virtual std::size_t readValues(std::span<float> out) {
        (void)out;
        return 0;
    }

    // A fault met while reading (unreadable, damaged audio); none while all is well and at a
    // clean end.
    const FileOutcome& failure() const { return failure_; }
    const LineSource& source() const { return source_; }
    std::uint64_t samplesRead() const { return samplesRead_; }

protected:
    FileOutcome failure_;
    LineSource source_;
    std::uint64_t samplesRead_ = 0;
};

struct LineStreamOpening {
    FileOutcome outcome;
    std::unique_ptr<LineStream> stream;

    explicit operator bool() const { return stream != nullptr; }
};

// Opens `path` ("-" for standard input) as a line stream. Refused, with the reason in
// `outcome`: missing, unreadable (a folder, a device, a named pipe, a terminal), empty, audio in
// a taken container that is damaged or has not the channel asked for, a rate conversion beyond
// a factor of 256, a rate of 0, audio in a format not taken, and input that is neither audio
// nor a signal file (what the signal-file rules found, with the kind its content shows). With
// `options.raw` the input is read as that headerless audio and nothing else; what the audio
// library cannot open so is damaged audio.
LineStreamOpening openLineStream(const std::string& path, const LineStreamOptions& options = {});

} // namespace kalvar
