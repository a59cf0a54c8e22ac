// Line streams: audio of any rate and container through the comparator at the line's rate,
// signal files at their own rate, standard input from a pipe, and what is refused and why.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include "audio_fixture.h"
#include "scratch_folder.h"
#include "storage/line_stream.h"
#include "storage/ffmpeg_audio.h"

namespace kalvar {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::bitPattern;
using testing::sineWave;
using testing::squareWave;
using testing::writeAudio;
using testing::writeMono;

// Every sample of the stream, read `chunk` samples at a time.
Bytes readAll(LineStream& stream, std::size_t chunk = 4096) {
    // For streams expected to end without a fault: a zero-length read ends the loop, and the
    // checks after it fail if that end was an error. Tests that expect a fault at the end read
    // with their own loop.
    Bytes all;
    Bytes piece(chunk);
    // The last piece may be shorter than the buffer, so just its first n bytes are taken.
    for (std::size_t n; (n = stream.read(piece)) > 0;)
        all.insert(all.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(stream.read(piece), 0u) << "the end stays the end";
    EXPECT_TRUE(static_cast<bool>(stream.failure())) << describeFileOutcome(stream.failure());
    EXPECT_EQ(stream.samplesRead(), all.size());
    return all;
}

// Counts the places where a sample differs from the one before; an empty or one-sample line has
// none.
std::size_t transitions(const Bytes& b) {
    std::size_t n = 0;
    for (std::size_t k = 1; k < b.size(); ++k) n += b[k] != b[k - 1];
    return n;
}

bool onlyLineLevels(const Bytes& b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0 || v == 255; });
}

Bytes asLine(const std::vector<bool>& bits) {
    Bytes b(bits.size());
    std::transform(bits.begin(), bits.end(), b.begin(), [](bool one) { return one ? 255 : 0; });
    return b;
}

// The standard fixes the output of mt19937 for a given seed, so these bytes are the same on each
// run and platform.
Bytes randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(g());
    return b;
}

// The prefix is taken by value and extended as the function's own copy, so the caller's bytes stay
// as they are.
Bytes withPrefix(Bytes prefix, const Bytes& rest) {
    prefix.insert(prefix.end(), rest.begin(), rest.end());
    return prefix;
}

using testing::put16;
using testing::put32;
using testing::putTag;
using testing::rf64Image;

// A mono 16-bit WAV at 15000 Hz with a chunk of `junk` bytes between the format and the data,
// as some recorders write it.
Bytes wavWithJunkBeforeData(const std::vector<bool>& bits, std::uint32_t junk) {
    // `junk` has to be even: RIFF chunks start at even offsets, and no padding byte is written
    // here.
    Bytes b;
    const auto dataBytes = static_cast<std::uint32_t>(bits.size() * 2);
    putTag(b, "RIFF");
    // The RIFF size covers what follows it: the WAVE tag, the 24-byte format chunk, two 8-byte
    // chunk headers and their contents. For 15000 bits and 200000 junk bytes that is 4 + 24 + 8 +
    // 200000 + 8 + 30000 = 230044.
    put32(b, 4 + 24 + 8 + junk + 8 + dataBytes);
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, 1);
    put32(b, 15000);
    // Bytes per second: 15000 frames of 2 bytes.
    put32(b, 30000);
    put16(b, 2);
    put16(b, 16);
    putTag(b, "junk");
    put32(b, junk);
    b.insert(b.end(), junk, 0x55);
    putTag(b, "data");
    put32(b, dataBytes);
    // put16 takes unsigned words, so -9000 goes in as its two's complement, 56536.
    for (const bool one : bits) put16(b, one ? 9000u : static_cast<std::uint16_t>(-9000));
    return b;
}

