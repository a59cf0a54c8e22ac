#include "storage/line_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "storage/audio_files.h"
#include "storage/ffmpeg_audio.h"
#include "storage/file_kinds.h"

namespace kalvar {

LineConverter::LineConverter(std::uint32_t inputRate, std::uint16_t outputRate, double threshold,
                             RateConversion conversion)
    : conversion_(conversion), threshold_(static_cast<float>(threshold)),
      ratio_(static_cast<double>(outputRate) / static_cast<double>(inputRate == 0 ? 1 : inputRate)),
      convert_(inputRate != outputRate) {}

LineConverter::~LineConverter() {
    if (converter_ != nullptr) src_delete(converter_);
}

std::string LineConverter::start() {
    if (!convert_ || converter_ != nullptr) return {};
    if (!src_is_valid_ratio(ratio_)) return "a rate conversion by more than a factor of 256";
    int error = 0;
    converter_ = src_new(conversion_ == RateConversion::linear ? SRC_LINEAR : SRC_SINC_MEDIUM_QUALITY, 1, &error);
    if (converter_ == nullptr) return error != 0 ? src_strerror(error) : "no converter";
    converted_.resize(4096);
    return {};
}

void LineConverter::compare(const float* values, std::size_t n, std::vector<std::uint8_t>& out) const {
    const std::size_t at = out.size();
    out.resize(at + n);
    std::uint8_t* to = out.data() + at;
    for (std::size_t i = 0; i < n; ++i) to[i] = values[i] > threshold_ ? 255 : 0;
}

std::string LineConverter::push(std::span<const float> line, bool last, std::vector<std::uint8_t>& out) {
    if (!convert_) {
        compare(line.data(), line.size(), out);
        return {};
    }
    if (converter_ == nullptr) {
        if (std::string error = start(); !error.empty()) return error;
    }
    SRC_DATA data{};
    data.data_in = line.data();
    data.input_frames = static_cast<long>(line.size());
    data.src_ratio = ratio_;
    data.end_of_input = last ? 1 : 0;
    for (;;) {
        data.data_out = converted_.data();
        data.output_frames = static_cast<long>(converted_.size());
        if (const int error = src_process(converter_, &data); error != 0) return src_strerror(error);
        compare(converted_.data(), static_cast<std::size_t>(data.output_frames_gen), out);
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        // Done with the block once it is used up and, at the end, nothing more comes out.
        if (data.input_frames == 0 && (!last || data.output_frames_gen == 0)) break;
    }
    return {};
}

namespace {

using audio_detail::fault;
using audio_detail::reasonText;

// One read(2) that waits out interruptions and a descriptor left non-blocking by whoever
// handed it to us. Returns the bytes read, 0 at the end, -1 with errno set.
ssize_t readSome(int fd, void* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, into, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
            continue;
        }
        return -1;
    }
}

// The input's bytes as the audio library's virtual file, and then as the signal-file reading's
// source. A regular file is read where asked. A pipe is read once: while the library looks
// for a format every byte that comes in is kept, so that the library may go back to the
// header and the signal-file reading may start from the first byte again; afterwards the
// kept bytes are handed out once more and then given up.
class ByteSource {
public:
    ByteSource(int fd, bool ownsFd, bool seekable, std::int64_t base, std::int64_t size)
        : fd_(fd), ownsFd_(ownsFd), seekable_(seekable), base_(base), size_(size) {}
    ~ByteSource() {
        if (ownsFd_ && fd_ >= 0) ::close(fd_);
    }
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    bool seekable() const { return seekable_; }
    int osError() const { return osError_; }
    // Whether a step beyond any position a file can have was asked for.
    bool impossibleStep() const { return impossibleStep_; }
    // Up to `size` bytes of a file at `offset`, the position left as it is; -1 for a pipe.
    std::int64_t peek(std::int64_t offset, std::uint8_t* into, std::size_t size) {
        if (!seekable_ || offset < 0) return -1;
        const std::int64_t at = pos_;
        pos_ = offset;
        const std::int64_t n = readAt(into, size);
        pos_ = at;
        return n;
    }
    // An Ogg stream from a pipe that ended inside a page, or without its last page (the one
    // marked as the end of its stream).
    bool oggEndCut() const { return !seekable_ && ended_ && pages_.cut(); }
    // A regular file that holds fewer bytes now than when it was opened.
    bool shrank() const {
        struct stat st {};
        return seekable_ && ::fstat(fd_, &st) == 0 && st.st_size < base_ + size_;
    }

    // The audio library's view of the length: a pipe's is not known, so it is given as far
    // beyond anything that will come, and the library reads to the end of the data.
    std::int64_t length() const { return seekable_ ? size_ : unknownLength_; }
    // The audio library counts the 33-byte blocks of headerless GSM in a 32-bit number: the
    // unknown length given for it is the most blocks that count holds (a year of line and more).
    void forHeaderlessGsm() { unknownLength_ = std::int64_t{33} * 0x7FFFFFFF; }
    std::int64_t tell() const { return pos_; }
    // The bytes of the input so far: a file's all, a pipe's as far as it came in.
    std::int64_t received() const { return seekable_ ? size_ : fdPos_; }
    // Whether every byte of the input has come in (a file's always).
    bool ended() const { return seekable_ || ended_; }

