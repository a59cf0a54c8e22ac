// The file steps under the signal-file operations: read a signal file into a sample block,
// write a block to a file without ever leaving a half-written file in place of the old one,
// and rename a file without replacing an existing one. Each step tells why it failed, so
// that the program can beep and the headless front end can say what went wrong.
//
// File names are used as the user typed them, relative to the current folder; nothing here
// runs a shell or interprets the name beyond what the file system does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kalvar {

// Bytes of a sample block: a 4-byte header (count, sampling frequency, low byte first) and at
// most 49997 sample bytes.
inline constexpr std::size_t kSampleBlockBytes = 50001;
inline constexpr std::size_t kSignalHeaderBytes = 4;
// Bytes a signal file may hold beyond its header's count. Save writes exactly count + 4, and
// nothing here appends to a signal file; a file copied by a block-wise transfer keeps the
// padding of its last 128-byte record (at most 127 bytes). A longer file is something else.
inline constexpr std::size_t kSignalTrailingBytes = 127;

// What a refused file most likely is, from its content (see file_kinds.h).
enum class FileKind : std::uint8_t {
    unknown,    // nothing recognised: a signal file cut short, text, ...
    rawAudio,   // no mark, and a header no signal file has: raw samples (u-law, A-law, ...)
    mpegAudio,  // MPEG audio frames (MP3, ...)
    id3Tagged,  // what follows an ID3 tag (MP3, ...)
    adtsAac,    // AAC in ADTS frames
    mp4,        // an MP4 container ("ftyp": M4A, AAC, ...)
    matroska,   // an EBML container (Matroska, WebM)
    au,         // AU (Sun/NeXT)
    gsm,        // raw GSM 06.10 frames
    amr,        // AMR
    ogg,        // an Ogg stream
    riff,       // RIFF, RIFX, RF64, W64 (WAV and its kin)
    aiff,       // FORM (AIFF)
    flac,       // FLAC
    caf,        // CAF
    asf,        // an ASF container (WMA, ...)
    otherAudio, // a format the audio library knows but does not take (VOC, NIST, ...)
};

enum class FileFault : std::uint8_t {
    none,
    missing,           // no such file (or folder on its path)
    unreadable,        // open or read refused, or not a regular file
    empty,             // the file holds no byte (or, for a decoder, no sample)
    shorterThanHeader, // fewer bytes than the header (4 bytes) or than the header's count says
    longerThanHeader,  // more bytes than the header's count says, beyond kSignalTrailingBytes
    countTooLarge,     // the header's count is above 49997
    zeroRate,          // the header's sampling frequency is 0
    cannotCreate,      // the file (or its temporary sibling) could not be created
    cannotWrite,       // writing, flushing, closing or putting the file in place failed
    tooManySamples,    // the block's header asks for more samples than a block holds
    targetExists,      // a rename target is already there
    renameFailed,      // any other refusal of a rename
    // Audio files (detail holds the audio library's reason or the numbers involved).
    notAudio,       // no audio format recognised in the file
    badAudio,       // an audio format, but damaged or in an encoding that is not supported
    noSuchChannel,  // the channel asked for is not in the file
    noAudio,        // no audio frame in the file, or none in the stretch asked for
    rateOutOfReach, // the file's sampling rate cannot be converted to the one asked for
};

struct FileOutcome {
    FileFault fault = FileFault::none;
    int osError = 0;                   // errno of the failing system call, 0 if none
    std::uint32_t fileBytes = 0;       // bytes the file held, when that matters (short files)
    std::uint32_t neededBytes = 0;     // bytes the header asked for
    std::string detail;                // what an audio fault adds to its description
    bool fileBytesAtLeast = false;     // fileBytes is only as far as was read (a pipe)
    FileKind kind = FileKind::unknown; // for a refused file: what its content most likely is

    explicit operator bool() const { return fault == FileFault::none; }
};

// One line of text for a failure, e.g. "missing", "shorter than its header (104 bytes needed,
// 50 present)". Empty for success.
std::string describeFileOutcome(const FileOutcome& outcome);

// Opens `path` for reading without blocking (a name that turns out to be a pipe or a device
// cannot hang the program) and only when it is a regular file. Returns the descriptor, or -1
// with `failure` telling why (missing, unreadable).
int openRegularFile(const std::string& path, FileOutcome& failure);

// The header words of a block.
std::uint16_t blockCount(std::span<const std::uint8_t, kSampleBlockBytes> block);
std::uint16_t blockRate(std::span<const std::uint8_t, kSampleBlockBytes> block);
void setBlockHeader(std::span<std::uint8_t, kSampleBlockBytes> block, std::uint16_t count, std::uint16_t rate);

// Fills `block` with zeros, then with the first count + 4 bytes of the file. A file shorter
// than that, or longer by more than kSignalTrailingBytes, a count above 49997 or a frequency of
// 0 is refused, with what the file most likely is in the outcome's `kind`. On failure the block
// holds whatever was read so far; callers read into a scratch block.
FileOutcome readSignalFile(const std::string& path, std::span<std::uint8_t, kSampleBlockBytes> block);
// The bytes as a signal file, under the same rules (readSignalFile reads the file, then this): `block` is cleared, then
// takes the header and its count of samples; a few bytes beyond them are ignored.
FileOutcome readSignalBytes(std::span<const std::uint8_t> bytes, std::span<std::uint8_t, kSampleBlockBytes> block);
// The same for the first bytes of an input `wholeBytes` long (at least that long, with
// `atLeast`: a pipe read only as far as the rules need).
FileOutcome readSignalBytes(std::span<const std::uint8_t> bytes, std::uint64_t wholeBytes, bool atLeast,
                            std::span<std::uint8_t, kSampleBlockBytes> block);

// Writes `bytes` as the whole file `path`. The bytes go to a temporary file of a unique name in
// the same folder, which replaces the target only after every byte was written, flushed and
// closed; any failure leaves the old file as it was and removes the temporary one. A link is
// written where it points and stays a link (in a sticky folder anyone may write to, only a
// link of the caller's or of the folder owner's; another's is refused with cannotCreate); an existing target keeps its
// permission bits. An existing target that is not a regular file (its kind in `detail`), a link to nothing, or a file
// that may not be written is refused with cannotCreate. "-" is a file of that name.
FileOutcome writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Writes several files of one run as one set, each as writeWholeFile does: every file's bytes
// reach a temporary file first, and only when all are written are they renamed over their
// targets, in one short step. Any failure before that step leaves every old file as it was;
// `failed` is then the index of the file that failed. Only a SIGKILL (or a crash) inside the
// step can leave some files new and the others old.
struct WholeFile {
    std::string path;
    std::span<const std::uint8_t> bytes;
};
FileOutcome writeWholeFiles(std::span<const WholeFile> files, std::size_t& failed);

// Writes `bytes` to standard output, every one of them (cannotWrite when the device is full
// or the reader has gone).
FileOutcome writeToStandardOutput(std::span<const std::uint8_t> bytes);

// Renames `from` to `to`, refusing when `to` exists.
FileOutcome renameNoReplace(const std::string& from, const std::string& to);

namespace detail {
// The fallback for file systems without an atomic no-replace rename: a hard link under the
// new name (which fails if it exists), then removing the old name.
FileOutcome renameByLink(const std::string& from, const std::string& to);
} // namespace detail

} // namespace kalvar
