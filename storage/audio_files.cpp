/*
 * Turns audio files, headerless samples and bytes in memory into a block of comparator decisions
 * (0 or 255 per sample), and turns such blocks or 16-bit levels back into mono WAV. An import
 * checks its options, opens the input through libsndfile, then streams the wanted stretch through
 * channel choice, rate conversion and comparator into the block. Input that libsndfile should not
 * handle takes a second path through FFmpeg, which reads the same OpenAudio by position. The block
 * header is written last, after the samples. Exports build the complete WAV image in memory before
 * any path is written.
 */
#include "storage/audio_files.h"

#include <samplerate.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <array>
#include <mutex>
#include <optional>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "signal/sample_array.h"
#include "storage/ffmpeg_audio.h"
#include "storage/file_kinds.h"
#include "storage/line_stream.h"

namespace kalvar {

// Builds a failed outcome in one expression, so that refusals can be returned or assigned on the
// spot. A system error number belongs here only where a system call or a write failed, as with
// errno after a failed fstat.
FileOutcome audio_detail::fault(FileFault kind, std::string detail, int osError) {
    FileOutcome o;
    o.fault = kind;
    o.detail = std::move(detail);
    o.osError = osError;
    return o;
}

// Makes a library message fit to stand inside a longer sentence: trailing full stops, line ends
// and spaces go, so "No Error.\n" becomes "No Error". Null gives an empty string, and so does a
// text made only of such characters.
std::string audio_detail::reasonText(const char* text) {
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '.' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Reduces interleaved frames to one value each; `out` must hold `frames` values and `pick` counts
// from 0 and must lie below `channels`. A mono input is copied whatever `pick` and `mix` say.
// Mixing adds the channels without dividing by their number: 0.4 and 0.3 give 0.7, and the sum may
// pass full scale. The threshold is later compared with that sum.
void audio_detail::takeChannel(const float* interleaved, std::size_t frames, std::size_t channels, std::size_t pick,
                               bool mix, float* out) {
    if (channels == 1) {
        std::copy_n(interleaved, frames, out);
    } else if (mix) {
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
            out[i] = sum;
        }
    } else {
        for (std::size_t i = 0; i < frames; ++i) out[i] = interleaved[i * channels + pick];
    }
}

// Expects the container bits alone (format masked with SF_FORMAT_TYPEMASK); with subtype bits
// still set no case would match. A container libsndfile can open but which is not listed here is
// refused by openTaken or handed to FFmpeg.
bool audio_detail::takenContainer(int major) {
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_CAF:
    case SF_FORMAT_AU: return true;
    default: return false;
    }
}

// Looks at the subtype only, because MPEG audio can sit inside a container that is otherwise
// taken, such as WAV. The container check alone would let it through.
bool audio_detail::mpegEncoded(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

std::string audio_detail::mpegRefusalDetail(int major) {
    return formatName(major) + " holding MPEG audio (MP3, ...) is not read as a line recording";
}

// Compares just the first four bytes, so it tells nothing about whether the rest is sound or even
// audio. Its use is after a failed open: marks listed here plus an error other than "unrecognised
// format" mean damaged audio and not a possible signal file. Fewer than four bytes match nothing.
bool audio_detail::startsLikeTakenContainer(std::span<const std::uint8_t> head) {
    static constexpr std::array<const char*, 9> kMagic{"RIFF", "RIFX", "RF64", "BW64", "riff",
                                                       "FORM", "fLaC", "OggS", "caff"};
    if (head.size() < 4) return false;
    for (const char* m : kMagic) {
        if (std::memcmp(head.data(), m, 4) == 0) return true;
    }
    return false;
}

namespace {

struct RawEncodingName {
    RawEncoding encoding;
    const char* name;
    int format;          // the audio library's subtype and byte order
    std::uint32_t bytes; // per sample; 0 when samples are not whole bytes
};

// One row ties together the enumeration value, the name users type, libsndfile's format bits and
// the sample size. Lookups walk the rows by value or name, so their order matters only for
// rawEncodingNames and for the first row, which is rawEncoding's fallback. The multi-byte
// encodings need their byte order spelled out, since headerless data cannot tell it.
constexpr std::array<RawEncodingName, 11> kRawEncodings{{
    {RawEncoding::ulaw, "ul", SF_FORMAT_ULAW, 1},
    {RawEncoding::alaw, "al", SF_FORMAT_ALAW, 1},
    {RawEncoding::s8, "s8", SF_FORMAT_PCM_S8, 1},
    {RawEncoding::u8, "u8", SF_FORMAT_PCM_U8, 1},
    {RawEncoding::s16le, "s16le", SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2},
    {RawEncoding::s16be, "s16be", SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2},
    {RawEncoding::s24le, "s24le", SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE, 3},
    {RawEncoding::s32le, "s32le", SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE, 4},
    {RawEncoding::f32le, "f32le", SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE, 4},
    {RawEncoding::f64le, "f64le", SF_FORMAT_DOUBLE | SF_ENDIAN_LITTLE, 8},
    {RawEncoding::gsm, "gsm", SF_FORMAT_GSM610, 0},
}};

// Returns a reference into the constant table, so it stays valid for the whole run. A value
// without a row falls back to the first one, u-law, instead of failing.
const RawEncodingName& rawEncoding(RawEncoding encoding) {
    for (const RawEncodingName& e : kRawEncodings) {
        if (e.encoding == encoding) return e;
    }
    return kRawEncodings[0];
}

} // namespace

// The match is exact, case included: "s16le" is found, "S16LE" is not.
std::optional<RawEncoding> rawEncodingNamed(std::string_view name) {
    for (const RawEncodingName& e : kRawEncodings) {
        if (name == e.name) return e.encoding;
    }
    return std::nullopt;
}

std::string rawEncodingNames() {
    std::string names;
    for (const RawEncodingName& e : kRawEncodings) names += (names.empty() ? "" : ", ") + std::string(e.name);
    return names;
}

// Fills in what a header would have told the library. SF_INFO holds rate and channels as signed
// ints, so larger values are held at 0x7FFFFFFF; a plain cast would make them negative. A zero
// passes through unchanged and is left to the library and to importOpened's later check.
void audio_detail::describeRaw(const RawAudio& raw, SF_INFO& info) {
    info = SF_INFO{};
    info.format = SF_FORMAT_RAW | rawEncoding(raw.encoding).format;
    info.samplerate = static_cast<int>(std::min<std::uint32_t>(raw.rate, 0x7FFFFFFFu));
    info.channels = static_cast<int>(std::min<std::uint32_t>(raw.channels, 0x7FFFFFFFu));
}

// Gives 6 for stereo s24le (3 bytes times 2 channels), so an input of 100 bytes leaves a partial
// frame of 4. GSM gives 0, as its samples are not whole bytes, and callers must test for that
// before dividing.
std::uint32_t audio_detail::rawFrameBytes(const RawAudio& raw) {
    return rawEncoding(raw.encoding).bytes * raw.channels;
}

// The query needs no open file, hence the null handle. sf_command returns 0 on success here, and
// the fallback text covers a format number the library does not list.
std::string audio_detail::formatName(int major) {
    SF_FORMAT_INFO info{};
    info.format = major;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) return info.name;
    return "an unknown format";
}