    std::int64_t seek(std::int64_t offset, int whence) {
        std::int64_t to = offset;
        // A size from a header taken as a step (past a chunk, say) may lie beyond any position
        // a file can have: no such step is taken, and the header counts as damaged.
        if ((whence == SEEK_CUR && __builtin_add_overflow(pos_, offset, &to)) ||
            (whence == SEEK_END && __builtin_add_overflow(length(), offset, &to))) {
            impossibleStep_ = true;
            return -1;
        }
        if (to < 0) return -1;
        // Back into bytes of a pipe that were not kept: nothing can bring them again.
        const std::int64_t keptEnd = keptFrom_ + static_cast<std::int64_t>(kept_.size());
        if (!seekable_ && (to < keptFrom_ || (to >= keptEnd && to < fdPos_))) return -1;
        pos_ = to;
        return pos_;
    }

    // Reads at the current position; fewer bytes only at the end. -1 on a failed read.
    std::int64_t read(std::uint8_t* into, std::size_t size) {
        if (size == 0) return 0;
        if (seekable_) return readAt(into, size);
        std::size_t done = 0;
        // First from the kept bytes.
        const std::int64_t keptEnd = keptFrom_ + static_cast<std::int64_t>(kept_.size());
        if (pos_ >= keptFrom_ && pos_ < keptEnd) {
            const auto at = static_cast<std::size_t>(pos_ - keptFrom_);
            const std::size_t n = std::min(size, kept_.size() - at);
            std::memcpy(into, kept_.data() + at, n);
            pos_ += static_cast<std::int64_t>(n);
            done = n;
            if (!keeping_ && pos_ >= keptEnd) release();
        }
        if (done == size || pos_ < fdPos_) return static_cast<std::int64_t>(done);
        // A position ahead of what came in: the library skipping a chunk, or looking for the
        // end of the file. A short skip of a chunk before the samples is read through; a far
        // one, or one past the samples (it looks for chunks after them), finds the end: the
        // library then takes what it has, which is what it does with a pipe of its own, and a
        // live input's samples are not held back until they have all come in.
        if (pos_ > fdPos_) {
            if (pos_ - fdPos_ > kLongestSkip || pastTheSamples() || !skipTo(pos_))
                return static_cast<std::int64_t>(done);
        }
        while (done < size) {
            const ssize_t n = readSome(fd_, into + done, size - done);
            if (n < 0) {
                osError_ = errno;
                return done > 0 ? static_cast<std::int64_t>(done) : -1;
            }
            if (n == 0) {
                ended_ = true;
                break;
            }
            keep(into + done, static_cast<std::size_t>(n));
            done += static_cast<std::size_t>(n);
            fdPos_ += n;
            pos_ += n;
        }
        return static_cast<std::int64_t>(done);
    }

    // The bytes of samples a Wave64 header read from a pipe announces, from its data chunk's
    // size in the bytes kept while the format was found (the audio library counts a pipe's
    // samples from a length it was never told, and loses that size); nothing when it is not there.
    std::optional<std::uint64_t> keptWave64DataBytes() const {
        static constexpr std::uint8_t kData[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                                   0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
        if (seekable_ || keptFrom_ != 0) return std::nullopt;
        const auto at = std::search(kept_.begin(), kept_.end(), std::begin(kData), std::end(kData));
        if (at == kept_.end() || kept_.end() - at < 24) return std::nullopt;
        std::uint64_t size = 0;
        for (int k = 7; k >= 0; --k) size = size << 8 | *(at + 16 + k);
        if (size < 24) return std::nullopt;
        return size - 24; // the size counts the chunk's own 24-byte header
    }

    // From now on the bytes of a pipe are no longer kept; those kept go out once more.
    void stopKeeping() {
        keeping_ = false;
        if (pos_ >= keptFrom_ + static_cast<std::int64_t>(kept_.size())) release();
    }

    static constexpr std::int64_t kUnknownLength = std::numeric_limits<std::int64_t>::max() / 4;

private:
    static constexpr std::int64_t kLongestSkip = 1 << 20;
    // What may be kept of a pipe while its format is looked for.
    static constexpr std::size_t kMostKept = std::size_t{4} << 20;

    std::int64_t readAt(std::uint8_t* into, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, into + done, size - done, static_cast<off_t>(base_ + pos_));
            if (n < 0) {
                if (errno == EINTR) continue;
                osError_ = errno;
                return done > 0 ? static_cast<std::int64_t>(done) : -1;
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
            pos_ += n;
        }
        return static_cast<std::int64_t>(done);
    }

    // Whether the header read so far has begun the samples' chunk: "data" (WAV, RF64, and the
    // first bytes of Wave64's GUID) or AIFF's "SSND". A skip from there on leaves the samples.
    bool pastTheSamples() const {
        if (!keeping_ || keptFrom_ != 0) return false;
        for (const std::string_view mark : {std::string_view("data"), std::string_view("SSND")}) {
            if (std::search(kept_.begin(), kept_.end(), mark.begin(), mark.end()) != kept_.end()) return true;
        }
        return false;
    }

    void keep(const std::uint8_t* bytes, std::size_t n) {
        pages_.take(bytes, n);
        if (!keeping_) return;
        if (kept_.size() + n > kMostKept) {
            // Too much to keep: what was kept stays, nothing before this point comes back.
            keeping_ = false;
            release();
            keptFrom_ = fdPos_ + static_cast<std::int64_t>(n);
            return;
        }
        kept_.insert(kept_.end(), bytes, bytes + n);
    }

