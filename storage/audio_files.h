// Audio files as signals: a recording of a line (WAV, FLAC, AIFF, ...; 8, 16, 24 bit or float;
// any rate; one channel of it) turned into a sample block as the line comparator would have
// seen it, and a sample block written as a WAV file that can be listened to.
//
// Audio is known by its content, never by its name. The audio library reads WAV (also
// WAVE-EXTENSIBLE, RF64, W64), AIFF, FLAC, Ogg (Vorbis, Opus), CAF and AU. MPEG frames never
// reach its decoder, which talks on standard error and leaves the encoder's delay in: they,
// what hides behind an ID3 tag, the formats it knows but does not take (VOC, ...) and marked
// content that is no signal file (MP4, Matroska, AMR, ...) go to FFmpeg (ffmpeg_audio.h) in a
// build with it, and are refused in one without.
//
// Headerless (raw) audio carries no mark at all: it is read only when the caller says what it
// is (RawAudio: the encoding, the rate, the channels), and then nothing else is tried on it.
//
// Import: the chosen stretch of one channel is converted to the signal's sampling rate (not at
// all when the file already has that rate, so that an exported signal comes back sample for
// sample), then every sample above the threshold becomes a 1 (byte 255), every other a 0
// (byte 0). A stretch that gives more than 49997 samples keeps its first 49997.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/file_access.h"

typedef struct sf_private_tag SNDFILE;
struct SF_INFO;

namespace kalvar {

// The encodings headerless audio is read in: 8-bit µ-law and A-law as telephony records them,
// PCM of 8 to 32 bits, float, and GSM 06.10 frames.
enum class RawEncoding : std::uint8_t { ulaw, alaw, s8, u8, s16le, s16be, s24le, s32le, f32le, f64le, gsm };

// The encoding a name stands for ("ul", "al", "s8", "u8", "s16le", "s16be", "s24le", "s32le",
// "f32le", "f64le", "gsm"); nothing for any other name.
std::optional<RawEncoding> rawEncodingNamed(std::string_view name);
// Every name, in that order: "ul, al, s8, ...".
std::string rawEncodingNames();

// Headerless audio as the caller says it is.
struct RawAudio {
    RawEncoding encoding = RawEncoding::s16le;
    std::uint32_t rate = 8000; // frames per second, 1 .. 2^31 - 1
    std::uint32_t channels = 1;
};

struct AudioImportOptions {
    std::uint16_t rate = 15000;            // sampling rate of the signal in Hz; 0 is refused
    double threshold = 0.0;                // comparator level as a fraction of full scale
    unsigned channel = 1;                  // 1 is the first (or only) channel
    bool mix = false;                      // all channels summed into one instead (not averaged:
                                           // a tone on one channel keeps its level)
    double startSeconds = 0.0;             // where the stretch begins in the file
    std::optional<double> durationSeconds; // how long it is; to the end of the file without
    std::optional<RawAudio> raw;           // the input is headerless audio of this kind
};

struct AudioImport {
    FileOutcome outcome;
    // What the file holds, once it was opened as audio.
    std::uint32_t fileRate = 0;
    std::uint32_t fileChannels = 0;
    std::uint64_t fileFrames = 0;
    // What was taken: the samples in the block, and whether the stretch gave more than fit.
    std::uint16_t samples = 0;
    bool cut = false;
    double stretchSeconds = 0.0; // the stretch asked for, as far as the file reaches
    // Bytes of audio data the file's header announces but the file does not hold (a file cut
    // short, or a header that claims too much): the import ends where the data ends.
    std::uint64_t missingDataBytes = 0;
    // Frames of the stretch the header announces that could not be read (a file cut short, or
    // frames the library could not decode); the import ends there.
    std::uint64_t missingFrames = 0;
    // Bytes at the end of headerless audio that make no whole frame; they are left out.
    std::uint64_t partialFrameBytes = 0;
    // Samples of the stretch that were no numbers (NaN, infinite: a damaged float file), taken
    // as 0.
    std::uint64_t nonFiniteSamples = 0;
    // On a refusal: the bytes carry no mark of a format the audio library knows otherwise (or
    // only MPEG frame marks, which no signal file header can hold), so that they may still be a
    // signal file, which has no mark of its own.
    bool maybeSignalFile = false;
    bool mpegFrames = false; // refused for its MPEG frame marks