// libsndfile keeps the error of a failed open in process-wide state, read back through a null
// handle. Holding this lock over both the open and the reading of its error keeps another import
// from replacing the message in between. It protects only callers that take it. The local static
// is initialised once even when several threads arrive first together.
std::mutex& audio_detail::openLock() {
    static std::mutex lock;
    return lock;
}

// Tests the eleven set bits that begin an MPEG audio frame: FF FB matches, since FB & E0 is E0.
// ADTS frames (FF F1) and a plain FF FF match as well, so a hit is only a hint that openTaken
// follows up with a longer look.
bool audio_detail::startsWithMpegFrame(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
}

// Returns how many bytes the header promised beyond what is there, or 0 when the log holds no such
// complaint. A line "data : 1000 (should be 600)" counts as 400. The data chunk's shortfall wins
// over the container's, because the container's size also covers the other chunks and would count
// the same loss again.
std::uint64_t audio_detail::missingDataBytes(SNDFILE* file) {
    // The library reads a file whose header promises more than it holds as far as the data goes,
    // and notes each size it found too large in its log, "NAME : SIZE (should be SIZE)": the
    // data chunk's ("data", AIFF's "SSND") or else the whole container's ("RIFF", "riff" of
    // Wave64, "FORM").
    char log[4096] = {};
    // One byte is held back from the zeroed buffer so that the text stays terminated even when the
    // log fills it. Notes beyond that length are not seen.
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    std::uint64_t ofData = 0, ofContainer = 0;
    // Walks the log line by line, copying each line first so that sscanf cannot run on into the
    // next one and join a name with another line's numbers.
    for (const char* line = log; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        const std::string text(line, end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line));
        char name[16] = {};
        unsigned long long announced = 0, held = 0;
        // A size of all ones is a writer's mark for a length it did not know (a stream), no claim.
        if (std::sscanf(text.c_str(), " %15s : %llu (should be %llu)", name, &announced, &held) == 3 &&
            announced > held && announced != 0xFFFFFFFFull && announced != 0xFFFFFFFFFFFFFFFFull) {
            const std::string chunk = name;
            if (chunk == "data" || chunk == "SSND") ofData = std::max<std::uint64_t>(ofData, announced - held);
            if (chunk == "RIFF" || chunk == "riff" || chunk == "FORM")
                ofContainer = std::max<std::uint64_t>(ofContainer, announced - held);
        }
        if (end == nullptr) break;
        line = end + 1;
    }
    return ofData > 0 ? ofData : ofContainer;
}

// Bytes per frame where a frame has a fixed size: 16-bit stereo gives 4. Compressed subtypes give
// 0, which makes announcedBeyondHeld return without an answer. A negative channel count is raised
// to 0, since the cast to unsigned would turn it into a huge factor.
std::uint32_t audio_detail::uncodedFrameBytes(const SF_INFO& info) {
    std::uint32_t sample = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: sample = 1; break;
    case SF_FORMAT_PCM_16: sample = 2; break;
    case SF_FORMAT_PCM_24: sample = 3; break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: sample = 4; break;
    case SF_FORMAT_DOUBLE: sample = 8; break;
    default: return 0;
    }
    return sample * static_cast<std::uint32_t>(std::max(info.channels, 0));
}

namespace {
// Assembles the value from the highest byte down, so the result does not depend on the machine's
// byte order or on `p` being aligned. The bytes 18 00 00 00 00 00 00 00 give 24.
std::uint64_t little64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
} // namespace

// Does for the two containers with 64-bit sizes what missingDataBytes does from the log: it reads
// the data size from the header itself and compares it with the frames the library found. With
// 1000 bytes announced, 200 frames and 4 bytes a frame, 800 are held and 200 are missing. Any
// other container, a failed peek or an unexpected mark gives 0, meaning nothing is known to be
// missing. `impossible` is only ever set to true, so the caller must start it at false.
std::uint64_t audio_detail::announcedBeyondHeld(int major, std::int64_t frames, std::uint32_t frameBytes,
                                                const PeekBytes& peek, bool* impossible) {
    if (frameBytes == 0 || frames < 0) return 0;
    std::uint64_t announced = 0;
    std::array<std::uint8_t, 40> head{};
    if (peek(0, head.data(), head.size()) != static_cast<std::int64_t>(head.size())) return 0;
    if (major == SF_FORMAT_RF64) {
        // "RF64", size, "WAVE", "ds64", its size, then the 64-bit sizes: RIFF's, data's.
        if (std::memcmp(head.data(), "RF64", 4) != 0 || std::memcmp(head.data() + 12, "ds64", 4) != 0) return 0;
        // The data size sits at byte 28: 12 bytes up to "ds64", 4 of mark, 4 of chunk size, then 8
        // of RIFF size.
        announced = little64(head.data() + 28);
    } else if (major == SF_FORMAT_W64) {
        // Chunks of a 16-byte name (its first four bytes spell it) and a 64-bit size that counts
        // the name and size too, each on an 8-byte boundary, after the 40 bytes of "riff".
        std::int64_t at = 40;
        // The bound on the number of chunks ends the walk in a file made of countless tiny chunks.
        // If no data chunk turns up within it, `announced` stays 0 and nothing is reported
        // missing.
        for (int chunk = 0; chunk < 64; ++chunk) {
            std::array<std::uint8_t, 24> c{};
            if (peek(at, c.data(), c.size()) != static_cast<std::int64_t>(c.size())) return 0;
            const std::uint64_t size = little64(c.data() + 16);
            if (std::memcmp(c.data(), "data", 4) == 0) {
                // The size includes its own 24 bytes of name and size, so 1024 means 1000 bytes of
                // samples. A smaller value is taken as 0 instead of wrapping around.
                announced = size >= 24 ? size - 24 : 0;
                break;
            }
            // A size below 24 would keep the walk from getting past the chunk's own header, and
            // one near the top of the range would overflow `at` once rounded up. Both end the
            // search without a claim.
            if (size < 24 || size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - at - 8))
                return 0;
            // Rounds the step up to the next multiple of 8: a chunk of 26 bytes moves on by 32.
            at += static_cast<std::int64_t>((size + 7) & ~std::uint64_t{7});
        }
    } else {
        return 0;
    }
    // All ones, in 64 or 32 bits, marks a length the writer did not know, as in missingDataBytes.
    if (announced == 0xFFFFFFFFFFFFFFFFull || announced == 0xFFFFFFFFull) return 0;
    // Beyond this bound the announced end could not be expressed as a file position. That is
    // reported through `impossible` and not as missing bytes, so importOpened refuses the file
    // instead of noting an absurd loss.
    if (announced > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - 65536) {
        if (impossible) *impossible = true;
        return 0;
    }
    const std::uint64_t held = static_cast<std::uint64_t>(frames) * frameBytes;
    return announced > held ? announced - held : 0;
}

