/*
 * Checks how audio files become a sample block of four header bytes and one byte, 0 or 255, per
 * sample, and how such a block becomes a WAV file again. Most tests write a small file whose
 * content is known, import it through the fixture, and compare the count, the rate and the bits in
 * the fixture's block with numbers worked out by hand. Export is checked by opening its file with
 * libsndfile directly and then by importing it again. Refusals are checked by their fault code
 * and, for imports, mostly by the start of the message too. An import has to run before the
 * helpers that read the block, and each further import overwrites what the last one left.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "audio_fixture.h"
#include "base/settings.h"
#include "scratch_folder.h"
#include "signal/random.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"
#include "storage/audio_files.h"
#include "storage/ffmpeg_audio.h"
#include "workbench/workbench.h"

namespace kalvar {
namespace {

using Block = std::array<std::uint8_t, kSampleBlockBytes>;
using testing::bitPattern;
using testing::squareWave;
using testing::writeMono;

class AudioFiles : public testing::ScratchFolder {
protected:
    // The block is filled with 0xAA first, a value that is neither 0 nor 255. A byte the import
    // fails to write therefore shows up in bits() or restOfBlockIsZero() instead of passing as a
    // sample or as padding left from an earlier import.
    AudioImport import(const std::string& name, AudioImportOptions options = {}) {
        block_.fill(0xAA);
        return importAudio(name, options, block_);
    }
    // The samples of the block as bits (255 a 1, 0 a 0; anything else fails the test).
    std::vector<bool> bits(std::size_t from = 0) const {
        // Index 0 here is the first sample, which lies right behind the header. A byte other than
        // 0 or 255 marks the test as failed but is still pushed as a 0, so the result keeps one
        // entry per sample. EXPECT is needed because ASSERT cannot be used in a function that
        // returns a value.
        std::vector<bool> b;
        const std::size_t n = blockCount(block_);
        for (std::size_t k = from; k < n; ++k) {
            const std::uint8_t byte = block_[kSignalHeaderBytes + k];
            EXPECT_TRUE(byte == 0 || byte == 255) << "sample " << k << " is " << int(byte);
            b.push_back(byte == 255);
        }
        return b;
    }
    // Counts the places where a sample differs from the one before it: 0 0 1 1 0 gives 2. An empty
    // or one-sample block gives 0, because the loop starts at index 1.
    std::size_t transitions() const {
        const std::vector<bool> b = bits();
        std::size_t n = 0;
        for (std::size_t k = 1; k < b.size(); ++k) n += b[k] != b[k - 1];
        return n;
    }
    // Looks from the first byte after the last counted sample to the end of the block. Because
    // import() fills the block with 0xAA, this holds only if the import itself cleared the tail.
    bool restOfBlockIsZero() const {
        return std::all_of(block_.begin() + static_cast<std::ptrdiff_t>(kSignalHeaderBytes + blockCount(block_)),
                           block_.end(), [](std::uint8_t b) { return b == 0; });
    }

    Block block_{};
};

// At the file's own rate no conversion runs: every container and depth gives the bits back
// exactly, from the channel asked for.
TEST_F(AudioFiles, EveryDepthAndContainerGivesTheBitsAtItsOwnRate) {
    struct Case {
        const char* name;
        int format;
        int channels;
    };
    const Case cases[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},     {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
        {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2}, {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
        {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2},  {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1},
        {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 3},
    };
    // The two patterns differ in every sample, so taking the wrong channel cannot give a result
    // that is nearly right.
    const std::vector<bool> pattern = bitPattern(2000);
    std::vector<bool> inverse(pattern.size());
    std::transform(pattern.begin(), pattern.end(), inverse.begin(), [](bool b) { return !b; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pattern on the last channel, its inverse on the others.
        std::vector<std::vector<float>> channels(static_cast<std::size_t>(c.channels), squareWave(inverse, 0.3f));
        // All channels start as the inverse and the last one is then replaced. A mono file thus
        // holds just the pattern, and the three-channel file has the inverse on channels 1 and 2.
        channels.back() = squareWave(pattern, 0.3f);
        testing::writeAudio(c.name, c.format, 11025, c.channels, testing::interleave(channels));

        AudioImportOptions options;
        // This is the rate the file was written with. Left at its default, the import would
        // convert to 15000 Hz, as the tone test below shows, and the bits could no longer be
        // compared one by one.
        options.rate = 11025;
        // Channels count from 1, so the number of channels is also the number of the last one.
        options.channel = static_cast<unsigned>(c.channels);
        const AudioImport got = import(c.name, options);
        ASSERT_TRUE(got) << describeFileOutcome(got.outcome);
        EXPECT_EQ(blockCount(block_), 2000);
        EXPECT_EQ(blockRate(block_), 11025);
        EXPECT_EQ(got.fileChannels, static_cast<std::uint32_t>(c.channels));
        EXPECT_FALSE(got.cut);
        EXPECT_TRUE(bits() == pattern);
        EXPECT_TRUE(restOfBlockIsZero());
        if (c.channels > 1) {
            options.channel = 1;
            ASSERT_TRUE(import(c.name, options));
            EXPECT_TRUE(bits() == inverse) << "channel 1";
        }
    }
}

TEST_F(AudioFiles, ExportWritesSixteenBitPcmThatImportsBackSampleForSample) {
    resetSettings(workbench().settings);
    // A fixed seed makes the random phase, and so the exported bits, the same on every run.
    workbench().synthesizer.random.seed(3);
    workbench().synthesizer.synthesizeAnswer(
        workbench().sampleArray);             // default deviations: the phase is random, the bits are not trivial
    // sample() counts from 1, so these two samples come out as pcm[4] and pcm[5]. 0x7F has every
    // bit but the top one set and 0x80 has the top one alone: export has to test the active bit,
    // not whether the byte is zero.
    workbench().sampleArray.sample(5) = 0x7F; // other bits set, the active bit clear: a 0
    workbench().sampleArray.sample(6) = 0x80;
    ASSERT_TRUE(exportAudio(workbench().sampleArray.bytes, workbench().settings.activeBitMask, "answer.wav"));

    // libsndfile wants the structure zeroed before it opens a file for reading, and fills it in
    // from the file's header.
    SF_INFO info{};
    SNDFILE* f = sf_open("answer.wav", SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 15000);
    // This one is an ASSERT because the loop below relies on there being 13800 frames. In a mono
    // file a frame is a single short, so the buffer of 13800 shorts holds them all.
    ASSERT_EQ(info.frames, 13800);
    std::vector<short> pcm(13800);
    EXPECT_EQ(sf_readf_short(f, pcm.data(), 13800), 13800);
    sf_close(f);
    for (std::size_t k = 1; k <= 13800; ++k) {
        const short want = sampleIsOne(workbench().sampleArray.sample(k), workbench().settings.activeBitMask)
                               ? kExportLevel
                               : -kExportLevel;
        ASSERT_EQ(pcm[k - 1], want) << "sample " << k;
    }
    // The loop above works out its expected levels with sampleIsOne(), so these two lines state
    // the levels of the hand-set samples outright, without going through that function.
    EXPECT_EQ(pcm[4], -kExportLevel);
    EXPECT_EQ(pcm[5], kExportLevel);

    const AudioImport back = import("answer.wav");
    ASSERT_TRUE(back) << describeFileOutcome(back.outcome);
    ASSERT_EQ(blockCount(block_), 13800);
    // Sample k, counted from 1, lies behind four header bytes, so sample 1 is byte 4. The bits are
    // compared rather than the bytes, because the import writes 0 or 255 while the sample array
    // may hold other values such as 0x7F.
    for (std::size_t k = 1; k <= 13800; ++k)
        ASSERT_EQ(block_[k + 3] == 255,
                  sampleIsOne(workbench().sampleArray.sample(k), workbench().settings.activeBitMask))
            << k;
}

TEST_F(AudioFiles, ExportRefusesWhatCannotBeASignal) {
    Block block{};
    // Writes the count and then the rate, low byte first: 15000 is 0x3A98 and is stored as 0x98,
    // 0x3A.
    auto header = [&](std::uint16_t count, std::uint16_t rate) {
        block[0] = static_cast<std::uint8_t>(count & 0xFF);
        block[1] = static_cast<std::uint8_t>(count >> 8);
        block[2] = static_cast<std::uint8_t>(rate & 0xFF);
        block[3] = static_cast<std::uint8_t>(rate >> 8);
    };
    // Each header below breaks one rule and keeps the other field valid, so the fault can come
    // from that field alone. The last header is valid, and there it is the folder that does not
    // exist.
    header(0, 15000);
    EXPECT_EQ(exportAudio(block, 128, "a.wav").fault, FileFault::empty);
    header(50000, 15000);
    EXPECT_EQ(exportAudio(block, 128, "a.wav").fault, FileFault::tooManySamples);
    header(10, 0);
    EXPECT_EQ(exportAudio(block, 128, "a.wav").fault, FileFault::zeroRate);
    header(10, 8000);
    EXPECT_EQ(exportAudio(block, 128, "nowhere/a.wav").fault, FileFault::cannotCreate);
    EXPECT_TRUE(entries().empty()) << "nothing written, no temporary left";
}

// A tone converted up or down keeps its frequency and its duration.
TEST_F(AudioFiles, ConversionKeepsTheToneAndTheDuration) {
    for (const int rate : {8000, 22050, 48000, 96000}) {
        SCOPED_TRACE(rate);
        // A tenth of a second at each rate, for example 2205 samples at 22050 Hz. 8000 Hz has to
        // be converted up to 15000 Hz and the other rates down.
        writeMono("tone.wav", rate, testing::sineWave(700.0, rate, static_cast<std::size_t>(rate) / 10));
        const AudioImport got = import("tone.wav");
        ASSERT_TRUE(got) << describeFileOutcome(got.outcome);
        EXPECT_NEAR(blockCount(block_), 1500, 1) << "0.1 s at 15000 Hz";
        EXPECT_EQ(blockRate(block_), 15000);
        // A tenth of a second of 700 Hz holds 70 periods with two sign changes each. The change at
        // the very start has no sample before it, which leaves 139.
        EXPECT_NEAR(static_cast<double>(transitions()), 139.0, 2.0) << "70 periods of 700 Hz";
        const std::vector<bool> b = bits();
        // A sine is above zero half of the time, so a shifted level would show here as too many or
        // too few ones.
        EXPECT_NEAR(static_cast<double>(std::count(b.begin(), b.end(), true)) / static_cast<double>(b.size()), 0.5,
                    0.02);
    }
}

TEST_F(AudioFiles, ThresholdIsAFractionOfFullScale) {
    // A ramp from -1 to just below 1 in steps of 1/1000.
    std::vector<float> ramp(2000);
    // ramp[0] is -1, ramp[1000] is 0 and ramp[1999] is about 0.999. The file stores floats at
    // 15000 Hz, so neither rounding to PCM nor a conversion moves a value across the threshold.
    for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<float>(k) / 1000.0f - 1.0f;
    writeMono("ramp.wav", 15000, ramp, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const double threshold : {0.0, 0.25, -0.5, -1.0}) {
        SCOPED_TRACE(threshold);
        AudioImportOptions options;
        options.threshold = threshold;
        ASSERT_TRUE(import("ramp.wav", options));
        const std::vector<bool> b = bits();
        ASSERT_EQ(b.size(), ramp.size());
        // The comparison is strict: a sample equal to the threshold is a 0. With threshold 0,
        // sample 1000 gives 0 and sample 1001 gives 1; with -1, sample 0 is the only 0.
        for (std::size_t k = 0; k < ramp.size(); ++k) ASSERT_EQ(b[k], ramp[k] > threshold) << k;
    }
}

TEST_F(AudioFiles, StretchIsCutFromTheFileBeforeConversion) {
    const std::vector<bool> pattern = bitPattern(1500);
    writeMono("same.wav", 15000, squareWave(pattern)); // 0.1 s
    struct Case {
        double start;
        std::optional<double> duration;
        std::size_t first, count;
    };
    // At 15000 Hz, 0.01 s is sample 150 and 0.02 s is 300 samples. The second case asks for a
    // whole second from sample 1350 and gets the 150 samples that are left. Without a duration the
    // stretch runs to the end of the file.
    const Case cases[] = {
        {0.01, 0.02, 150, 300}, {0.09, 1.0, 1350, 150}, {0.0, std::nullopt, 0, 1500}, {0.05, std::nullopt, 750, 750}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        AudioImportOptions options;
        options.startSeconds = c.start;
        options.durationSeconds = c.duration;
        const AudioImport got = import("same.wav", options);
        ASSERT_TRUE(got);
        const auto from = pattern.begin() + static_cast<std::ptrdiff_t>(c.first);
        EXPECT_TRUE(bits() == std::vector<bool>(from, from + static_cast<std::ptrdiff_t>(c.count)));
        // The reported length is what was really taken, not what was asked for: 0.01 s in the
        // second case, where the option says 1 s.
        EXPECT_DOUBLE_EQ(got.stretchSeconds, static_cast<double>(c.count) / 15000.0);
    }
    // Through a conversion: seconds of the file, not samples of the signal.
    writeMono("fast.wav", 48000, testing::sineWave(500.0, 48000, 48000));
    AudioImportOptions options;
    options.startSeconds = 0.25;
    options.durationSeconds = 0.5;
    ASSERT_TRUE(import("fast.wav", options));
    // Half a second is 24000 frames of the file and 7500 samples after conversion. It holds 250
    // periods of 500 Hz, so 500 sign changes less the one at the start.
    EXPECT_NEAR(blockCount(block_), 7500, 1);
    EXPECT_NEAR(static_cast<double>(transitions()), 499.0, 2.0);
}

TEST_F(AudioFiles, LongStretchKeepsTheFirstSamplesTheBlockHolds) {
    const std::vector<bool> pattern = bitPattern(60000);
    writeMono("long.wav", 15000, squareWave(pattern));
    AudioImport got = import("long.wav");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got.cut);
    // The result reports the samples kept, not the 60000 the file holds.
    EXPECT_EQ(got.samples, kMaxSamples);
    EXPECT_EQ(blockCount(block_), kMaxSamples);
    EXPECT_TRUE(bits() == std::vector<bool>(pattern.begin(), pattern.begin() + kMaxSamples));
    EXPECT_TRUE(restOfBlockIsZero()) << "the two bytes after the last sample stay 0";

    writeMono("full.wav", 15000, squareWave(std::vector<bool>(pattern.begin(), pattern.begin() + kMaxSamples)));
    got = import("full.wav");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got.cut) << "exactly as many as fit";

    // Four seconds at 48000 Hz become 60000 samples at 15000 Hz, again more than fit. The stretch
    // is still reported as 4 s, since it measures the part of the file chosen and not the part
    // that found room in the block.
    writeMono("fast.wav", 48000, testing::sineWave(700.0, 48000, 4 * 48000));
    got = import("fast.wav");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got.cut);
    EXPECT_EQ(blockCount(block_), kMaxSamples);
    EXPECT_DOUBLE_EQ(got.stretchSeconds, 4.0);
}

TEST_F(AudioFiles, RefusesWhatTheFileDoesNotHold) {
    // Both files get 1600 values, but two channels share them in the second: it has 800 frames and
    // ends at 0.1 s, while the mono file lasts 0.2 s.
    writeMono("mono.wav", 8000, std::vector<float>(1600, 0.25f));
    testing::writeAudio("two.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, std::vector<float>(1600, 0.25f));
    struct Case {
        const char* file;
        AudioImportOptions options;
        FileFault fault;
        const char* text;
    };
    // Builds default options with one change, so each row of the table departs from a good import
    // in a single field.
    auto with = [](auto change) {
        AudioImportOptions o;
        change(o);
        return o;
    };
    // Channel 0 is refused because channels count from 1. A start at exactly 0.1 s leaves no frame
    // to read, and 1e-5 s is 0.08 of a frame at 8000 Hz. Going from 8000 Hz to 31 Hz is a ratio of
    // about 258 and is refused; to 32 Hz it is 250 and passes, so the limit lies between the two.
    const Case cases[] = {
        {"two.wav", with([](auto& o) { o.channel = 3; }), FileFault::noSuchChannel, "no such channel (channel 3 of 2)"},
        {"mono.wav", with([](auto& o) { o.channel = 2; }), FileFault::noSuchChannel,
         "no such channel (channel 2 of 1)"},
        {"two.wav", with([](auto& o) { o.channel = 0; }), FileFault::noSuchChannel, "no such channel (channel 0)"},
        {"two.wav", with([](auto& o) { o.startSeconds = 0.1; }), FileFault::noAudio,
         "no audio (a start at 0.100 s, the file ends at 0.100 s)"},
        {"two.wav", with([](auto& o) { o.startSeconds = -1; }), FileFault::noAudio, "no audio (a start of"},
        {"two.wav", with([](auto& o) { o.durationSeconds = 0.0; }), FileFault::noAudio, "no audio (a duration of"},
        {"two.wav", with([](auto& o) { o.durationSeconds = 1e-5; }), FileFault::noAudio,
         "no audio (a duration shorter than one frame)"},
        {"two.wav", with([](auto& o) { o.rate = 0; }), FileFault::zeroRate, "frequency 0"},
        {"two.wav", with([](auto& o) { o.rate = 31; }), FileFault::rateOutOfReach,
         "sampling rate out of reach (8000 Hz to 31 Hz)"},
        {"two.wav", with([](auto& o) { o.rate = 32; }), FileFault::none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const AudioImport got = import(c.file, c.options);
        EXPECT_EQ(got.outcome.fault, c.fault);
        // rfind() from position 0 can match at the start only, so the text is a required beginning
        // and the rest of the message stays open.
        EXPECT_EQ(describeFileOutcome(got.outcome).rfind(c.text, 0), 0u) << describeFileOutcome(got.outcome);
    }
}

// The ending has to be the last four characters, dot included; a name that is nothing but the
// ending counts too.
TEST(AudioFileNames, OnlyAWavEndingInAnyCaseAsksForAudio) {
    for (const char* name : {"a.wav", "A.WAV", "answer.Wav", ".wav", "dir.x/b.wAv"})
        EXPECT_TRUE(isAudioFileName(name)) << name;
    for (const char* name : {"", "wav", "a.wave", "a.wav.sig", "a_wav", "4417093.d_1"})
        EXPECT_FALSE(isAudioFileName(name)) << name;
}

// Bytes in memory (standard input) import exactly as the file they came from; what is no taken
// audio is refused alike, and says whether it may still be a signal file (which has no mark).
// AU is taken; VOC and MPEG go to FFmpeg when the build has it.
TEST_F(AudioFiles, ContentDecidesWhetherMemoryOrFile) {
    const std::vector<bool> pattern = bitPattern(1500);
    // The files have no name ending, so nothing but their content can tell the import what they
    // are.
    testing::writeAudio("flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 11025, 1, squareWave(pattern, 0.3f));
    testing::writeAudio("aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 11025, 1, squareWave(pattern, 0.3f));
    testing::writeAudio("caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 11025, 1, squareWave(pattern, 0.3f));
    testing::writeAudio("au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 11025, 1, squareWave(pattern, 0.3f));
    testing::writeAudio("voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 11025, 1, squareWave(pattern, 0.3f));
    // Thirty frames of 417 bytes, four header bytes and 413 zeros each.
    std::vector<std::uint8_t> frames;
    for (int k = 0; k < 30; ++k) {
        frames.insert(frames.end(), {0xFF, 0xFB, 0x90, 0x64});
        frames.resize(frames.size() + 413, 0);
    }
    writeBytes("mpeg", frames);
    // The tag is a ten-byte header whose last byte announces ten more bytes. The resize to 20
    // supplies them, so the frames begin right behind the tag.
    std::vector<std::uint8_t> tagged{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
    tagged.resize(20, 0);
    tagged.insert(tagged.end(), frames.begin(), frames.end());
    writeBytes("id3", tagged);
    writeBytes("ffff", signalImage(65535, 15000, 40));
    writeBytes("signal", signalImage(40, 15000, 40));
    struct Case {
        const char* file;
        FileFault fault;
        const char* text;
        bool maybeSignalFile;
        bool holdsPattern = true; // a good import gives the pattern back
    };
    const Case common[] = {
        {"flac", FileFault::none, "", false},
        {"aiff", FileFault::none, "", false},
        {"caf", FileFault::none, "", false},
        {"au", FileFault::none, "", false},
    };
    // Bare MPEG frames may still be a signal file, while the ID3 tag and the VOC header are marks
    // that rule it out.
    const std::vector<Case> withoutDecoder = {
        {"voc", FileFault::notAudio, "not audio (VOC (Creative Labs) is not read as a line recording)", false},
        {"mpeg", FileFault::notAudio, "not audio (MPEG frames (MP3, ...) are not read as a line recording)", true},
        {"id3", FileFault::notAudio, "not audio (audio behind an ID3 tag (MP3, ...) is not read as a line recording)",
         false},
    };
    // FFmpeg reads VOC; MPEG frames of nothing but zeros, behind a tag or not, are silence.
    const std::vector<Case> withDecoder = {
        {"voc", FileFault::none, "", false},
        {"mpeg", FileFault::none, "", false, false},
        {"id3", FileFault::none, "", false, false},
    };
    std::vector<Case> cases(std::begin(common), std::end(common));
    for (const Case& c : ffmpegBuiltIn() ? withDecoder : withoutDecoder) cases.push_back(c);
    // These rows hold with and without FFmpeg. The first is a signal image that the message calls
    // MPEG frames, which is why such a refusal has to leave open that the bytes are a signal file.
    const Case last[] = {
        {"ffff", FileFault::notAudio, "not audio (MPEG frames (MP3, ...) are not read as a line recording)", true},
        {"signal", FileFault::notAudio, "not audio (", true},
    };
    cases.insert(cases.end(), std::begin(last), std::end(last));
    AudioImportOptions options;
    options.rate = 11025;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const AudioImport fromFile = import(c.file, options);
        // The block is copied and then filled with 0xAA by hand, because importAudioBytes() is
        // called directly here and not through import(). Without the refill, the bytes left by the
        // file import could pass for those of the memory import.
        const Block fileBlock = block_;
        const std::vector<std::uint8_t> bytes = readBytes(c.file);
        block_.fill(0xAA);
        const AudioImport fromMemory = importAudioBytes(bytes, options, block_);
        for (const AudioImport* got : {&fromFile, &fromMemory}) {
            EXPECT_EQ(got->outcome.fault, c.fault);
            EXPECT_EQ(describeFileOutcome(got->outcome).rfind(c.text, 0), 0u) << describeFileOutcome(got->outcome);
            EXPECT_EQ(got->maybeSignalFile, c.maybeSignalFile);
        }
        // bits() reads the block of the memory import; the comparison that follows carries the
        // result over to the file import.
        if (c.fault == FileFault::none && c.holdsPattern) {
            EXPECT_TRUE(bits() == pattern);
            EXPECT_TRUE(fileBlock == block_) << "the same block from memory as from the file";
        }
    }
    // No bytes at all are reported as empty, not as bytes that are no audio.
    EXPECT_EQ(importAudioBytes({}, options, block_).outcome.fault, FileFault::empty);
}

// The data size an RF64 header announces, from a file and from memory: more than it holds is
// audio data missing, as WAV's is; beyond any file is damaged audio.
TEST_F(AudioFiles, RF64SizesBeyondTheDataAreMissingOrDamaged) {
    // 8000 samples of two bytes are 16000 bytes of data. Announcing 48000 leaves 32000 missing,
    // yet the import succeeds and reports the gap. The largest signed 64-bit size is refused, with
    // no missing bytes reported.
    const std::vector<std::int16_t> samples(8000, 3000);
    struct Case {
        std::uint64_t announced;
        FileFault fault;
        std::uint64_t missing;
    };
    for (const Case c : {Case{16000, FileFault::none, 0}, Case{48000, FileFault::none, 32000},
                         Case{0x7FFFFFFFFFFFFFFFull, FileFault::badAudio, 0}}) {
        SCOPED_TRACE(c.announced);
        const std::vector<std::uint8_t> bytes = testing::rf64Image(samples, c.announced);
        writeBytes("line.wav", bytes);
        const AudioImport fromFile = import("line.wav");
        const AudioImport fromMemory = importAudioBytes(bytes, {}, block_);
        for (const AudioImport* got : {&fromFile, &fromMemory}) {
            EXPECT_EQ(got->outcome.fault, c.fault) << describeFileOutcome(got->outcome);
            EXPECT_EQ(got->missingDataBytes, c.missing);
        }
    }
}

} // namespace
} // namespace kalvar