    bool skipTo(std::int64_t to) {
        std::array<std::uint8_t, 4096> scratch;
        while (fdPos_ < to) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(to - fdPos_, scratch.size()));
            const ssize_t n = readSome(fd_, scratch.data(), want);
            if (n <= 0) {
                if (n < 0) osError_ = errno;
                return false;
            }
            keep(scratch.data(), static_cast<std::size_t>(n));
            fdPos_ += n;
        }
        return true;
    }

    void release() {
        keptFrom_ += static_cast<std::int64_t>(kept_.size());
        kept_.clear();
        kept_.shrink_to_fit();
    }

    // Follows the pages of an Ogg stream through the bytes of a pipe as they come in: 27 bytes
    // of header ("OggS", ..., flags at 5, the count of segments at 26), the segments' sizes,
    // then the body.
    class OggPages {
    public:
        void take(const std::uint8_t* bytes, std::size_t n) {
            for (std::size_t i = 0; i < n && ogg_; ++i) {
                const std::uint8_t b = bytes[i];
                if (got_ < 27) {
                    header_[got_++] = b;
                    if (got_ == 4 && std::memcmp(header_.data(), "OggS", 4) != 0) ogg_ = false; // lost, or no Ogg
                    if (got_ == 27) {
                        segments_ = header_[26];
                        body_ = 0;
                        if (segments_ == 0) pageDone();
                    }
                } else if (segments_ > 0) {
                    body_ += b;
                    if (--segments_ == 0 && body_ == 0) pageDone();
                } else if (--body_ == 0) {
                    pageDone();
                }
            }
        }
        bool cut() const { return ogg_ && pages_ > 0 && (got_ > 0 || (lastFlags_ & 0x04) == 0); }

    private:
        std::array<std::uint8_t, 27> header_{};
        std::size_t got_ = 0;
        std::uint32_t segments_ = 0;
        std::uint64_t body_ = 0;
        std::uint8_t lastFlags_ = 0;
        std::uint64_t pages_ = 0;
        bool ogg_ = true;

        void pageDone() {
            lastFlags_ = header_[5];
            pages_ += 1;
            got_ = 0;
        }
    };

    int fd_;
    bool ownsFd_;
    bool seekable_;
    OggPages pages_;
    bool impossibleStep_ = false;
    std::int64_t base_; // where the input starts in a regular file (standard input may be past 0)
    std::int64_t size_; // bytes from base_ on, for a regular file
    std::int64_t pos_ = 0;
    // A pipe: bytes [keptFrom_, keptFrom_ + kept_.size()) of the input are kept; fdPos_ bytes
    // came from the descriptor so far.
    std::vector<std::uint8_t> kept_;
    std::int64_t keptFrom_ = 0;
    std::int64_t fdPos_ = 0;
    bool keeping_ = true;
    int osError_ = 0;
    std::int64_t unknownLength_ = kUnknownLength;
    bool ended_ = false; // a pipe's end was read
};

ByteSource& bytes(void* user) { return *static_cast<ByteSource*>(user); }
sf_count_t ioLength(void* user) { return bytes(user).length(); }
sf_count_t ioSeek(sf_count_t offset, int whence, void* user) { return bytes(user).seek(offset, whence); }
sf_count_t ioRead(void* into, sf_count_t count, void* user) {
    if (count <= 0) return 0;
    const std::int64_t n = bytes(user).read(static_cast<std::uint8_t*>(into), static_cast<std::size_t>(count));
    return n < 0 ? 0 : n;
}
sf_count_t ioWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t ioTell(void* user) { return bytes(user).tell(); }

// The input's bytes as FFmpeg's decoder reads them: a pipe has no size and is never sought in.
class SourceInput final : public DecoderInput {
public:
    explicit SourceInput(ByteSource& source) : source_(source) {}
    std::int64_t read(std::uint8_t* into, std::size_t size) override { return source_.read(into, size); }
    std::int64_t seek(std::int64_t offset, int whence) override { return source_.seek(offset, whence); }
    std::int64_t size() const override { return source_.seekable() ? source_.length() : -1; }

private:
    ByteSource& source_;
};

using audio_detail::formatName;
using audio_detail::openLock;
using audio_detail::startsLikeTakenContainer;
using audio_detail::takenContainer;

// --- signal files ---------------------------------------------------------------------------

class SignalStream final : public LineStream {
public:
    SignalStream(std::vector<std::uint8_t> samples, std::uint16_t rate, bool fromStandardInput)
        : samples_(std::move(samples)) {
        source_.kind = LineSourceKind::signalFile;
        source_.rate = rate;
        source_.fileRate = rate;
        source_.fileChannels = 1;
        source_.fileFrames = samples_.size();
        source_.format = "signal file";
        source_.fromStandardInput = fromStandardInput;
    }

    std::size_t read(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min(out.size(), samples_.size() - at_);
        std::copy_n(samples_.data() + at_, n, out.data());
        at_ += n;
        samplesRead_ += n;
        return n;
    }

private:
    std::vector<std::uint8_t> samples_;
    std::size_t at_ = 0;
};