bool audio_detail::codedContainer(int major) { return major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG; }

// Returns the whole length of the tag, which is also the offset of whatever follows it, or 0
// without a tag. Each size byte carries seven bits: 00 00 02 01 means 2 * 128 + 1 = 257, so the
// tag takes 267 bytes, or 277 with a footer. The sum is formed in 64 bits and cannot overflow.
std::int64_t audio_detail::id3TagBytes(std::span<const std::uint8_t> head) {
    if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0) return 0;
    // The tag's size: four 7-bit bytes, then 10 more when a footer follows.
    const std::int64_t size = (std::int64_t{head[6] & 0x7F} << 21) | (std::int64_t{head[7] & 0x7F} << 14) |
                              (std::int64_t{head[8] & 0x7F} << 7) | std::int64_t{head[9] & 0x7F};
    return 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
}

namespace {

using audio_detail::fault;
using audio_detail::reasonText;

std::string secondsText(long double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3Lf s", seconds);
    return text;
}

// Seeking and reading in bytes held in memory, for the audio library's virtual files: the
// read-only view of an input and the growing image of an output.
sf_count_t seekWithin(std::size_t& at, std::size_t size, sf_count_t offset, int whence) {
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<sf_count_t>(at);
    if (whence == SEEK_END) base = static_cast<sf_count_t>(size);
    sf_count_t to = 0;
    // A size from a header taken as a step may lie beyond any position: no such step.
    if (__builtin_add_overflow(base, offset, &to) || to < 0) return -1;
    at = static_cast<std::size_t>(to);
    return to;
}
// Hands out what is left when less than `count` remains, and 0 at or past the end. Testing `at`
// first keeps the subtraction below from wrapping around.
sf_count_t readWithin(std::size_t& at, std::span<const std::uint8_t> bytes, void* into, sf_count_t count) {
    if (count <= 0 || at >= bytes.size()) return 0;
    const std::size_t n = std::min(static_cast<std::size_t>(count), bytes.size() - at);
    std::memcpy(into, bytes.data() + at, n);
    at += n;
    return static_cast<sf_count_t>(n);
}

// Bytes in memory as the audio library's read-only virtual file.
struct MemoryView {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

MemoryView& view(void* user) { return *static_cast<MemoryView*>(user); }
sf_count_t viewLength(void* user) { return static_cast<sf_count_t>(view(user).bytes.size()); }
sf_count_t viewSeek(sf_count_t offset, int whence, void* user) {
    MemoryView& m = view(user);
    return seekWithin(m.at, m.bytes.size(), offset, whence);
}
sf_count_t viewRead(void* into, sf_count_t count, void* user) {
    MemoryView& m = view(user);
    return readWithin(m.at, m.bytes, into, count);
}
// Fills the write slot of the callback table. The view is opened for reading only, and 0 tells the
// library that nothing was written.
sf_count_t viewWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t viewTell(void* user) { return static_cast<sf_count_t>(view(user).at); }

// The input of one import, a descriptor or bytes in memory, and the audio handle opened on it.
class OpenAudio {
public:
    explicit OpenAudio(int fd) : fd_(fd) {}
    explicit OpenAudio(std::span<const std::uint8_t> bytes) : memory_{bytes} {}
    ~OpenAudio() {
        if (file_ != nullptr) sf_close(file_);
        if (fd_ >= 0) ::close(fd_);
    }
    OpenAudio(const OpenAudio&) = delete;
    OpenAudio& operator=(const OpenAudio&) = delete;