class LineStreams : public testing::ScratchFolder {
protected:
    // Inside the fixture a plain open() means this function, so tests that need the system call
    // write ::open.
    static LineStreamOpening open(const std::string& name, LineStreamOptions options = {}) {
        return openLineStream(name, options);
    }
    // Opens "-" with `bytes` coming through a pipe on standard input, written in small pieces.
    static LineStreamOpening openFromPipe(const Bytes& bytes, std::function<Bytes(LineStream&)> consume,
                                          Bytes& streamed, bool nonBlocking = false, LineStreamOptions options = {}) {
        // ends[0] is the reading end, which becomes standard input; ends[1] belongs to the writer
        // thread, which closes it so that the reader sees the end of the input.
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        // The flag belongs to the open pipe, not to the descriptor number, so it still holds after
        // dup2. The stream then has to cope with reads that find the pipe empty for the moment.
        if (nonBlocking) ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        // When the stream refuses its input early, the writer is left with a pipe nobody reads.
        // With SIGPIPE ignored, its write returns an error and the loop ends; by default the
        // signal would end the whole test program.
        const auto previousPipeSignal = std::signal(SIGPIPE, SIG_IGN);
        // A pipe holds a limited number of bytes, so writing a large input before reading it would
        // block for good. The thread refers to `bytes` without copying, which holds because it is
        // joined before this function returns.
        std::thread writer([&bytes, fd = ends[1]] {
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at));
                if (n <= 0) break; // the reader stopped early
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        // Standard input is swapped for the pipe and the spare descriptor closed, so that
        // descriptor 0 is the one reading end left. A further open copy would keep the writer
        // blocked after the test has stopped reading.
        const int savedInput = ::dup(0);
        ::dup2(ends[0], 0);
        ::close(ends[0]);
        // The samples have to be consumed here, while descriptor 0 is still the pipe. Callers get
        // the opening back to look at its outcome and source, not to read on.
        LineStreamOpening opening = openLineStream("-", options);
        if (opening) streamed = consume(*opening.stream);
        ::dup2(savedInput, 0); // closes the pipe's last reading end: the writer stops
        ::close(savedInput);
        // The join has to come after the reading end is closed: a writer blocked on a full pipe is
        // released by that close, and joining earlier would hang on refused input. The signal
        // handler comes back last, when no write can raise SIGPIPE any more.
        writer.join();
        std::signal(SIGPIPE, previousPipeSignal);
        return opening;
    }
};

// A 1 kHz tone at any file rate comes out at 15000 Hz: the right number of samples, only the
// two line levels, and two edges per period of the tone.
using RateCase = std::tuple<int, RateConversion>;
class AudioRates : public LineStreams, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AudioRates, ToneStreamsAtTheLineRate) {
    const auto [rate, conversion] = GetParam();
    // Twice `rate` frames make two seconds of tone, whatever the rate.
    writeMono("tone.wav", rate, sineWave(1000.0, rate, static_cast<std::size_t>(2 * rate)));
    LineStreamOptions options;
    options.conversion = conversion;
    LineStreamOpening opened = open("tone.wav", options);
    ASSERT_TRUE(opened) << describeFileOutcome(opened.outcome);
    const LineSource& source = opened.stream->source();
    EXPECT_EQ(source.kind, LineSourceKind::audio);
    EXPECT_EQ(source.rate, 15000);
    EXPECT_EQ(source.fileRate, static_cast<std::uint32_t>(rate));
    EXPECT_EQ(source.fileChannels, 1u);
    EXPECT_EQ(source.fileFrames, std::optional<std::uint64_t>(2 * rate));
    EXPECT_NE(source.format.find("WAV"), std::string::npos) << source.format;

    const Bytes line = readAll(*opened.stream);
    // Two seconds at 15000 Hz are 30000 samples; the margin of 3 leaves room for rounding at the
    // ends of the conversion.
    EXPECT_NEAR(static_cast<double>(line.size()), 30000.0, 3.0);
    EXPECT_TRUE(onlyLineLevels(line));
    // 1000 periods a second, two edges each, over two seconds make 4000.
    EXPECT_NEAR(static_cast<double>(transitions(line)), 4000.0, 8.0);
    // A sine spends half its time above zero, so about half the line is high. This catches a
    // shifted comparator level, which the edge count alone would let through.
    const auto ones = static_cast<double>(std::count(line.begin(), line.end(), 255));
    EXPECT_NEAR(ones / static_cast<double>(line.size()), 0.5, 0.05);
}

// Four file rates with two conversions make eight cases. 15000 is the line's own rate, the others
// lie below and above it.
INSTANTIATE_TEST_SUITE_P(FileRates, AudioRates,
                         ::testing::Combine(::testing::Values(8000, 15000, 44100, 48000),
                                            ::testing::Values(RateConversion::linear, RateConversion::bandLimited)),
                         [](const ::testing::TestParamInfo<RateCase>& p) {
                             // Test names may hold only letters, digits and underscores, hence
                             // forms such as 44100Hz_linear.
                             return std::to_string(std::get<0>(p.param)) + "Hz_" +
                                    (std::get<1>(p.param) == RateConversion::linear ? "linear" : "bandLimited");
                         });

TEST_F(LineStreams, ReadsOfAnySizeGiveTheSameSamples) {
    // 44100 * 3 / 2 = 66150 frames are 1.5 seconds, which become 22500 line samples.
    writeMono("tone.wav", 44100, sineWave(1300.0, 44100, 44100 * 3 / 2));
    for (const RateConversion conversion : {RateConversion::linear, RateConversion::bandLimited}) {
        LineStreamOptions options;
        options.conversion = conversion;
        LineStreamOpening whole = open("tone.wav", options);
        ASSERT_TRUE(whole);
        // The buffer has room for 1048576 samples, far more than the stream holds, so this reading
        // is not split by the caller and serves as the reference.
        const Bytes once = readAll(*whole.stream, 1u << 20);
        ASSERT_NEAR(static_cast<double>(once.size()), 22500.0, 3.0);
        // With pieces of 1 and 7 samples the conversion is interrupted at nearly every position;
        // what it carries from one read to the next has to be complete for the result to match.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(chunk);
            // Reading uses a stream up, so each piece size gets a fresh opening.
            LineStreamOpening piecewise = open("tone.wav", options);
            ASSERT_TRUE(piecewise);
            EXPECT_EQ(readAll(*piecewise.stream, chunk), once);
        }
    }
}