    explicit operator bool() const { return static_cast<bool>(outcome); }
};

namespace audio_detail {

// Shared by the audio import and the line stream (not part of the public interface).

// A refusal of the given kind, with its detail and the system's error number.
FileOutcome fault(FileFault kind, std::string detail = {}, int osError = 0);

// The audio library's reasons end with a full stop; in our one-line messages they sit in
// brackets.
std::string reasonText(const char* text);

// One channel of interleaved frames (`pick`, from 0), or all of them summed with `mix`, into
// `out` (frames values).
void takeChannel(const float* interleaved, std::size_t frames, std::size_t channels, std::size_t pick, bool mix,
                 float* out);

// The containers taken as a line recording (a SF_FORMAT_ major type).
bool takenContainer(int major);
// Whether a format (major and subtype) holds MPEG audio, which is no line recording whatever its
// container.
bool mpegEncoded(int format);
// The refusal's detail for such a file: "WAV (Microsoft) holding MPEG audio (MP3, ...) is not
// read as a line recording".
std::string mpegRefusalDetail(int major);

// The audio library's description of headerless audio (format, rate, channels) for its open.
void describeRaw(const RawAudio& raw, SF_INFO& info);
// The bytes of one frame of headerless audio; 0 when frames are not of a fixed size of bytes
// (GSM packs 160 samples into 33 bytes).
std::uint32_t rawFrameBytes(const RawAudio& raw);

// The name the audio library gives a major type ("WAV (Microsoft)", "AU (Sun/NeXT)", ...).
std::string formatName(int major);

// The library keeps the reason of a failed open in one place for the whole process: opens hold
// this lock until they have read it.
std::mutex& openLock();

// Whether the first bytes carry the mark of a taken container (RIFF, FORM, fLaC, OggS, ...):
// then a refusal by the audio library means damaged audio.
bool startsLikeTakenContainer(std::span<const std::uint8_t> head);

// Whether the first bytes are an MPEG frame sync (FF Ex): no line recording, and never a signal
// file either (its count would be above 49997).
bool startsWithMpegFrame(std::span<const std::uint8_t> head);

// The bytes an ID3 tag takes from the start when `head` (10 bytes or more) begins with one,
// else 0.
std::int64_t id3TagBytes(std::span<const std::uint8_t> head);

// The bytes of audio data an open file's header announces beyond those it holds, as the audio
// library notes them in its log ("data : 100000 (should be 3000)"); 0 when none are missing.
std::uint64_t missingDataBytes(SNDFILE* file);
// The audio data an RF64 or Wave64 header announces beyond what the file holds (the library
// reads such a file as far as its data goes and logs nothing of it), from `frames` read of
// `frameBytes` each; 0 for other formats and for a size that is a writer's mark for an unknown
// length. `peek` reads up to `size` bytes at `offset` of the file and says how many it read.
using PeekBytes = std::function<std::int64_t(std::int64_t offset, std::uint8_t* into, std::size_t size)>;
// With `impossible`, it is set when the size lies beyond any position a file can have (damaged
// audio, not a file cut short).
std::uint64_t announcedBeyondHeld(int major, std::int64_t frames, std::uint32_t frameBytes, const PeekBytes& peek,
                                  bool* impossible = nullptr);
// Bytes of one frame of uncoded audio, 0 for coded audio.
std::uint32_t uncodedFrameBytes(const SF_INFO& info);
// FLAC and Ogg: audio that a decoder cannot read past a cut, counted in its own frames.
bool codedContainer(int major);

} // namespace audio_detail

// Whether a name looks like an audio file's: it ends in ".wav", in any case. What a file is
// comes from its content; the name only words a refusal of what is neither audio nor a signal.
bool isAudioFileName(std::string_view name);

// Reads the stretch of the file into `block` (cleared first; header count and rate, then one
// byte per sample). Refused: anything that is not a regular file, an empty file, a file in no
// audio format, in a format not taken, or a damaged one, a channel the file does not have, a stretch with no audio
// (a start at or beyond the end, a duration of 0 or less), a rate of 0 and a conversion by
// more than a factor of 256. With `options.raw` the file is headerless audio of that kind,
// read as such whatever its bytes look like (and `partialFrameBytes` tells what its end left
// out). On failure the block holds nothing useful; callers import into a scratch block.
AudioImport importAudio(const std::string& path, const AudioImportOptions& options,
                        std::span<std::uint8_t, kSampleBlockBytes> block);

// The same from bytes already in memory (standard input, read whole).
AudioImport importAudioBytes(std::span<const std::uint8_t> bytes, const AudioImportOptions& options,
                             std::span<std::uint8_t, kSampleBlockBytes> block);

// The level of the exported square wave: half of full scale either way.
inline constexpr std::int16_t kExportLevel = 16384;

// Writes the block's signal as a mono 16-bit PCM WAV file at the block's own rate: a sample
// whose byte has every bit of `activeBitMask` set as +kExportLevel, any other as -kExportLevel.
// The file is replaced whole or not at all (as writeWholeFile does). A block with no sample,
// more than 49997 samples or a rate of 0 is refused.
FileOutcome exportAudio(std::span<const std::uint8_t, kSampleBlockBytes> block, std::uint16_t activeBitMask,
                        const std::string& path);
// The same WAV file's bytes, in memory (for an output that is no file, such as a pipe).
FileOutcome exportAudioBytes(std::span<const std::uint8_t, kSampleBlockBytes> block, std::uint16_t activeBitMask,
                             std::vector<std::uint8_t>& bytes);

// Writes 16-bit samples as a mono 16-bit PCM WAV file at `rate` (1 .. 2^31 - 1), replaced whole or
// not at all. No sample is refused.
FileOutcome exportPcm(std::span<const std::int16_t> samples, std::uint32_t rate, const std::string& path);
// The same WAV file's bytes, in memory.
FileOutcome pcmWavBytes(std::span<const std::int16_t> samples, std::uint32_t rate, std::vector<std::uint8_t>& bytes);

} // namespace kalvar