    // The descriptor stays ours; the library has a duplicate of it.
    bool open(SF_INFO& info) {
        if (fd_ >= 0) {
            // The library closes the descriptor it is given when it cannot open it, whatever it is
            // told: it gets one of its own.
            const int own = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
            if (own < 0) return false;
            file_ = sf_open_fd(own, SFM_READ, &info, SF_TRUE);
        } else {
            memory_.at = 0;
            file_ = sf_open_virtual(&io_, SFM_READ, &info, &memory_);
        }
        return file_ != nullptr;
    }
    // Up to `size` bytes from `offset`, without moving the library's position; -1 on a failed read.
    std::int64_t peek(std::int64_t offset, std::uint8_t* into, std::size_t size) const {
        if (fd_ < 0) {
            if (offset < 0 || static_cast<std::uint64_t>(offset) >= memory_.bytes.size()) return 0;
            const std::size_t n = std::min(size, memory_.bytes.size() - static_cast<std::size_t>(offset));
            std::memcpy(into, memory_.bytes.data() + offset, n);
            return static_cast<std::int64_t>(n);
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pread(fd_, into + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(done);
    }
    SNDFILE* get() const { return file_; }

private:
    int fd_ = -1;
    MemoryView memory_;
    SF_VIRTUAL_IO io_{&viewLength, &viewSeek, &viewRead, &viewWrite, &viewTell};
    SNDFILE* file_ = nullptr;
};

// Owns the libsamplerate state for one import, one channel wide, because the channel is chosen or
// mixed before conversion. The state carries the filter's history from chunk to chunk, so a single
// object must serve the whole stretch.
class Converter {
public:
    ~Converter() {
        if (state_ != nullptr) src_delete(state_);
    }
    int start() {
        int error = 0;
        state_ = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
        // Returns 0 on success. The -1 covers a null state without an error code, which would
        // otherwise pass for success.
        return state_ == nullptr ? (error != 0 ? error : -1) : 0;
    }
    SRC_STATE* get() const { return state_; }

private:
    SRC_STATE* state_ = nullptr;
};

// Collects comparator decisions until one more than the block holds has arrived.
class Comparator {
public:
    Comparator(float threshold, std::span<std::uint8_t, kSampleBlockBytes> block)
        : threshold_(threshold), block_(block) {}

    void take(const float* values, std::size_t n) {
        for (std::size_t i = 0; i < n && !full(); ++i) {
            if (count_ == kMaxSamples) {
                overflow_ = true;
                return;
            }
            // The comparison is strict: a value equal to the threshold becomes 0, and so does
            // digital silence at threshold 0.
            block_[kSignalHeaderBytes + count_] = values[i] > threshold_ ? 255 : 0;
            ++count_;
        }
    }
    // Samples the comparator already decided (0 or 255).
    void takeDecided(const std::uint8_t* samples, std::size_t n) {
        for (std::size_t i = 0; i < n && !full(); ++i) {
            if (count_ == kMaxSamples) {
                overflow_ = true;
                return;
            }
            block_[kSignalHeaderBytes + count_] = samples[i];
            ++count_;
        }
    }
    // Full once a sample beyond the block's capacity was offered.
    bool full() const { return overflow_; }
    std::uint16_t count() const { return static_cast<std::uint16_t>(count_); }

private:
    float threshold_;
    std::span<std::uint8_t, kSampleBlockBytes> block_;
    std::size_t count_ = 0;
    bool overflow_ = false;
};

} // namespace

// Judges the name alone, without regard to case: "LINE.WAV" passes, "line.wave" does not. tolower
// is defined only for unsigned char values, hence the cast for bytes above 127.
bool isAudioFileName(std::string_view name) {
    constexpr std::string_view suffix = ".wav";
    if (name.size() < suffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

namespace {

// A refusal of the options alone, before any file is looked at.
std::optional<FileOutcome> optionsRefusal(const AudioImportOptions& options) {
    if (options.rate == 0) return fault(FileFault::zeroRate);
    if (options.channel == 0) return fault(FileFault::noSuchChannel, "channel 0");
    if (!std::isfinite(options.startSeconds) || options.startSeconds < 0.0)
        return fault(FileFault::noAudio, "a start of " + secondsText(options.startSeconds));
    if (options.durationSeconds && !(std::isfinite(*options.durationSeconds) && *options.durationSeconds > 0.0))
        return fault(FileFault::noAudio, "a duration of " + secondsText(*options.durationSeconds));
    return std::nullopt;
}

// Opens the input as audio of a taken container, or tells why not (`result.outcome`, and
// whether the bytes may still be a signal file).
bool openTaken(OpenAudio& audio, SF_INFO& info, AudioImport& result, const std::optional<RawAudio>& raw,
               std::uint64_t inputBytes, std::optional<FileKind>& decode) {
    if (raw) {
        // Headerless audio: its bytes are samples whatever they begin with, and the library is
        // told what they are instead of looking for marks.
        audio_detail::describeRaw(*raw, info);
        bool opened = false;
        std::string why;
        {
            const std::lock_guard<std::mutex> hold(audio_detail::openLock());
            opened = audio.open(info);
            if (!opened) why = reasonText(sf_strerror(nullptr));
        }
        if (!opened) result.outcome = fault(FileFault::badAudio, why);
        return opened;
    }
    // A first look at the marks, before the library's: it hands MPEG frames to a decoder that
    // talks on standard error, and neither they nor what hides behind an ID3 tag is a line
    // recording (a FLAC file may carry such a tag, though).
    std::array<std::uint8_t, 10> head{};
    const std::int64_t seen = audio.peek(0, head.data(), head.size());
    if (seen < 0) {
        result.outcome = fault(FileFault::unreadable, {}, errno);
        return false;
    }
    const auto headBytes = std::span<const std::uint8_t>(head.data(), static_cast<std::size_t>(seen));
    if (audio_detail::startsWithMpegFrame(headBytes)) {
        // A run of MPEG or ADTS frames goes to FFmpeg; a lone frame mark (FF FF ...) is refused as the
        // signal file it claims to be.
        std::vector<std::uint8_t> look(4096);
        const std::int64_t got = audio.peek(0, look.data(), look.size());
        look.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        // Two bytes are weak evidence, so up to 4096 are examined before the input counts as MPEG
        // or ADTS audio. Without FFmpeg, or with another finding, it is refused but flagged as
        // possibly a signal file.
        const FileKind frames = recogniseFileKind(look, FileFault::countTooLarge);
        if (ffmpegBuiltIn() && (frames == FileKind::mpegAudio || frames == FileKind::adtsAac)) {
            decode = frames;
            return false;
        }
        result.outcome = fault(FileFault::notAudio, "MPEG frames (MP3, ...) are not read as a line recording");
        result.maybeSignalFile = true;
        result.mpegFrames = true;
        return false;
    }
    if (const std::int64_t tag = audio_detail::id3TagBytes(headBytes); tag > 0) {
        std::array<std::uint8_t, 4> behind{};
        // Looks directly behind the tag. Only "fLaC" there lets the file go on to the audio
        // library; a tag that reaches to or past the end of the input gives fewer than four bytes
        // and counts as not FLAC.
        if (audio.peek(tag, behind.data(), behind.size()) != 4 || std::memcmp(behind.data(), "fLaC", 4) != 0) {
            if (ffmpegBuiltIn()) {
                decode = FileKind::id3Tagged;
                return false;
            }
            result.outcome =
                fault(FileFault::notAudio, "audio behind an ID3 tag (MP3, ...) is not read as a line recording");
            return false;
        }
    }
    // The first bytes as a signal file would hold them, for FFmpeg's turn.
    std::vector<std::uint8_t> first;
    if (ffmpegBuiltIn()) {
        first.resize(kSampleBlockBytes + kSignalTrailingBytes + 1);
        const std::int64_t got = audio.peek(0, first.data(), first.size());
        first.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    bool opened = false;
    int error = SF_ERR_NO_ERROR;
    std::string why;
    {
        const std::lock_guard<std::mutex> hold(audio_detail::openLock());
        opened = audio.open(info);
        if (!opened) {
            error = sf_error(nullptr);
            why = reasonText(sf_strerror(nullptr));
        }
    }
    if (!opened) {
        result.outcome = error == SF_ERR_UNRECOGNISED_FORMAT ? fault(FileFault::notAudio, why)
                         : error == SF_ERR_SYSTEM            ? fault(FileFault::unreadable, why)
                                                             : fault(FileFault::badAudio, why);
        // A taken container's marks that the library knows but finds damaged (no channel, a
        // rate of 0, chunks out of order, ...): damaged audio, never a signal file that happens to
        // begin with them. Marks it does not recognise at all may still begin a signal file.
        const bool damaged = error != SF_ERR_UNRECOGNISED_FORMAT && audio_detail::startsLikeTakenContainer(headBytes);
        result.maybeSignalFile = error != SF_ERR_SYSTEM && !damaged;
        if (result.maybeSignalFile && ffmpegBuiltIn()) {
            // Bytes that are no signal file, with the marks of a format FFmpeg reads, go to it;
            // a signal file stays one whatever its first bytes look like.
            if (!first.empty()) {
                auto scratch = std::make_unique<std::array<std::uint8_t, kSampleBlockBytes>>();
                const FileOutcome asSignal = readSignalBytes(first, inputBytes, false, *scratch);
                if (!asSignal && decoderReadsKind(asSignal.kind)) decode = asSignal.kind;
            }
        }
        return false;
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (!audio_detail::takenContainer(major)) {
        // AU, VOC, NIST, ...: the library knows them by their marks, so they are no signal file
        // either (whose header has no mark of its own).
        result.outcome =
            fault(FileFault::notAudio, audio_detail::formatName(major) + " is not read as a line recording");
        result.outcome.kind = FileKind::otherAudio;
        if (ffmpegBuiltIn()) decode = FileKind::otherAudio;
        return false;
    }
    if (audio_detail::mpegEncoded(info.format)) {
        result.outcome = fault(FileFault::notAudio, audio_detail::mpegRefusalDetail(major));
        if (ffmpegBuiltIn()) decode = markedFileKind(headBytes);
        return false;
    }
    return true;
}

AudioImport importOpened(OpenAudio& audio, std::uint64_t inputBytes, const AudioImportOptions& options,
                         std::span<std::uint8_t, kSampleBlockBytes> block, AudioImport result);
AudioImport importDecoded(const OpenAudio& audio, std::uint64_t inputBytes, FileKind kind,
                          const AudioImportOptions& options, std::span<std::uint8_t, kSampleBlockBytes> block,
                          AudioImport result);

} // namespace

// The block is zeroed before anything can fail, and its header is set only on success. After a
// refusal the header bytes are therefore still zero, even if some samples had already been written
// when a later read failed.
AudioImport importAudio(const std::string& path, const AudioImportOptions& options,
                        std::span<std::uint8_t, kSampleBlockBytes> block) {
    AudioImport result;
    std::fill(block.begin(), block.end(), std::uint8_t{0});
    if (std::optional<FileOutcome> refusal = optionsRefusal(options)) {
        result.outcome = std::move(*refusal);
        return result;
    }
    FileOutcome refused;
    const int fd = openRegularFile(path, refused);
    if (fd < 0) {
        result.outcome = refused;
        return result;
    }
    // From here the descriptor belongs to `audio`, so the returns below close it without further
    // care.
    OpenAudio audio(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.outcome = fault(FileFault::unreadable, {}, errno);
        return result;
    }
    if (st.st_size == 0) {
        result.outcome = fault(FileFault::empty);
        return result;
    }
    return importOpened(audio, static_cast<std::uint64_t>(st.st_size), options, block, std::move(result));
}

// Same steps as importAudio for bytes the caller already holds. They are read in place, not
// copied, and must stay valid until the call returns.
AudioImport importAudioBytes(std::span<const std::uint8_t> bytes, const AudioImportOptions& options,
                             std::span<std::uint8_t, kSampleBlockBytes> block) {
    AudioImport result;
    std::fill(block.begin(), block.end(), std::uint8_t{0});
    if (std::optional<FileOutcome> refusal = optionsRefusal(options)) {
        result.outcome = std::move(*refusal);
        return result;
    }
    if (bytes.empty()) {
        result.outcome = fault(FileFault::empty);
        return result;
    }
    OpenAudio audio(bytes);
    return importOpened(audio, bytes.size(), options, block, std::move(result));
}

namespace {

// Runs the libsndfile path: checks everything the header tells, works out the stretch in file
// frames, then reads, converts and compares it chunk by chunk. Each early return leaves its reason
// in result.outcome. The facts gathered so far, such as rate and channels of the file, stay in the
// result beside the refusal.
AudioImport importOpened(OpenAudio& audio, std::uint64_t inputBytes, const AudioImportOptions& options,
                         std::span<std::uint8_t, kSampleBlockBytes> block, AudioImport result) {
    SF_INFO info{};
    std::optional<FileKind> decode;
    if (!openTaken(audio, info, result, options.raw, inputBytes, decode)) {
        if (decode) {
            // Known to be no signal file: the result is FFmpeg's audio or its refusal.
            AudioImport fresh;
            return importDecoded(audio, inputBytes, *decode, options, block, std::move(fresh));
        }
        return result;
    }
    if (options.raw) {
        if (const std::uint32_t frameBytes = audio_detail::rawFrameBytes(*options.raw); frameBytes > 0)
            result.partialFrameBytes = inputBytes % frameBytes;
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        result.outcome = fault(FileFault::badAudio, "no sampling rate or no channel");
        return result;
    }
    result.fileRate = static_cast<std::uint32_t>(info.samplerate);
    result.fileChannels = static_cast<std::uint32_t>(info.channels);
    result.missingDataBytes = audio_detail::missingDataBytes(audio.get());
    bool impossible = false;
    // Runs even when the log already named a shortfall, since an impossible size must refuse the
    // file in any case. Its count is used only if the log gave none.
    const std::uint64_t beyond = audio_detail::announcedBeyondHeld(
        info.format & SF_FORMAT_TYPEMASK, info.frames, audio_detail::uncodedFrameBytes(info),
        [&audio](std::int64_t offset, std::uint8_t* into, std::size_t size) { return audio.peek(offset, into, size); },
        &impossible);
    if (impossible) {
        result.outcome = fault(FileFault::badAudio, "a size in its header lies beyond the end of any file");
        return result;
    }
    if (result.missingDataBytes == 0) result.missingDataBytes = beyond;
    result.fileFrames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;

    // Channels count from 1. The check applies with `mix` too, although mixing then ignores the
    // number.
    if (options.channel > result.fileChannels) {
        result.outcome = fault(FileFault::noSuchChannel, "channel " + std::to_string(options.channel) + " of " +
                                                             std::to_string(result.fileChannels));
        return result;
    }
    if (result.fileFrames == 0) {
        result.outcome = fault(FileFault::noAudio, "0 frames");
        return result;
    }

    const bool convert = result.fileRate != options.rate;
    // Output rate over input rate: 48000 Hz to 15000 Hz gives 0.3125. At equal rates no converter
    // is started and the samples go straight to the comparator.
    const double ratio = static_cast<double>(options.rate) / static_cast<double>(result.fileRate);
    if (convert && !src_is_valid_ratio(ratio)) {
        result.outcome = fault(FileFault::rateOutOfReach,
                               std::to_string(result.fileRate) + " Hz to " + std::to_string(options.rate) + " Hz");
        return result;
    }

    // The stretch in frames of the file.
    const long double fileRate = result.fileRate;
    const long double fileSeconds = static_cast<long double>(result.fileFrames) / fileRate;
    // Times are rounded to the nearest frame, halves to the even one in the default rounding mode:
    // 0.5 s at 11025 Hz is 5512.5 and becomes 5512. Comparing as long double before the cast
    // matters, because a start far beyond the file might not fit an integer.
    const long double startFrame = std::nearbyint(static_cast<long double>(options.startSeconds) * fileRate);
    if (startFrame >= static_cast<long double>(result.fileFrames)) {
        result.outcome = fault(FileFault::noAudio, "a start at " + secondsText(options.startSeconds) +
                                                       ", the file ends at " + secondsText(fileSeconds));
        return result;
    }
    const auto first = static_cast<std::uint64_t>(startFrame);
    std::uint64_t frames = result.fileFrames - first;
    if (options.durationSeconds) {
        // A duration reaching past the end is quietly shortened to what the file has. One that
        // rounds to 0 frames is refused just below.
        const long double wanted = std::nearbyint(static_cast<long double>(*options.durationSeconds) * fileRate);
        if (wanted < static_cast<long double>(frames)) frames = static_cast<std::uint64_t>(wanted);
    }
    if (frames == 0) {
        result.outcome = fault(FileFault::noAudio, "a duration shorter than one frame");
        return result;
    }
    result.stretchSeconds = static_cast<double>(static_cast<long double>(frames) / fileRate);

    // A start at frame 0 needs no seek, so input that cannot seek is still read from its
    // beginning.
    if (first > 0) {
        if (!(info.seekable && sf_seek(audio.get(), static_cast<sf_count_t>(first), SEEK_SET) >= 0)) {
            result.outcome = fault(FileFault::badAudio, "cannot reach the start");
            return result;
        }
    }

    Converter converter;
    if (convert) {
        if (const int error = converter.start(); error != 0) {
            result.outcome = fault(FileFault::rateOutOfReach, reasonText(src_strerror(error)));
            return result;
        }
    }

    // Stream the stretch through in chunks, so that a long file costs no more memory than a
    // short one and reading stops as soon as the block is full.
    const auto channels = static_cast<std::size_t>(info.channels);
    // Holds about 65536 values whatever the channel count: 32768 frames in stereo. The lower limit
    // of 1 keeps progress possible with more than 65536 channels.
    const std::size_t chunkFrames = std::max<std::size_t>(1, 65536 / channels);
    std::vector<float> interleaved(chunkFrames * channels);
    std::vector<float> mono(chunkFrames);
    std::vector<float> converted(4096);
    Comparator comparator(static_cast<float>(options.threshold), block);
    const std::size_t pick = options.channel - 1;
    std::uint64_t left = frames;

    // Pushes one chunk of `mono` through the converter and on to the comparator; false means an
    // error already stored in result.outcome. The output buffer holds 4096 values, so a chunk
    // usually takes several passes: 65536 frames at ratio 0.3125 give about 20480 values, or five
    // buffers. `last` must be true exactly once, on the final chunk, so that the filter gives up
    // the samples it still holds back.
    auto convertChunk = [&](std::size_t n, bool last) -> bool {
        SRC_DATA data{};
        data.data_in = mono.data();
        data.input_frames = static_cast<long>(n);
        data.src_ratio = ratio;
        data.end_of_input = last ? 1 : 0;
        for (;;) {
            data.data_out = converted.data();
            data.output_frames = static_cast<long>(converted.size());
            if (const int error = src_process(converter.get(), &data); error != 0) {
                result.outcome = fault(FileFault::rateOutOfReach, reasonText(src_strerror(error)));
                return false;
            }
            comparator.take(converted.data(), static_cast<std::size_t>(data.output_frames_gen));
            if (comparator.full()) return true;
            data.data_in += data.input_frames_used;
            data.input_frames -= data.input_frames_used;
            // Done with this chunk once it is used up and, at the end, nothing more comes out.
            if (data.input_frames == 0 && (!last || data.output_frames_gen == 0)) return true;
        }
    };

    while (left > 0 && !comparator.full()) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunkFrames));
        const sf_count_t got = sf_readf_float(audio.get(), interleaved.data(), static_cast<sf_count_t>(want));
        // Zero frames without an error is an ordinary end of data and goes on below, where it ends
        // the stretch. Only a negative count or a noted error makes the file damaged.
        if (got < 0 || (got == 0 && sf_error(audio.get()) != SF_ERR_NO_ERROR)) {
            result.outcome = fault(FileFault::badAudio, reasonText(sf_strerror(audio.get())));
            return result;
        }
        const auto n = static_cast<std::size_t>(got);
        audio_detail::takeChannel(interleaved.data(), n, channels, pick, options.mix, mono.data());
        // A float file may hold values that are no numbers; taken as silence, so that they do not
        // spread through the rate conversion.
        for (std::size_t k = 0; k < n; ++k) {
            if (!std::isfinite(mono[k])) {
                mono[k] = 0.0f;
                ++result.nonFiniteSamples;
            }
        }
        // A file shorter than its header says (or with frames the library could not decode) ends
        // the stretch where its data ends.
        if (n < want) result.missingFrames = left - n;
        left = n < want ? 0 : left - n;
        if (convert) {
            if (!convertChunk(n, left == 0)) return result;
        } else {
            comparator.take(mono.data(), n);
        }
    }

    result.cut = comparator.full();
    result.samples = comparator.count();
    // A very short stretch converted to a lower rate can yield no output at all. Such a result is
    // refused and not stored as a block with a count of 0.
    if (result.samples == 0) {
        result.outcome = fault(FileFault::noAudio, "no sample at " + std::to_string(options.rate) + " Hz");
        return result;
    }
    setBlockHeader(block, result.samples, options.rate);
    return result;
}

} // namespace

namespace {

// The input of an import as FFmpeg reads it: from wherever it asks, without moving the audio
// library's position.
class PeekInput final : public DecoderInput {
public:
    PeekInput(const OpenAudio& audio, std::uint64_t bytes) : audio_(audio), bytes_(static_cast<std::int64_t>(bytes)) {}
    std::int64_t read(std::uint8_t* into, std::size_t size) override {
        const std::int64_t n = audio_.peek(at_, into, size);
        if (n > 0) at_ += n;
        return n;
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        // Any `whence` other than SEEK_CUR and SEEK_END is taken as counting from the start.
        // Positions past the end are allowed, and reading there gives 0 bytes.
        const std::int64_t to = whence == SEEK_CUR ? at_ + offset : whence == SEEK_END ? bytes_ + offset : offset;
        if (to < 0) return -1;
        at_ = to;
        return at_;
    }
    std::int64_t size() const override { return bytes_; }

private:
    const OpenAudio& audio_;
    std::int64_t bytes_;
    std::int64_t at_ = 0;
};

// The stretch of audio FFmpeg decodes, through the same conversion and comparator as the audio
// library's. The decoder's frames are counted from the first on, so the start is reached by
// reading up to it.
AudioImport importDecoded(const OpenAudio& audio, std::uint64_t inputBytes, FileKind kind,
                          const AudioImportOptions& options, std::span<std::uint8_t, kSampleBlockBytes> block,
                          AudioImport result) {
    PeekInput input(audio, inputBytes);
    DecoderOpening decoded = openDecodedAudio(input);
    if (decoded.audio == nullptr) {
        result.outcome = fault(FileFault::badAudio, decoded.why);
        result.outcome.kind = kind;
        return result;
    }
    DecodedAudio& d = *decoded.audio;
    result.fileRate = d.rate;
    result.fileChannels = d.channels;
    if (options.channel > d.channels) {
        result.outcome = fault(FileFault::noSuchChannel,
                               "channel " + std::to_string(options.channel) + " of " + std::to_string(d.channels));
        return result;
    }
    const double ratio = static_cast<double>(options.rate) / static_cast<double>(d.rate);
    if (d.rate != options.rate && !src_is_valid_ratio(ratio)) {
        result.outcome =
            fault(FileFault::rateOutOfReach, std::to_string(d.rate) + " Hz to " + std::to_string(options.rate) + " Hz");
        return result;
    }
    // Used at equal rates as well. It is given the threshold and delivers finished decisions,
    // which is why they go to takeDecided; the comparator's own threshold plays no part on this
    // path.
    LineConverter converter(d.rate, options.rate, options.threshold, RateConversion::bandLimited);
    if (std::string why = converter.start(); !why.empty()) {
        result.outcome = fault(FileFault::rateOutOfReach, std::move(why));
        return result;
    }
    const long double fileRate = d.rate;
    const auto first =
        static_cast<std::uint64_t>(std::nearbyint(static_cast<long double>(options.startSeconds) * fileRate));
    // Empty means up to the end of the audio. The decoder's length is not consulted here, so a
    // wish longer than the file simply ends with the data.
    std::optional<std::uint64_t> wanted;
    if (options.durationSeconds)
        wanted =
            static_cast<std::uint64_t>(std::nearbyint(static_cast<long double>(*options.durationSeconds) * fileRate));
    if (wanted && *wanted == 0) {
        result.outcome = fault(FileFault::noAudio, "a duration shorter than one frame");
        return result;
    }

    const std::size_t channels = d.channels;
    const std::size_t chunkFrames = std::max<std::size_t>(1, 65536 / channels);
    std::vector<float> interleaved(chunkFrames * channels);
    std::vector<float> mono(chunkFrames);
    std::vector<std::uint8_t> decided;
    Comparator comparator(static_cast<float>(options.threshold), block);
    std::uint64_t position = 0; // frames decoded
    std::uint64_t taken = 0;    // of them, in the stretch
    bool ended = false;
    while (!comparator.full()) {
        const std::int64_t got = d.read(interleaved.data(), chunkFrames);
        if (got < 0) {
            result.outcome = fault(FileFault::badAudio, d.error());
            result.outcome.kind = kind;
            return result;
        }
        const auto n = static_cast<std::size_t>(got);
        // Drops the frames before the start. With a mono file and a start at frame 100000, the
        // first chunk of 65536 is skipped whole; the second skips 34464 and yields 31072 frames.
        const std::size_t skip =
            position < first ? static_cast<std::size_t>(std::min<std::uint64_t>(n, first - position)) : 0;
        position += n;
        std::size_t count = n - skip;
        // The subtraction cannot wrap around: `taken` grows by at most this remainder, and the
        // loop ends as soon as it reaches `*wanted`.
        if (wanted) count = static_cast<std::size_t>(std::min<std::uint64_t>(count, *wanted - taken));
        audio_detail::takeChannel(interleaved.data() + skip * channels, count, channels, options.channel - 1,
                                  options.mix, mono.data());
        for (std::size_t k = 0; k < count; ++k) {
            if (!std::isfinite(mono[k])) {
                mono[k] = 0.0f;
                ++result.nonFiniteSamples;
            }
        }
        taken += count;
        ended = n == 0;
        const bool last = ended || (wanted && taken == *wanted);
        // Chunks that lie wholly before the start are not pushed, so the converter begins with the
        // first wanted frame. The last push may be empty; it is still needed to bring out what the
        // converter holds back.
        if (taken > 0 || last) {
            decided.clear();
            if (std::string why = converter.push(std::span<const float>(mono.data(), count), last, decided);
                !why.empty()) {
                result.outcome = fault(FileFault::rateOutOfReach, std::move(why));
                return result;
            }
            comparator.takeDecided(decided.data(), decided.size());
        }
        if (last) break;
    }
    // Once decoding has reached the end, the counted frames are the true length. If it stopped
    // earlier, the decoder's announced length is used, but never less than what was already
    // decoded.
    result.fileFrames = ended ? position : std::max<std::uint64_t>(position, d.frames.value_or(0));
    if (taken == 0) {
        result.outcome =
            fault(FileFault::noAudio, "a start at " + secondsText(options.startSeconds) + ", the file ends at " +
                                          secondsText(static_cast<long double>(position) / fileRate));
        return result;
    }
    result.stretchSeconds = static_cast<double>(static_cast<long double>(taken) / fileRate);
    // When the block fills up, `taken` covers only what was read so far, so the stretch is worked
    // out anew. With a start at frame 8000, a file of 80000 frames and 100000 wanted at 8000 Hz,
    // 72000 frames or 9 s remain. The inner min keeps the subtraction from wrapping around when
    // the start exceeds the known length.
    if (comparator.full() && wanted) {
        // Cut: the stretch asked for, as far as the file reaches.
        result.stretchSeconds =
            static_cast<double>(static_cast<long double>(std::min<std::uint64_t>(
                                    *wanted, result.fileFrames - std::min(first, result.fileFrames))) /
                                fileRate);
    } else if (comparator.full()) {
        result.stretchSeconds = static_cast<double>(
            static_cast<long double>(result.fileFrames - std::min(first, result.fileFrames)) / fileRate);
    }
    result.cut = comparator.full();
    result.samples = comparator.count();
    if (result.samples == 0) {
        result.outcome = fault(FileFault::noAudio, "no sample at " + std::to_string(options.rate) + " Hz");
        return result;
    }
    setBlockHeader(block, result.samples, options.rate);
    return result;
}

} // namespace

namespace {

// A growing byte buffer the audio library writes a whole file into, so that the file on disk
// is replaced in one step.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
};

MemoryFile& memory(void* user) { return *static_cast<MemoryFile*>(user); }

sf_count_t memoryLength(void* user) { return static_cast<sf_count_t>(memory(user).bytes.size()); }

sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    MemoryFile& m = memory(user);
    return seekWithin(m.at, m.bytes.size(), offset, whence);
}

sf_count_t memoryRead(void* into, sf_count_t count, void* user) {
    MemoryFile& m = memory(user);
    return readWithin(m.at, m.bytes, into, count);
}

// Overwrites in place or grows the buffer as needed. Bytes between the old end and a position
// further on become zero through resize. A count of 0 or less writes nothing.
sf_count_t memoryWrite(const void* from, sf_count_t count, void* user) {
    MemoryFile& m = memory(user);
    if (count <= 0) return 0;
    const auto n = static_cast<std::size_t>(count);
    if (m.at + n > m.bytes.size()) m.bytes.resize(m.at + n);
    std::memcpy(m.bytes.data() + m.at, from, n);
    m.at += n;
    return count;
}

sf_count_t memoryTell(void* user) { return static_cast<sf_count_t>(memory(user).at); }

} // namespace

// The path is touched only once the WAV image is complete, so a block that cannot be exported
// leaves an existing file as it is.
FileOutcome exportAudio(std::span<const std::uint8_t, kSampleBlockBytes> block, std::uint16_t activeBitMask,
                        const std::string& path) {
    std::vector<std::uint8_t> bytes;
    const FileOutcome made = exportAudioBytes(block, activeBitMask, bytes);
    return made ? writeWholeFile(path, bytes) : made;
}

// `bytes` is emptied first and stays empty on a refusal. The count from the header is checked
// against kMaxSamples before the loop, since it decides how far the block is read.
FileOutcome exportAudioBytes(std::span<const std::uint8_t, kSampleBlockBytes> block, std::uint16_t activeBitMask,
                             std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    const std::uint16_t count = blockCount(block);
    const std::uint16_t rate = blockRate(block);
    if (count == 0) return fault(FileFault::empty);
    if (count > kMaxSamples) return fault(FileFault::tooManySamples);
    if (rate == 0) return fault(FileFault::zeroRate);

    std::vector<std::int16_t> levels(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t byte = block[kSignalHeaderBytes + k];
        // sampleIsOne decides with the caller's bit mask, so a sample byte need not be 0 or 255.
        // The two levels lie symmetrically around zero, which lets an import at threshold 0 split
        // them again when the rate is unchanged.
        levels[k] = sampleIsOne(byte, activeBitMask) ? kExportLevel : static_cast<std::int16_t>(-kExportLevel);
    }
    return pcmWavBytes(levels, rate, bytes);
}

FileOutcome exportPcm(std::span<const std::int16_t> levels, std::uint32_t rate, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    const FileOutcome made = pcmWavBytes(levels, rate, bytes);
    return made ? writeWholeFile(path, bytes) : made;
}

// Writes mono 16-bit PCM through libsndfile into memory; `bytes` receives the image only on full
// success. The rate must fit the library's signed int, and a larger one is reported with the same
// fault as 0.
FileOutcome pcmWavBytes(std::span<const std::int16_t> levels, std::uint32_t rate, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (levels.empty()) return fault(FileFault::empty);
    if (rate == 0 || rate > 0x7FFFFFFFu) return fault(FileFault::zeroRate);
    MemoryFile image;
    SF_VIRTUAL_IO io{&memoryLength, &memorySeek, &memoryRead, &memoryWrite, &memoryTell};
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &image);
    if (file == nullptr) return fault(FileFault::cannotWrite, {}, EIO);
    const sf_count_t written = sf_write_short(file, levels.data(), static_cast<sf_count_t>(levels.size()));
    // Closing comes before the image is taken, because the library completes the header's sizes at
    // that point. Its result counts as much as the number of samples written. EIO stands in as the
    // reason, as no system call of ours has failed.
    const int closed = sf_close(file);
    if (written != static_cast<sf_count_t>(levels.size()) || closed != 0) return fault(FileFault::cannotWrite, {}, EIO);
    bytes = std::move(image.bytes);
    return {};
}

} // namespace kalvar