std::int64_t readFully(ByteSource& source, std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t n = source.read(into + done, size - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

struct Input {
    std::unique_ptr<ByteSource> source;
    bool fromStandardInput = false;
    std::int64_t size = -1; // a regular file's bytes; -1 for a pipe
};

// The bytes from the first on as a signal file, as readSignalFile takes one. Only as many are
// read as the rules need: a block, the few bytes a signal file may trail, and one more, which
// tells a pipe that holds more than a signal file from one that holds a signal file.
LineStreamOpening openAsSignalFile(ByteSource& source, const Input& input, const std::string& name, bool mpegFrames) {
    LineStreamOpening opening;
    if (source.seek(0, SEEK_SET) != 0) {
        opening.outcome = fault(FileFault::unreadable, "its first bytes are gone");
        return opening;
    }
    std::vector<std::uint8_t> bytes(kSampleBlockBytes + kSignalTrailingBytes + 1);
    const std::int64_t got = readFully(source, bytes.data(), bytes.size());
    if (got < 0) {
        opening.outcome = fault(FileFault::unreadable, {}, source.osError());
        return opening;
    }
    bytes.resize(static_cast<std::size_t>(got));
    const bool whole = input.size >= 0 || bytes.size() < kSampleBlockBytes + kSignalTrailingBytes + 1;
    const std::uint64_t length = input.size >= 0 ? static_cast<std::uint64_t>(input.size) : bytes.size();
    auto block = std::make_unique<std::array<std::uint8_t, kSampleBlockBytes>>();
    FileOutcome read = refusedAsSignal(name, readSignalBytes(bytes, length, !whole, *block), mpegFrames);
    if (!read) {
        opening.outcome = std::move(read);
        return opening;
    }
    const std::span<const std::uint8_t, kSampleBlockBytes> taken(*block);
    const std::uint16_t count = blockCount(taken);
    std::vector<std::uint8_t> samples(block->begin() + kSignalHeaderBytes,
                                      block->begin() + static_cast<std::ptrdiff_t>(kSignalHeaderBytes + count));
    opening.stream = std::make_unique<SignalStream>(std::move(samples), blockRate(taken), input.fromStandardInput);
    return opening;
}

// --- audio ----------------------------------------------------------------------------------

class AudioStream final : public LineStream {
public:
    AudioStream(std::unique_ptr<ByteSource> source, SNDFILE* file, const SF_INFO& info,
                const LineStreamOptions& options, std::unique_ptr<SourceInput> decoderInput = nullptr,
                std::unique_ptr<DecodedAudio> decoded = nullptr)
        : bytes_(std::move(source)), decoderInput_(std::move(decoderInput)), decoded_(std::move(decoded)), file_(file),
          channels_(static_cast<std::size_t>(info.channels)), pick_(options.channel - 1), mix_(options.mix),
          converter_(static_cast<std::uint32_t>(info.samplerate), options.rate, options.threshold, options.conversion),
          rawFrameBytes_(options.raw ? audio_detail::rawFrameBytes(*options.raw) : 0),
          gsmFromPipe_(options.raw && options.raw->encoding == RawEncoding::gsm && !bytes_->seekable()),
          lineValues_(options.lineValues) {
        // A pipe or a sound card's audio is read as it comes: in blocks of 10 ms of input, each
        // handed on as soon as it is converted, so that an answer is told a few blocks after its
        // audio arrived. A file is read in long blocks.
        blockFrames_ = bytes_->seekable()
                           ? kFileBlockFrames
                           : std::max<std::size_t>(kShortestLiveBlock, static_cast<std::size_t>(info.samplerate) / 100);
        live_ = !bytes_->seekable();
        frames_.resize(blockFrames_ * channels_);
        line_.resize(blockFrames_);
    }
    ~AudioStream() override {
        if (file_ != nullptr) sf_close(file_);
    }
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Starts the rate conversion; a reason when the converter cannot start.
    std::string start() { return converter_.start(); }

    LineSource& sourceToFill() { return source_; }
    std::int64_t byteLength() const { return bytes_->length(); }
    // Bytes of a file at `offset`, without moving the library's position.
    std::int64_t peek(std::int64_t offset, std::uint8_t* into, std::size_t size) {
        return bytes_->peek(offset, into, size);
    }

    // The frames the header announces (0: no count), where it tells a count the audio must
    // reach. Coded audio (FLAC, Ogg) that ends before them, or that gives no frame at all, is
    // damaged: the decoder cannot read past a cut. Uncoded audio from a pipe that ends before
    // them lacks audio data, as a file cut short does.
    void announce(std::uint64_t frames, std::uint32_t bytesPerFrame, bool coded) {
        announcedFrames_ = frames;
        announcedFrameBytes_ = bytesPerFrame;
        coded_ = coded;
    }
    void endIsCut() { endIsCut_ = true; }
    // A RIFF file from a pipe: once its samples' chunk is read, the next chunk may not be a
    // second one of samples (read by name, the library refuses such a file; from a pipe it
    // stops at the first, so the check is made here).
    void watchForSecondData() { watchSecondData_ = true; }

    std::size_t read(std::span<std::uint8_t> out) override {
        if (lineValues_) return 0;
        std::size_t done = 0;
        while (done < out.size()) {
            if (ready_ == samples_.size()) {
                samples_.clear();
                ready_ = 0;
                if (ended_ || !refill()) break;
                continue;
            }
            const std::size_t n = std::min(out.size() - done, samples_.size() - ready_);
            std::copy_n(samples_.data() + ready_, n, out.data() + done);
            ready_ += n;
            done += n;
            // Live input goes on at once with what it has, rather than waiting for more.
            if (live_ && ready_ == samples_.size()) break;
        }
        samplesRead_ += done;
        return done;
    }

    std::size_t readValues(std::span<float> out) override {
        if (!lineValues_) return 0;
        std::size_t done = 0;
        while (done < out.size()) {
            if (valuesReady_ == values_.size()) {
                values_.clear();
                valuesReady_ = 0;
                if (ended_ || !refill()) break;
                continue;
            }
            const std::size_t n = std::min(out.size() - done, values_.size() - valuesReady_);
            std::copy_n(values_.data() + valuesReady_, n, out.data() + done);
            valuesReady_ += n;
            done += n;
            if (live_ && valuesReady_ == values_.size()) break;
        }
        samplesRead_ += done;
        return done;
    }

private:
    static constexpr std::size_t kFileBlockFrames = 4096;
    static constexpr std::size_t kShortestLiveBlock = 32;

    // The next block of the file through the conversion and the comparator. False once
    // nothing more comes.
    bool refill() {
        if (decoded_ != nullptr) {
            const std::int64_t got = decoded_->read(frames_.data(), blockFrames_);
            if (got < 0) {
                failure_ = fault(FileFault::badAudio, decoded_->error());
                ended_ = true;
                return false;
            }
            return pushFrames(static_cast<std::size_t>(got));
        }
        const sf_count_t got = sf_readf_float(file_, frames_.data(), static_cast<sf_count_t>(blockFrames_));
        if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
            failure_ = fault(FileFault::badAudio, reasonText(sf_strerror(file_)));
            ended_ = true;
            return false;
        }
        if (got == 0 && bytes_->osError() != 0) {
            failure_ = fault(FileFault::unreadable, {}, bytes_->osError());
            ended_ = true;
            return false;
        }
        auto n = static_cast<std::size_t>(got);
        if (gsmFromPipe_ && bytes_->ended()) {
            // The library goes on giving silence past the last block of a pipe: the stream ends
            // with the samples of the blocks that came in (33 bytes, 160 samples each).
            const std::uint64_t held = static_cast<std::uint64_t>(bytes_->received()) / 33 * 160;
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, held > framesRead_ ? held - framesRead_ : 0));
        }
        return pushFrames(n);
    }

    // `n` frames read into frames_ (0 at the end) through the conversion and the comparator.
    bool pushFrames(std::size_t n) {
        if (n == 0 && bytes_->osError() != 0) {
            failure_ = fault(FileFault::unreadable, {}, bytes_->osError());
            ended_ = true;
            return false;
        }
        framesRead_ += n;
        audio_detail::takeChannel(frames_.data(), n, channels_, pick_, mix_, line_.data());
        // Values that are no numbers are taken as silence, as an import takes them, so that they
        // do not spread through the rate conversion.
        for (std::size_t k = 0; k < n; ++k) {
            if (!std::isfinite(line_[k])) {
                line_[k] = 0.0f;
                ++source_.nonFiniteSamples;
            }
        }
        const bool last = n == 0;
        if (lineValues_) {
            values_.insert(values_.end(), line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(n));
        } else if (const std::string error = converter_.push(std::span<const float>(line_.data(), n), last, samples_);
                   !error.empty()) {
            failure_ = fault(FileFault::rateOutOfReach, reasonText(error.c_str()));
            ended_ = true;
            return false;
        }
        if (last) {
            ended_ = true;
            if (rawFrameBytes_ > 0 && bytes_->received() >= 0)
                source_.partialFrameBytes = static_cast<std::uint64_t>(bytes_->received()) % rawFrameBytes_;
            endedShort();
        }
        return !samples_.empty() || !values_.empty() || !last;
    }

    // At the end: the input cut short while it was read, or audio the header announces that
    // never came.
    void endedShort() {
        if (bytes_->shrank()) {
            failure_ = fault(FileFault::unreadable, "the file shrank while it was read");
            return;
        }
        if (failure_.fault != FileFault::none) return;
        if (coded_ && framesRead_ == 0) {
            failure_ = fault(FileFault::badAudio, "no frame of its audio could be decoded");
            return;
        }
        if (endIsCut_ || bytes_->oggEndCut()) {
            failure_ = fault(FileFault::badAudio, "it ends before the last page of its stream");
            return;
        }
        if (announcedFrames_ <= framesRead_) {
            if (watchSecondData_ && announcedFrames_ > 0 && secondDataFollows())
                failure_ = fault(FileFault::badAudio, "a second chunk of samples follows the first");
            return;
        }
        const std::uint64_t short_ = announcedFrames_ - framesRead_;
        if (coded_)
            failure_ = fault(FileFault::badAudio,
                             "it ends " + std::to_string(short_) + " frames before the end its header announces");
        else if (!bytes_->seekable() && source_.missingDataBytes == 0)
            source_.missingDataBytes = short_ * announcedFrameBytes_;
    }

    // The next chunk's tag after the samples (after their pad byte, when their length is odd).
    bool secondDataFollows() {
        std::array<std::uint8_t, 9> tail{};
        const std::int64_t n = bytes_->read(tail.data(), tail.size());
        const auto isData = [&](std::size_t at) {
            return n >= static_cast<std::int64_t>(at + 4) && std::memcmp(tail.data() + at, "data", 4) == 0;
        };
        return isData(0) || isData(1);
    }

    std::unique_ptr<ByteSource> bytes_;
    std::unique_ptr<SourceInput> decoderInput_; // FFmpeg's view of bytes_
    std::unique_ptr<DecodedAudio> decoded_;     // audio FFmpeg decodes, instead of file_
    SNDFILE* file_;
    std::uint64_t announcedFrames_ = 0;
    std::uint32_t announcedFrameBytes_ = 0;
    bool coded_ = false;
    bool endIsCut_ = false;
    bool watchSecondData_ = false;
    std::size_t channels_;
    std::size_t pick_;
    bool mix_;
    LineConverter converter_;
    std::uint32_t rawFrameBytes_; // of headerless audio with frames of a fixed size, else 0
    bool gsmFromPipe_;            // headerless GSM that is not a file
    bool lineValues_;             // the values themselves, through readValues
    std::vector<float> values_;
    std::size_t valuesReady_ = 0;
    std::uint64_t framesRead_ = 0;
    std::size_t blockFrames_ = kFileBlockFrames; // frames of one read of the audio library
    bool live_ = false;                          // a pipe: every block is handed on as it comes
    bool ended_ = false;
    std::vector<float> frames_;         // interleaved, as read
    std::vector<float> line_;           // the chosen channel
    std::vector<std::uint8_t> samples_; // comparator output not yet handed out
    std::size_t ready_ = 0;             // of samples_, handed out so far
};