// At the stream's own rate nothing is converted: every lossless container gives the bits back
// exactly, from the channel asked for.
TEST_F(LineStreams, LosslessContainersAtTheLineRateGiveTheBits) {
    struct Case {
        const char* name;
        int format;
        int channels;
    };
    const Case cases[] = {
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},     {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
        {"s24.wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2}, {"s16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 1},
        {"s16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1},     {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 3},
        {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},   {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2},
        {"s16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 1},
    };
    const std::vector<bool> pattern = bitPattern(20000);
    std::vector<bool> inverse(pattern.size());
    std::transform(pattern.begin(), pattern.end(), inverse.begin(), [](bool b) { return !b; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pattern on the last channel, its inverse on the others.
        std::vector<std::vector<float>> channels(static_cast<std::size_t>(c.channels), squareWave(inverse, 0.3f));
        // With a single channel this replaces the sole inverse. With more, a stream taken from one
        // of the earlier channels would come out inverted and fail the comparison.
        channels.back() = squareWave(pattern, 0.3f);
        writeAudio(c.name, c.format, 15000, c.channels, testing::interleave(channels));
        LineStreamOptions options;
        // Channels are counted from 1, so the channel count itself selects the last one.
        options.channel = static_cast<unsigned>(c.channels);
        LineStreamOpening opened = open(c.name, options);
        ASSERT_TRUE(opened) << describeFileOutcome(opened.outcome);
        EXPECT_EQ(opened.stream->source().kind, LineSourceKind::audio);
        EXPECT_EQ(opened.stream->source().fileChannels, static_cast<std::uint32_t>(c.channels));
        EXPECT_EQ(readAll(*opened.stream, 1000), asLine(pattern));
    }
}

TEST_F(LineStreams, ThresholdIsTheComparatorLevel) {
    // A ramp from -1 to 1: the share above the level is (1 - level) / 2.
    const std::size_t n = 20000;
    std::vector<float> ramp(n);
    // Steps of 2 / 20000 = 0.0001 from -1 up to 0.9999; the value 1 itself is not reached.
    for (std::size_t k = 0; k < n; ++k) ramp[k] = -1.0f + 2.0f * static_cast<float>(k) / static_cast<float>(n);
    // A float file keeps these values without rounding them to 16-bit steps.
    writeMono("ramp.wav", 15000, ramp, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const double level : {-0.5, 0.0, 0.25, 0.9}) {
        SCOPED_TRACE(level);
        LineStreamOptions options;
        options.threshold = level;
        LineStreamOpening opened = open("ramp.wav", options);
        ASSERT_TRUE(opened);
        const Bytes line = readAll(*opened.stream);
        ASSERT_EQ(line.size(), n);
        // For the level 0.25 this is 20000 * 0.75 / 2 = 7500 high samples, for 0.9 it is 1000. The
        // margin of 2 covers a sample that falls on the level itself.
        EXPECT_NEAR(static_cast<double>(std::count(line.begin(), line.end(), 255)), n * (1.0 - level) / 2.0, 2.0);
        EXPECT_EQ(transitions(line), 1u) << "all below, then all above";
    }
}

TEST_F(LineStreams, LossyOggStreamsAtTheLineRate) {
    struct Case {
        const char* name;
        int format;
        int rate;
    };
    const Case cases[] = {{"tone.oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
                          {"tone.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asks the library whether it can write this format at all; a build without Vorbis or Opus
        // skips the case instead of failing.
        SF_INFO probe{};
        probe.samplerate = c.rate;
        probe.channels = 1;
        probe.format = c.format;
        if (!sf_format_check(&probe)) continue; // not in this build of the audio library
        writeMono(c.name, c.rate, sineWave(1000.0, c.rate, static_cast<std::size_t>(2 * c.rate), 0.5), c.format);
        LineStreamOpening opened = open(c.name);
        ASSERT_TRUE(opened) << describeFileOutcome(opened.outcome);
        EXPECT_NE(opened.stream->source().format.find("OGG"), std::string::npos) << opened.stream->source().format;
        const Bytes line = readAll(*opened.stream);
        // A lossy codec alters the waveform and may change its length a little, so the margins
        // here are ten and five times those of the lossless tone.
        EXPECT_NEAR(static_cast<double>(line.size()), 30000.0, 30.0);
        EXPECT_NEAR(static_cast<double>(transitions(line)), 4000.0, 40.0);
    }
}

TEST_F(LineStreams, SignalFileStreamsItsOwnSamplesAtItsOwnRate) {
    struct Case {
        std::uint16_t count;
        std::uint16_t rate;
        std::size_t present; // bytes after the header; those beyond the count are not samples
    };
    // The last header spells Matroska's mark, which FFmpeg reads: still a signal file.
    for (const Case c :
         {Case{1000, 20000, 1010}, Case{49997, 15000, 49997}, Case{1, 1, 1}, Case{0x451A, 0xA3DF, 0x451A}}) {
        SCOPED_TRACE(c.count);
        // The first case has 10 bytes beyond its count, which must be accepted and left out of the
        // samples. The last header is stored low byte first, so the count 0x451A and the rate
        // 0xA3DF become the bytes 1A 45 DF A3.
        const Bytes image = signalImage(c.count, c.rate, c.present);
        writeBytes("line.sig", image);
        LineStreamOptions options;
        options.rate = 8000; // for audio only
        LineStreamOpening opened = open("line.sig", options);
        ASSERT_TRUE(opened) << describeFileOutcome(opened.outcome);
        const LineSource& source = opened.stream->source();
        EXPECT_EQ(source.kind, LineSourceKind::signalFile);
        // Still the header's rate: the 8000 asked for above must have no effect on a signal file.
        EXPECT_EQ(source.rate, c.rate);
        EXPECT_EQ(source.fileFrames, std::optional<std::uint64_t>(c.count));
        // The samples start after the 4 header bytes and stop at the count, unchanged by any
        // comparator.
        EXPECT_EQ(readAll(*opened.stream, 333), Bytes(image.begin() + 4, image.begin() + 4 + c.count));
    }
}

TEST_F(LineStreams, RefusalsSayWhy) {
    struct Case {
        const char* what;
        Bytes bytes;
        FileFault fault;
        const char* reason;
    };
    const Bytes noise = randomBytes(20000, 5);
    // Bytes not recognised as audio are judged as a signal file, with the count in the first two
    // bytes, low byte first. FF FB thus reads as 0xFBFF = 64511. The text "hello" starts with 'h'
    // 'e', a count of 0x6568 = 25960, and has far fewer bytes than that.
    std::vector<Case> cases = {
        {"empty", {}, FileFault::empty, "empty"},
        {"three bytes", {1, 2, 3}, FileFault::shorterThanHeader, "shorter than its header (4 bytes needed, 3 present)"},
        {"short signal file", signalImage(10, 15000, 5), FileFault::shorterThanHeader, "14 bytes needed, 9 present"},
        {"count too large", signalImage(50000, 15000, 50000), FileFault::countTooLarge, "count above 49997 (50000)"},
        {"frequency 0", signalImage(10, 0, 10), FileFault::zeroRate, "frequency 0"},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, FileFault::shorterThanHeader, "shorter than its header"},
        // An MPEG frame header: not taken as audio, and as a signal file its count is too large.
        {"MPEG frames", withPrefix({0xFF, 0xFB, 0x90, 0x64}, noise), FileFault::countTooLarge,
         "count above 49997 (64511)"},
        {"FF FF noise", withPrefix({0xFF, 0xFF}, noise), FileFault::countTooLarge, "count above 49997 (65535)"},
        {"longer than a signal file", signalImage(100, 15000, 20000), FileFault::longerThanHeader,
         "longer than its header (104 bytes expected, 20004 present)"},
        // Behind an ID3 tag: FFmpeg's, when the build has it, and noise is no audio to it.
        ffmpegBuiltIn()
            ? Case{"ID3 tag", withPrefix({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20}, noise), FileFault::badAudio,
                   "unsupported or damaged audio"}
            : Case{"ID3 tag", withPrefix({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20}, noise), FileFault::notAudio, "ID3"},
        {"damaged WAV", withPrefix({'R', 'I', 'F', 'F', 0, 0x10, 0, 0, 'W', 'A', 'V', 'E'}, noise), FileFault::badAudio,
         "unsupported or damaged audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("input", c.bytes);
        const LineStreamOpening opened = open("input");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.outcome.fault, c.fault) << describeFileOutcome(opened.outcome);
        // The reason may stand anywhere in the description, so a case can name just the part that
        // matters to it.
        EXPECT_NE(describeFileOutcome(opened.outcome).find(c.reason), std::string::npos)
            << describeFileOutcome(opened.outcome);
    }

    // Audio the library knows but does not take: FFmpeg's when the build has it, else refused,
    // and no signal file.
    writeMono("tone.voc", 15000, sineWave(1000.0, 15000, 30000), SF_FORMAT_VOC | SF_FORMAT_PCM_16);
    // The outcome depends on the build, so both branches are spelled out; in neither may the file
    // be read as a signal file.
    const LineStreamOpening voc = open("tone.voc");
    if (ffmpegBuiltIn()) {
        ASSERT_TRUE(voc) << describeFileOutcome(voc.outcome);
        EXPECT_EQ(voc.stream->source().kind, LineSourceKind::audio);
        EXPECT_EQ(voc.stream->source().fileRate, 15000u);
    } else {
        EXPECT_EQ(voc.outcome.fault, FileFault::notAudio);
        EXPECT_NE(describeFileOutcome(voc.outcome).find("VOC"), std::string::npos) << describeFileOutcome(voc.outcome);
    }

    // 2000 interleaved values in two channels make 1000 frames. Asking for channel 3 has to be
    // refused, not turned into the nearest channel there is.
    writeAudio("stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 15000, 2, std::vector<float>(2000, 0.1f));
    LineStreamOptions third;
    third.channel = 3;
    const LineStreamOpening channel = open("stereo.wav", third);
    EXPECT_EQ(channel.outcome.fault, FileFault::noSuchChannel);
    EXPECT_EQ(describeFileOutcome(channel.outcome), "no such channel (channel 3 of 2)");

    // From 50 Hz to 15000 Hz each frame would have to give 300 samples, which is more than the
    // conversion takes on, so the opening refuses the file.
    writeMono("slow.wav", 50, std::vector<float>(100, 0.1f));
    const LineStreamOpening slow = open("slow.wav");
    EXPECT_EQ(slow.outcome.fault, FileFault::rateOutOfReach) << describeFileOutcome(slow.outcome);
}

// Nothing but regular files and standard input; a named pipe without a writer is refused
// rather than waited on.
TEST_F(LineStreams, FoldersDevicesAndNamedPipesAreRefused) {
    ASSERT_EQ(::mkdir("folder", 0700), 0);
    // No process has this pipe open for writing, so a blocking open would never return.
    ASSERT_EQ(::mkfifo("line.fifo", 0600), 0);
    struct Case {
        const char* path;
        FileFault fault;
        const char* reason;
    };
    const Case cases[] = {
        {"folder", FileFault::unreadable, "unreadable (Is a directory)"},
        {"line.fifo", FileFault::unreadable, "unreadable (a named pipe: give it as standard input, -)"},
        {"/dev/null", FileFault::unreadable, "unreadable (a device, not a file)"},
        {"no-such-file", FileFault::missing, "missing (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const LineStreamOpening opened = open(c.path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.outcome.fault, c.fault);
        // The whole description is compared, including the system's own error text in brackets.
        EXPECT_EQ(describeFileOutcome(opened.outcome), c.reason);
    }
}

// From a pipe, every kind of input streams the samples it gives as a file: the audio library
// finds its header in the kept first bytes, skips chunks by reading through them, and the
// signal-file reading starts again from the first byte.
TEST_F(LineStreams, StandardInputFromAPipeGivesWhatTheFileGives) {
    writeMono("tone.wav", 44100, sineWave(1000.0, 44100, 44100));
    writeMono("tone.flac", 44100, sineWave(1000.0, 44100, 44100), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // Longer than what is read through to skip a chunk: the library's look beyond the data
    // finds the end, and it goes back to the kept header.
    writeMono("long.wav", 44100, sineWave(700.0, 44100, 44100 * 20));
    // The junk chunk is 200000 bytes long. A pipe cannot seek past it, so the samples behind it
    // are reached by reading through it.
    writeBytes("junk.wav", wavWithJunkBeforeData(bitPattern(15000), 200000));
    writeBytes("line.sig", signalImage(3000, 12000, 3000));
    struct Case {
        const char* name;
        LineSourceKind kind;
        bool nonBlocking;
    };
    // tone.wav comes twice, the second time through a non-blocking pipe, where a read that finds
    // nothing yet must not be taken for the end.
    const Case cases[] = {
        {"tone.wav", LineSourceKind::audio, false},      {"tone.flac", LineSourceKind::audio, false},
        {"long.wav", LineSourceKind::audio, false},      {"junk.wav", LineSourceKind::audio, false},
        {"line.sig", LineSourceKind::signalFile, false}, {"tone.wav", LineSourceKind::audio, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.nonBlocking ? " (non-blocking)" : ""));
        LineStreamOpening file = open(c.name);
        ASSERT_TRUE(file) << describeFileOutcome(file.outcome);
        const Bytes fromFile = readAll(*file.stream);
        // Two empty results would compare equal below, so the reference has to hold a real number
        // of samples.
        ASSERT_GT(fromFile.size(), 1000u);

        Bytes fromPipe;
        const LineStreamOpening piped = openFromPipe(
            readBytes(c.name), [](LineStream& s) { return readAll(s); }, fromPipe, c.nonBlocking);
        ASSERT_TRUE(piped) << describeFileOutcome(piped.outcome);
        EXPECT_EQ(piped.stream->source().kind, c.kind);
        EXPECT_TRUE(piped.stream->source().fromStandardInput);
        // Asked of audio alone, since a signal file carries its count in its header.
        if (c.kind == LineSourceKind::audio) {
            EXPECT_FALSE(piped.stream->source().fileFrames) << "a pipe does not say";
        }
        EXPECT_EQ(fromPipe, fromFile);
    }
    // Pipe and file could agree and both be wrong, so this file is also compared with the bits it
    // was made from.
    EXPECT_EQ(readAll(*open("junk.wav").stream), asLine(bitPattern(15000)));

    Bytes none;
    // A pipe closed without a byte is reported as an empty file is.
    EXPECT_EQ(openFromPipe(
                  {}, [](LineStream& s) { return readAll(s); }, none)
                  .outcome.fault,
              FileFault::empty);
    EXPECT_EQ(openFromPipe(
                  withPrefix({0xFF, 0xFF}, randomBytes(100000, 9)), [](LineStream& s) { return readAll(s); }, none)
                  .outcome.fault,
              FileFault::countTooLarge);
    // A pipe is read only as far as a signal file could reach: the refusal says "at least".
    EXPECT_EQ(describeFileOutcome(openFromPipe(
                                      signalImage(100, 15000, 100000), [](LineStream& s) { return readAll(s); }, none)
                                      .outcome),
              "longer than its header (104 bytes expected, at least 50129 present)");
}

// Input cut short or with a damaged header ends the same way by name and through a pipe: the
// same refusal, the same fault at the end, or the same count of missing audio data.
TEST_F(LineStreams, CutOrDamagedInputEndsTheSameByNameAndThroughAPipe) {
    const std::vector<float> tone = sineWave(1000.0, 8000, 16000);
    // 16000 frames of 2 bytes behind a 44-byte header make a file of 32044 bytes, the figure the
    // WAV cases below subtract from.
    writeMono("tone.wav", 8000, tone);
    writeMono("tone.flac", 8000, tone, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // Twenty seconds, so that the stream spreads over several Ogg pages and can be cut between two
    // of them.
    writeMono("tone.ogg", 8000, sineWave(1000.0, 8000, 8000 * 20), SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    writeMono("tone.w64", 8000, tone, SF_FORMAT_W64 | SF_FORMAT_PCM_16);
    const Bytes wav = readBytes("tone.wav"), flac = readBytes("tone.flac"), ogg = readBytes("tone.ogg");
    const Bytes w64 = readBytes("tone.w64");
    // n must not be larger than the size of b.
    auto cut = [](const Bytes& b, std::size_t n) {
        return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    };
    std::size_t flacHeader = 4; // "fLaC", then metadata blocks up to the one marked last
    for (bool last = false; !last && flacHeader + 4 <= flac.size();) {
        // Each metadata block starts with 4 bytes: the top bit of the first marks the last block,
        // the other three give the length, high byte first. The stream information block, 34 bytes
        // long, thus moves the position from 4 to 42.
        last = (flac[flacHeader] & 0x80) != 0;
        flacHeader += 4 + (std::size_t{flac[flacHeader + 1]} << 16 | std::size_t{flac[flacHeader + 2]} << 8 |
                           flac[flacHeader + 3]);
    }
    // The search starts at offset 1, so the page at offset 0 is not counted: asked for page 3, it
    // returns the start of the fourth, and a cut there leaves three whole pages. Without enough
    // pages it returns the full size.
    const auto oggPageStart = [](const Bytes& b, int page) {
        for (std::size_t i = 1; i + 4 <= b.size(); ++i)
            if (std::memcmp(b.data() + i, "OggS", 4) == 0 && --page == 0) return i;
        return b.size();
    };
    Bytes dataSize0 = wav;
    // In the plain 44-byte header the size of the data chunk is held in bytes 40 to 43.
    std::fill_n(dataSize0.begin() + 40, 4, 0);
    // 8000 samples are 16000 bytes, so an RF64 header that announces 48000 is 32000 short.
    std::vector<std::int16_t> samples(8000, 3000);
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i] = -3000;

    struct Case {
        const char* what;
        Bytes bytes;
        FileFault refused;  // at the opening
        FileFault atTheEnd; // after the samples there are
        std::uint64_t missingBytes;
        const char* reason;
    };
    // WAV, RF64 and W64 announce their data size, so a cut there is no fault but a count of absent
    // bytes: cut at 5000, the WAV lacks 32044 - 5000 = 27044. FLAC and Ogg cases end in badAudio
    // instead, with a count of 0. The last two cases are refused at the opening, so no samples are
    // read.
    const std::vector<Case> cases = {
        {"WAV cut at 5000 bytes", cut(wav, 5000), FileFault::none, FileFault::none, 32044 - 5000, ""},
        {"WAV cut at 13000 bytes", cut(wav, 13000), FileFault::none, FileFault::none, 32044 - 13000, ""},
        {"WAV cut at 20000 bytes", cut(wav, 20000), FileFault::none, FileFault::none, 32044 - 20000, ""},
        {"RF64 that announces more", rf64Image(samples, 48000), FileFault::none, FileFault::none, 32000, ""},
        {"W64 cut at 20000 bytes", cut(w64, 20000), FileFault::none, FileFault::none, w64.size() - 20000, ""},
        {"FLAC cut in half", cut(flac, flac.size() / 2), FileFault::none, FileFault::badAudio, 0, ""},
        {"FLAC of its header only", cut(flac, flacHeader), FileFault::none, FileFault::badAudio, 0,
         "no frame of its audio could be decoded"},
        {"Ogg short by one byte", cut(ogg, ogg.size() - 1), FileFault::none, FileFault::badAudio, 0,
         "it ends before the last page of its stream"},
        {"Ogg cut after a page", cut(ogg, oggPageStart(ogg, 3)), FileFault::none, FileFault::badAudio, 0,
         "it ends before the last page of its stream"},
        {"WAV whose data size is 0", dataSize0, FileFault::noAudio, FileFault::none, 0, "0 frames"},
        {"RF64 whose data size is beyond any file", rf64Image(samples, 0x7FFFFFFFFFFFFFFFull), FileFault::badAudio,
         FileFault::none, 0, "beyond the end of any file"},
    };
    for (const Case& c : cases) {
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (piped ? " through a pipe" : " by name"));
            // These keep their starting values when the opening is refused, which is what the
            // refused cases expect of them.
            FileFault atTheEnd = FileFault::none;
            std::uint64_t missing = 0;
            std::string reason;
            // Handed to openFromPipe it runs while the pipe is still standard input; for a file it
            // is called directly. Its results leave through the captured variables, and the
            // returned bytes are just a placeholder.
            const auto drain = [&](LineStream& s) {
                Bytes piece(4096);
                while (s.read(piece) > 0) {
                }
                // Fault and count are read after the last sample, because a pipe shows how much is
                // lacking only when it ends.
                atTheEnd = s.failure().fault;
                missing = s.source().missingDataBytes;
                reason = describeFileOutcome(s.failure());
                return Bytes{};
            };
            writeBytes("input", c.bytes);
            Bytes ignored;
            LineStreamOpening opened = piped ? openFromPipe(c.bytes, drain, ignored) : open("input");
            // The piped stream has already been drained inside openFromPipe; doing it again would
            // read from the restored standard input.
            if (!piped && opened) drain(*opened.stream);
            // A refused opening has no stream, so the reason comes from its outcome instead.
            if (!opened) reason = describeFileOutcome(opened.outcome);
            EXPECT_EQ(opened.outcome.fault, c.refused) << reason;
            EXPECT_EQ(atTheEnd, c.atTheEnd) << reason;
            EXPECT_EQ(missing, c.missingBytes);
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
}

// A WAV that holds a second chunk of samples is damaged, by name (the library refuses it) and
// through a pipe (where the library stops at the first: the chunk after it is looked at then);
// a chunk of another kind after the samples is no fault either way.
TEST_F(LineStreams, ASecondChunkOfSamplesIsDamagedByNameAndThroughAPipe) {
    // Builds a mono 16-bit WAV at 8000 Hz with the given chunks in their order. Chunk lengths have
    // to be even, since no padding byte is added.
    const auto wavWith = [](const std::vector<std::pair<std::string, std::size_t>>& chunks) {
        std::string text = "WAVEfmt ";
        // Appends the lowest `bytes` bytes of v, low byte first.
        const auto word = [&text](std::uint32_t v, int bytes) {
            for (int k = 0; k < bytes; ++k) text += static_cast<char>((v >> (8 * k)) & 0xFF);
        };
        word(16, 4);
        word(1, 2);
        word(1, 2);
        word(8000, 4);
        word(16000, 4);
        word(2, 2);
        word(16, 2);
        for (const auto& [tag, bytes] : chunks) {
            text += tag;
            word(static_cast<std::uint32_t>(bytes), 4);
            for (std::size_t k = 0; k < bytes; ++k) text += static_cast<char>(k * 37);
        }
        // The size is taken before "RIFF" goes in front, and then inserted behind that tag at
        // offset 4. For 4000 bytes of samples and a list of 26 it is 28 + 4008 + 34 = 4070, where
        // 28 covers the WAVE tag and the format chunk.
        const std::size_t body = text.size();
        text = "RIFF" + text;
        std::string size;
        for (int k = 0; k < 4; ++k) size += static_cast<char>((body >> (8 * k)) & 0xFF);
        text.insert(4, size);
        return Bytes(text.begin(), text.end());
    };
    const struct {
        const char* what;
        Bytes bytes;
        bool damaged;
    } cases[] = {
        {"two chunks of samples", wavWith({{"data", 4000}, {"data", 16000}}), true},
        {"a list after the samples", wavWith({{"data", 4000}, {"LIST", 26}}), false},
    };
    for (const auto& c : cases) {
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (piped ? " through a pipe" : " by name"));
            FileFault atTheEnd = FileFault::none;
            const auto drain = [&](LineStream& s) {
                Bytes piece(4096);
                while (s.read(piece) > 0) {
                }
                atTheEnd = s.failure().fault;
                return Bytes{};
            };
            writeBytes("input", c.bytes);
            Bytes ignored;
            LineStreamOpening opened = piped ? openFromPipe(c.bytes, drain, ignored) : open("input");
            if (!piped && opened) drain(*opened.stream);
            // By name the damage shows at the opening, through a pipe after the first chunk's
            // samples, so either place counts.
            const bool damaged = opened.outcome.fault == FileFault::badAudio || atTheEnd == FileFault::badAudio;
            EXPECT_EQ(damaged, c.damaged) << describeFileOutcome(opened.outcome);
            // Without this check, a refusal for some other reason would pass as undamaged.
            if (!c.damaged) {
                EXPECT_TRUE(opened);
            }
        }
    }
}

// NaN and infinite samples of a float file are taken as silence and counted, through either
// conversion: one every 97th frame leaves the tone's line as it was.
TEST_F(LineStreams, SamplesThatAreNoNumbersAreCountedAndTakenAsSilence) {
    std::vector<float> tone = sineWave(1000.0, 8000, 16000);
    // Integer encodings cannot hold NaN or infinity, so both files are written as float.
    writeMono("clean.wav", 8000, tone, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<float> damaged = tone;
        std::size_t count = 0;
        // Frames 0, 97, 194 and so on up to 15908 are replaced, 165 of the 16000.
        for (std::size_t k = 0; k < damaged.size(); k += 97, ++count) damaged[k] = bad;
        writeMono("damaged.wav", 8000, damaged, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        for (const RateConversion conversion : {RateConversion::linear, RateConversion::bandLimited}) {
            SCOPED_TRACE(std::to_string(bad) + (conversion == RateConversion::linear ? ", linear" : ", band-limited"));
            LineStreamOptions options;
            options.conversion = conversion;
            // The clean tone goes through the same conversion, so the two lines differ only by the
            // replaced samples.
            LineStreamOpening clean = open("clean.wav", options), opened = open("damaged.wav", options);
            ASSERT_TRUE(clean && opened);
            const Bytes reference = readAll(*clean.stream), line = readAll(*opened.stream);
            // Looked at after the whole stream is read, when each replaced frame has passed
            // through the conversion.
            EXPECT_EQ(opened.stream->source().nonFiniteSamples, count);
            // A bad sample is replaced, not dropped, so the length must not change.
            ASSERT_EQ(line.size(), reference.size());
            // A zero in the middle of a half-wave can move an edge or add a short pulse, hence a
            // margin instead of equality.
            EXPECT_NEAR(static_cast<double>(transitions(line)), static_cast<double>(transitions(reference)), 60.0);
        }
    }
}

// A file that shrinks while it is read ends with a fault that says so.
TEST_F(LineStreams, AFileCutShortWhileItIsReadSaysItShrank) {
    // Sixty seconds are 960000 bytes of samples, so most of the file is still unread after the
    // first piece.
    writeMono("long.wav", 8000, sineWave(1000.0, 8000, 8000 * 60));
    LineStreamOpening opened = open("long.wav");
    ASSERT_TRUE(opened);
    Bytes piece(4096);
    ASSERT_EQ(opened.stream->read(piece), piece.size());
    // Cut after the opening, at a point beyond what the first piece needed. A WAV already short
    // when it is opened just counts its absent bytes; one that loses them during the reading has
    // to end in a fault.
    ASSERT_EQ(::truncate("long.wav", 100000), 0);
    while (opened.stream->read(piece) > 0) {
    }
    EXPECT_EQ(opened.stream->failure().fault, FileFault::unreadable);
    EXPECT_EQ(describeFileOutcome(opened.stream->failure()), "unreadable (the file shrank while it was read)");
}

TEST_F(LineStreams, StandardInputFromARegularFile) {
    writeMono("tone.wav", 48000, sineWave(1000.0, 48000, 48000));
    // Read by name first, as the reference for the same file given as standard input.
    const Bytes fromFile = readAll(*open("tone.wav").stream);
    const int savedInput = ::dup(0);
    const int fd = ::open("tone.wav", O_RDONLY);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 0);
    ::close(fd);
    // Opened and read while descriptor 0 is the file. The assertions wait until the saved input is
    // back, so a failure here cannot leave later tests with the wrong standard input.
    LineStreamOpening redirected = open("-");
    Bytes fromInput;
    if (redirected) fromInput = readAll(*redirected.stream);
    ::dup2(savedInput, 0);
    ::close(savedInput);
    ASSERT_TRUE(redirected) << describeFileOutcome(redirected.outcome);
    // Behind "-" there is a regular file this time, so the frame count is known, unlike with a
    // pipe.
    EXPECT_EQ(redirected.stream->source().fileFrames, std::optional<std::uint64_t>(48000)) << "a file says";
    EXPECT_EQ(fromInput, fromFile);
}

} // namespace
} // namespace kalvar