// Whether an Ogg file ends with a whole page marked as the end of its stream: the last "OggS"
// in its final 64 KiB begins a page whose header, segment table and body reach the end exactly.
bool endsWithLastPage(AudioStream& stream) {
    const std::int64_t size = stream.byteLength();
    const std::int64_t from = std::max<std::int64_t>(0, size - 65536 - 282);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - from));
    if (stream.peek(from, tail.data(), tail.size()) != static_cast<std::int64_t>(tail.size())) return false;
    for (std::size_t p = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; p-- > 0;) {
        if (std::memcmp(tail.data() + p, "OggS", 4) != 0) continue;
        const std::size_t segments = tail[p + 26];
        if (p + 27 + segments > tail.size()) return false;
        std::size_t body = 0;
        for (std::size_t k = 0; k < segments; ++k) body += tail[p + 27 + k];
        return p + 27 + segments + body == tail.size() && (tail[p + 5] & 0x04) != 0;
    }
    return false;
}

// What the header's count of frames binds the stream to. A file's count is what the library
// found there (cut to what the file holds); a pipe's only where the header gave a size: a
// size of all ones (32 or 64 bits) is a writer's mark for a length it did not know, and the
// library counts from the unknown length where none was given.
void announceFrames(AudioStream& stream, const SF_INFO& info, bool seekable) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const bool coded = audio_detail::codedContainer(major);
    const std::uint32_t frameBytes = coded ? 0 : audio_detail::uncodedFrameBytes(info);
    auto frames = static_cast<std::uint64_t>(std::max<sf_count_t>(info.frames, 0));
    // The library counts an Ogg file's frames from the granule of its last page: a file that
    // has none it can read, or whose last page is not marked as the stream's end, is cut short.
    if (seekable && major == SF_FORMAT_OGG && (info.frames == SF_COUNT_MAX || !endsWithLastPage(stream)))
        stream.endIsCut();
    if (info.frames == SF_COUNT_MAX) frames = 0;
    if (!seekable) {
        const std::uint64_t perFrame = std::max<std::uint32_t>(frameBytes, 1);
        if (frames >= static_cast<std::uint64_t>(ByteSource::kUnknownLength) / 2 / perFrame) frames = 0;
        if (frameBytes > 0 && frames == 0xFFFFFFFFull / frameBytes) frames = 0;
    }
    if (!coded && frameBytes == 0) frames = 0; // a count of coded frames in another container
    stream.announce(frames, frameBytes, coded);
    if (!seekable && (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64))
        stream.watchForSecondData();
}

// Audio the audio library does not read, through FFmpeg when this build has it, from the first
// byte on; `refusal` (with the kind its content shows) when it has not. What FFmpeg cannot
// decode is damaged audio of that kind.
LineStreamOpening openThroughFfmpeg(Input& input, const LineStreamOptions& options, FileOutcome refusal) {
    LineStreamOpening opening;
    if (!ffmpegBuiltIn()) {
        opening.outcome = std::move(refusal);
        return opening;
    }
    ByteSource& source = *input.source;
    if (source.seek(0, SEEK_SET) != 0) {
        opening.outcome = fault(FileFault::unreadable, "its first bytes are gone");
        return opening;
    }
    auto reader = std::make_unique<SourceInput>(source);
    DecoderOpening decoded = openDecodedAudio(*reader);
    if (decoded.audio == nullptr) {
        const FileKind kind = refusal.kind;
        opening.outcome = source.osError() != 0 ? fault(FileFault::unreadable, {}, source.osError())
                                                : fault(FileFault::badAudio, decoded.why);
        opening.outcome.kind = kind;
        return opening;
    }
    const DecodedAudio& audio = *decoded.audio;
    if (options.channel > audio.channels) {
        opening.outcome = fault(FileFault::noSuchChannel,
                                "channel " + std::to_string(options.channel) + " of " + std::to_string(audio.channels));
        return opening;
    }
    const double ratio = static_cast<double>(options.rate) / audio.rate;
    if (audio.rate != options.rate && !src_is_valid_ratio(ratio)) {
        opening.outcome = fault(FileFault::rateOutOfReach,
                                std::to_string(audio.rate) + " Hz to " + std::to_string(options.rate) + " Hz");
        return opening;
    }
    source.stopKeeping();
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.rate);
    info.channels = static_cast<int>(audio.channels);
    LineSource d;
    d.kind = LineSourceKind::audio;
    d.rate = options.rate;
    d.fileRate = audio.rate;
    d.fileChannels = audio.channels;
    d.fileFrames = audio.frames;
    d.format = audio.format;
    d.fromStandardInput = input.fromStandardInput;
    auto stream = std::make_unique<AudioStream>(std::move(input.source), nullptr, info, options, std::move(reader),
                                                std::move(decoded.audio));
    if (std::string why = stream->start(); !why.empty()) {
        opening.outcome = fault(FileFault::rateOutOfReach, std::move(why));
        return opening;
    }
    stream->sourceToFill() = std::move(d);
    opening.stream = std::move(stream);
    return opening;
}

// The descriptor of `path`, or of standard input for "-", when it is something a stream can be
// read from. Opening never waits: a named pipe opens at once without a writer and is refused.
FileOutcome openInput(const std::string& path, Input& input) {
    const bool standardInput = path == "-";
    int fd = 0;
    if (!standardInput) {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            return fault(e == ENOENT || e == ENOTDIR ? FileFault::missing : FileFault::unreadable, {}, e);
        }
    }
    auto refuse = [&](FileOutcome o) {
        if (!standardInput) ::close(fd);
        return o;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(fault(FileFault::unreadable, {}, errno));
    if (S_ISDIR(st.st_mode)) return refuse(fault(FileFault::unreadable, {}, EISDIR));
    const bool regular = S_ISREG(st.st_mode);
    const bool pipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    if (!regular && !(standardInput && pipe)) {
        if (S_ISFIFO(st.st_mode))
            return refuse(fault(FileFault::unreadable, "a named pipe: give it as standard input, -"));
        if (standardInput && ::isatty(fd)) return refuse(fault(FileFault::unreadable, "standard input is a terminal"));
        return refuse(fault(FileFault::unreadable, "a device, not a file"));
    }
    if (!standardInput) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    std::int64_t base = 0;
    std::int64_t size = -1;
    if (regular) {
        if (standardInput) {
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            base = at > 0 ? at : 0;
        }
        size = std::max<std::int64_t>(0, static_cast<std::int64_t>(st.st_size) - base);
        if (size == 0) return refuse(fault(FileFault::empty));
    }
    input.source = std::make_unique<ByteSource>(fd, !standardInput, regular, base, size);
    input.fromStandardInput = standardInput;
    input.size = size;
    return {};
}

} // namespace

LineStreamOpening openLineStream(const std::string& path, const LineStreamOptions& options) {
    LineStreamOpening opening;
    if (options.rate == 0) {
        opening.outcome = fault(FileFault::zeroRate);
        return opening;
    }
    if (options.channel == 0) {
        opening.outcome = fault(FileFault::noSuchChannel, "channel 0");
        return opening;
    }
    Input input;
    if (FileOutcome o = openInput(path, input); !o) {
        opening.outcome = std::move(o);
        return opening;
    }
    ByteSource& source = *input.source;
    const bool raw = options.raw.has_value();
    bool taken = raw;
    if (raw && options.raw->encoding == RawEncoding::gsm) source.forHeaderlessGsm();

    // A first look at the marks, before the audio library's: the library hands MPEG frames
    // to a decoder that talks on standard error, and neither they nor what hides behind an ID3
    // tag is a line recording (a FLAC file may carry such a tag, though).
    // The first bytes (none read for headerless audio), for what its marks show.
    std::array<std::uint8_t, 10> head{};
    std::span<const std::uint8_t> headBytes;
    if (!raw) {
        const std::int64_t seen = readFully(source, head.data(), head.size());
        if (seen < 0) {
            opening.outcome = fault(FileFault::unreadable, {}, source.osError());
            return opening;
        }
        if (seen == 0) {
            opening.outcome = fault(FileFault::empty);
            return opening;
        }
        headBytes = std::span<const std::uint8_t>(head.data(), static_cast<std::size_t>(seen));
        taken = startsLikeTakenContainer(headBytes);
        if (const std::int64_t tag = audio_detail::id3TagBytes(headBytes); tag > 0) {
            std::array<std::uint8_t, 4> behind{};
            taken = source.seek(tag, SEEK_SET) >= 0 && readFully(source, behind.data(), behind.size()) == 4 &&
                    std::memcmp(behind.data(), "fLaC", 4) == 0;
            if (!taken) {
                FileOutcome refusal =
                    fault(FileFault::notAudio, "audio behind an ID3 tag (MP3, ...) is not read as a line recording");
                refusal.kind = FileKind::id3Tagged;
                return openThroughFfmpeg(input, options, std::move(refusal));
            }
        }
        const bool mpegFrames = audio_detail::startsWithMpegFrame(headBytes);
        if (source.seek(0, SEEK_SET) != 0) {
            opening.outcome = fault(FileFault::unreadable, "its first bytes are gone");
            return opening;
        }
        if (mpegFrames) {
            // No signal file begins so (its count would be above 49997). A run of MPEG or ADTS frames goes
            // to FFmpeg; a lone frame mark (FF FF ...) is refused as the signal file it claims to be.
            std::vector<std::uint8_t> look(4096);
            const std::int64_t got = readFully(source, look.data(), look.size());
            look.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            if (source.seek(0, SEEK_SET) != 0) {
                opening.outcome = fault(FileFault::unreadable, "its first bytes are gone");
                return opening;
            }
            const FileKind frames = recogniseFileKind(look, FileFault::countTooLarge);
            if (!ffmpegBuiltIn() || (frames != FileKind::mpegAudio && frames != FileKind::adtsAac))
                return openAsSignalFile(source, input, path, true);
            FileOutcome refusal = fault(FileFault::badAudio);
            refusal.kind = frames;
            return openThroughFfmpeg(input, options, std::move(refusal));
        }
    }

    SF_VIRTUAL_IO io{&ioLength, &ioSeek, &ioRead, &ioWrite, &ioTell};
    SF_INFO info{};
    if (raw) audio_detail::describeRaw(*options.raw, info);
    SNDFILE* file = nullptr;
    int error = SF_ERR_NO_ERROR;
    std::string why;
    {
        const std::lock_guard<std::mutex> hold(openLock());
        file = sf_open_virtual(&io, SFM_READ, &info, &source);
        if (file == nullptr) {
            error = sf_error(nullptr);
            why = reasonText(sf_strerror(nullptr));
        }
    }

    if (file != nullptr && source.impossibleStep()) {
        sf_close(file);
        opening.outcome = fault(FileFault::badAudio, "a size in its header lies beyond the end of any file");
        opening.outcome.kind = markedFileKind(headBytes);
        return opening;
    }
    if (file != nullptr) {
        const int major = info.format & SF_FORMAT_TYPEMASK;
        if (raw || takenContainer(major)) {
            if (info.samplerate <= 0 || info.channels <= 0) {
                sf_close(file);
                opening.outcome = fault(FileFault::badAudio, "no sampling rate or no channel");
                return opening;
            }
            if (audio_detail::mpegEncoded(info.format)) {
                // MPEG audio in a WAV: its frames go to FFmpeg, whose decoder is quiet.
                sf_close(file);
                FileOutcome refusal = fault(FileFault::notAudio, audio_detail::mpegRefusalDetail(major));
                refusal.kind = markedFileKind(headBytes);
                return openThroughFfmpeg(input, options, std::move(refusal));
            }
            // A pipe's count is the header's own, as a file's is (an unknown length gives none).
            if (info.frames == 0 && (source.seekable() || !audio_detail::codedContainer(major))) {
                sf_close(file);
                opening.outcome = fault(FileFault::noAudio, "0 frames");
                return opening;
            }
            if (options.channel > static_cast<unsigned>(info.channels)) {
                sf_close(file);
                opening.outcome = fault(FileFault::noSuchChannel, "channel " + std::to_string(options.channel) +
                                                                      " of " + std::to_string(info.channels));
                return opening;
            }
            const double ratio = static_cast<double>(options.rate) / info.samplerate;
            if (static_cast<std::uint32_t>(info.samplerate) != options.rate && !src_is_valid_ratio(ratio)) {
                sf_close(file);
                opening.outcome = fault(FileFault::rateOutOfReach, std::to_string(info.samplerate) + " Hz to " +
                                                                       std::to_string(options.rate) + " Hz");
                return opening;
            }
            const std::optional<std::uint64_t> wave64Data =
                major == SF_FORMAT_W64 ? source.keptWave64DataBytes() : std::nullopt;
            source.stopKeeping();
            const bool seekable = source.seekable();
            auto stream = std::make_unique<AudioStream>(std::move(input.source), file, info, options);
            if (std::string refusal = stream->start(); !refusal.empty()) {
                opening.outcome = fault(FileFault::rateOutOfReach, std::move(refusal));
                return opening;
            }
            LineSource& d = stream->sourceToFill();
            d.kind = LineSourceKind::audio;
            d.rate = options.rate;
            d.fileRate = static_cast<std::uint32_t>(info.samplerate);
            d.fileChannels = static_cast<std::uint32_t>(info.channels);
            // From a pipe the library counts from a length it was never told.
            if (seekable && info.frames >= 0 && info.frames != SF_COUNT_MAX)
                d.fileFrames = static_cast<std::uint64_t>(info.frames);
            d.format = formatName(major);
            if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_ULAW) d.companding = LineCompanding::ulaw;
            else if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_ALAW) d.companding = LineCompanding::alaw;
            d.missingDataBytes = raw ? 0 : audio_detail::missingDataBytes(file);
            if (!raw && seekable && d.missingDataBytes == 0)
                d.missingDataBytes = audio_detail::announcedBeyondHeld(
                    major, info.frames, audio_detail::uncodedFrameBytes(info),
                    [&stream](std::int64_t offset, std::uint8_t* into, std::size_t size) {
                        return stream->peek(offset, into, size);
                    });
            if (!raw) announceFrames(*stream, info, seekable);
            // A Wave64 stream's own count, which the library lost: what is missing at its end is
            // told as for WAV.
            if (!raw && wave64Data) {
                if (const std::uint32_t frameBytes = audio_detail::uncodedFrameBytes(info); frameBytes > 0)
                    stream->announce(*wave64Data / frameBytes, frameBytes, false);
            }
            if (raw && seekable && input.size > 0) {
                if (const std::uint32_t frameBytes = audio_detail::rawFrameBytes(*options.raw); frameBytes > 0)
                    d.partialFrameBytes = static_cast<std::uint64_t>(input.size) % frameBytes;
            }
            d.fromStandardInput = input.fromStandardInput;
            opening.stream = std::move(stream);
            return opening;
        }
        // VOC, NIST, ...: the library knows them by their marks, so they are no signal file either
        // (whose header has no mark of its own). FFmpeg reads most of them.
        FileOutcome refusal = fault(FileFault::notAudio, formatName(major) + " is not read as a line recording");
        refusal.kind = FileKind::otherAudio;
        sf_close(file);
        return openThroughFfmpeg(input, options, std::move(refusal));
    }
    if (taken) {
        // A taken container's own marks, and the library could not read it: damaged audio.
        opening.outcome =
            fault(error == SF_ERR_SYSTEM && source.osError() != 0 ? FileFault::unreadable : FileFault::badAudio, why,
                  source.osError());
        opening.outcome.kind = markedFileKind(headBytes);
        return opening;
    }
    if (source.osError() != 0) {
        opening.outcome = fault(FileFault::unreadable, {}, source.osError());
        return opening;
    }
    opening = openAsSignalFile(source, input, path, false);
    // Neither the audio library's nor a signal file, and the content shows a format FFmpeg reads.
    if (!opening && decoderReadsKind(opening.outcome.kind))
        return openThroughFfmpeg(input, options, std::move(opening.outcome));
    return opening;
}

} // namespace kalvar
