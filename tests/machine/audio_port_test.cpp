#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine/audio_port.h"
#include "machine/ports.h"
#include "machine/segment.h"

namespace machine {
namespace {

constexpr std::int64_t kMs = 1000000;

// --- the timeline, with the clock in the test's hands ----------------------------------------

// Frame f of the test stream is high in the first half of every 10 frames.
float level(std::int64_t f) { return f % 10 < 5 ? 0.5f : -0.5f; }
std::uint8_t bitOf(std::int64_t f) { return level(f) > 0 ? 1 : 0; }

// A stream at 1000 frames/s in blocks of 10 frames (10 ms), block k in at (k + 1) * 10 ms plus
// the lateness given for it.
void pushBlocks(CaptureTimeline& t, int blocks, const std::vector<std::int64_t>& lateNs = {}, int channels = 1) {
    const std::int64_t first = static_cast<std::int64_t>(t.framesIn());
    for (int k = 0; k < blocks; ++k) {
        std::vector<float> block;
        for (int i = 0; i < 10; ++i) {
            block.push_back(level(first + k * 10 + i));
            for (int c = 1; c < channels; ++c)
                block.push_back(-level(first + k * 10 + i)); // the other channel inverted
        }
        const std::int64_t block0 = first / 10 + k;
        const std::int64_t late = lateNs.empty() ? 0 : lateNs[static_cast<std::size_t>(block0) % lateNs.size()];
        t.push(block.data(), 10, channels, (block0 + 1) * 10 * kMs + late);
    }
}

TEST(CaptureTimeline, ReadGivesTheFrameOfOnePlayoutDelayAgoEvenWhenBlocksComeLate) {
    // Blocks up to 4 ms late (below the 10 ms block plus 15 ms of delay) do not move the frames
    // the reads see; the second channel (inverted) is ignored.
    for (const auto& late :
         {std::vector<std::int64_t>{}, std::vector<std::int64_t>{0, 4 * kMs, 1 * kMs, 3 * kMs, 0, 2 * kMs}}) {
        for (int channels : {1, 2}) {
            auto t = std::make_unique<CaptureTimeline>();
            t->reset(1000, 15 * kMs, 0.0f);
            pushBlocks(*t, 200, late, channels); // frames 0..1999, the last one in at 2000 ms
            for (std::int64_t now = 1990 * kMs; now < 2000 * kMs; now += kMs / 4) {
                const CaptureTimeline::Read r = t->read(now);
                // In at the latest at (f + 1) ms: the frame due 15 ms before `now`.
                const std::int64_t due = (now - 15 * kMs) / kMs - 1;
                ASSERT_TRUE(r.haveFrames);
                EXPECT_FALSE(r.late) << "now " << now;
                EXPECT_EQ(r.bit, bitOf(due)) << "now " << now << " channels " << channels;
                EXPECT_GE(r.lagNs, 15 * kMs);
                EXPECT_LT(r.lagNs, 16 * kMs);
            }
            EXPECT_NEAR(t->framePeriodNs(), 1e6, 1e6 * 1e-3);
        }
    }
}

TEST(CaptureTimeline, WithoutDelayOrBeyondTheNewestFrameReadGivesTheNewestFrame) {
    auto t = std::make_unique<CaptureTimeline>();
    t->reset(1000, 0, 0.0f);
    EXPECT_FALSE(t->read(5 * kMs).haveFrames);
    EXPECT_EQ(t->read(5 * kMs).bit, 0); // nothing captured yet: the line reads low

    pushBlocks(*t, 20); // frames 0..199, the last in at 200 ms; 195..199 are low, 190..194 high
    const CaptureTimeline::Read onTime = t->read(200 * kMs);
    EXPECT_FALSE(onTime.late);
    EXPECT_EQ(onTime.bit, bitOf(199));
    EXPECT_EQ(onTime.lagNs, 0);
    // The next block is 7 ms overdue: still the newest frame, marked late, no frame invented.
    const CaptureTimeline::Read overdue = t->read(207 * kMs);
    EXPECT_TRUE(overdue.late);
    EXPECT_EQ(overdue.bit, bitOf(199));
    EXPECT_EQ(overdue.newestAgeNs, 7 * kMs);
    // Half a frame back is still frame 198's time (in at 199 ms).
    EXPECT_EQ(t->read(199 * kMs + kMs / 2).bit, bitOf(198));
}

TEST(CaptureTimeline, LineMovesAtABoundedPaceWhenTheEarliestBlockLeavesTheFit) {
    // Every block 3 ms late but one: while that one is in the fit the line runs 3 ms earlier.
    // When it drops out, the reads must not jump back over 3 ms of frames (repeating them)
    // but stay a steady run of consecutive frames.
    auto t = std::make_unique<CaptureTimeline>();
    t->reset(1000, 15 * kMs, 0.0f);
    std::vector<std::int64_t> late(300, 3 * kMs);
    late[20] = 0;
    std::int64_t previous = -1;
    for (int k = 0; k < 300; ++k) {
        pushBlocks(*t, 1, late);
        for (int j = 0; j < 10; ++j) {
            const CaptureTimeline::Read r = t->read((k + 1) * 10 * kMs + 3 * kMs + j * kMs);
            if (previous >= 0 && k > 30) {
                EXPECT_GE(r.frame - previous, 0) << "block " << k;
                EXPECT_LE(r.frame - previous, 2) << "block " << k;
            }
            previous = r.frame;
        }
    }
    // By the end the line has caught up with the 3 ms late blocks.
    const CaptureTimeline::Read r = t->read(300 * 10 * kMs + 3 * kMs);
    EXPECT_GE(r.lagNs, 15 * kMs);
    EXPECT_LT(r.lagNs, 16 * kMs);
}

TEST(CaptureTimeline, ComparatorThresholdIsAFractionOfFullScale) {
    struct Case {
        float threshold;
        float sample;
        std::uint8_t bit;
    };
    const Case cases[] = {{0.0f, 0.01f, 1}, {0.0f, 0.0f, 0},  {0.0f, -0.01f, 0},
                          {0.25f, 0.2f, 0}, {0.25f, 0.3f, 1}, {-0.5f, -0.4f, 1}};
    for (const Case& c : cases) {
        auto t = std::make_unique<CaptureTimeline>();
        t->reset(1000, 0, c.threshold);
        const std::vector<float> block(10, c.sample);
        t->push(block.data(), 10, 1, 10 * kMs);
        EXPECT_EQ(t->read(10 * kMs).bit, c.bit) << "threshold " << c.threshold << " sample " << c.sample;
    }
}

TEST(CaptureTimeline, FollowsAStreamThatRunsOffItsNominalRate) {
    // 256-frame blocks every 5.0 ms where 48000 frames/s would take 5.33 ms (a driver that paces
    // in whole milliseconds): the fitted period follows the stream, so reads neither run out
    // of frames nor fall behind.
    auto t = std::make_unique<CaptureTimeline>();
    t->reset(48000, 16 * kMs, 0.0f);
    std::vector<float> block(256);
    std::int64_t lateReads = 0;
    for (int k = 0; k < 400; ++k) {
        for (int i = 0; i < 256; ++i) block[static_cast<std::size_t>(i)] = ((k * 256 + i) / 100) % 2 ? -0.5f : 0.5f;
        t->push(block.data(), 256, 1, (k + 1) * 5 * kMs);
        for (int j = 0; j < 5; ++j) lateReads += t->read((k + 1) * 5 * kMs + j * kMs).late;
    }
    EXPECT_NEAR(t->framePeriodNs(), 5e6 / 256, 5e6 / 256 * 0.005);
    const CaptureTimeline::Read r = t->read(400 * 5 * kMs);
    EXPECT_GE(r.lagNs, 15 * kMs);
    EXPECT_LE(r.lagNs, 17 * kMs);
    EXPECT_EQ(lateReads, 0);
}

// --- the port through SDL's capture: the disk driver reads a raw file as the card's input -----

class AudioPort : public ::testing::Test {
protected:
    // A beep of an earlier test may have started SDL audio on the host's driver; the capture
    // has to start it afresh on the driver the test names.
    void SetUp() override {
        detail::speakerShutdown();
        portSetComparatorBit(7);
    }
    void TearDown() override {
        detail::audioPortClose();
        portSetComparatorBit(7);
        for (const char* v :
             {"KALVAR_PORT_AUDIO", "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILEIN", "KALVAR_PORT_AUDIO_DELAY_MS"})
            unsetenv(v);
        for (auto& f : files_) std::filesystem::remove(f);
    }
    // A raw capture file: float samples, one channel, 48000 per second.
    std::string rawFile(const std::vector<float>& samples) {
        auto p = std::filesystem::temp_directory_path() /
                 ("capture-" + std::to_string(getpid()) + "-" + std::to_string(files_.size()) + ".raw");
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(samples.data(), sizeof(float), samples.size(), f);
        std::fclose(f);
        files_.push_back(p);
        return p;
    }
    void useDiskCapture(const std::string& file) {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", file.c_str(), 1);
    }
    std::vector<std::filesystem::path> files_;
};

struct TimedRead {
    std::chrono::steady_clock::time_point at;
    std::uint8_t value;
};

// Runs of equal reads, each with its value and the time from its first read to the next run's.
std::vector<std::pair<std::uint8_t, double>> runs(const std::vector<TimedRead>& reads) {
    std::vector<std::pair<std::uint8_t, double>> out;
    std::chrono::steady_clock::time_point began{};
    for (const TimedRead& read : reads) {
        if (out.empty() || out.back().first != read.value) {
            if (!out.empty()) out.back().second = std::chrono::duration<double, std::milli>(read.at - began).count();
            out.push_back({read.value, 0.0});
            began = read.at;
        }
    }
    if (!out.empty()) out.back().second = std::chrono::duration<double, std::milli>(reads.back().at - began).count();
    return out;
}

TEST_F(AudioPort, StatusReadsFollowTheCapturedLineAtTheComparatorBit) {
    // 80 ms above the threshold, 80 ms below, 80 ms above, then the file ends (silence: below).
    std::vector<float> wave;
    for (float v : {0.5f, -0.5f, 0.5f}) wave.insert(wave.end(), 48 * 80, v);
    useDiskCapture(rawFile(wave));
    setenv("KALVAR_PORT_AUDIO", "default", 1);
    portSetComparatorBit(3);

    // The reads follow the line: high, low, high, then low once the file has ended. How long each
    // level lasts depends on how the disk driver and this host pace the blocks, so only the order
    // is checked here (bench_audio_port measures the timing); the reads go on until the last low
    // level has held for 100 reads, or for at most 20 s on a host too busy to get there.
    std::vector<TimedRead> reads;
    const auto start = std::chrono::steady_clock::now();
    auto settled = [&reads] {
        const auto r = runs(reads);
        return r.size() >= 4 && r.back().first == 0x00 && reads.size() >= 100 &&
               std::all_of(reads.end() - 100, reads.end(), [](const TimedRead& t) { return t.value == 0x00; });
    };
    for (auto next = start; next < start + std::chrono::seconds(20) && !settled();
         next += std::chrono::microseconds(500)) {
        std::this_thread::sleep_until(next);
        const std::uint8_t value = inb(0x379);
        reads.push_back({std::chrono::steady_clock::now(), value});
    }
    const AudioPortStats stats = audioPortStats();
    ASSERT_TRUE(stats.open);
    EXPECT_EQ(stats.rateHz, 48000);
    EXPECT_GT(stats.blocks, 20u);

    for (const TimedRead& read : reads) ASSERT_TRUE(read.value == 0x00 || read.value == 0x08) << int(read.value);
    // Before the first block the line reads low; then high, low, high, and low to the end.
    auto r = runs(reads);
    if (!r.empty() && r.front().first == 0) r.erase(r.begin());
    ASSERT_EQ(r.size(), 4u) << "the reads do not follow the line's three levels";
    EXPECT_EQ(r[0].first, 0x08);
    EXPECT_EQ(r[1].first, 0x00);
    EXPECT_EQ(r[2].first, 0x08);
    EXPECT_EQ(r[3].first, 0x00);
    // A comparator bit past the status byte: nothing the processing could see.
    portSetComparatorBit(8);
    EXPECT_EQ(inb(0x379), 0x00);
}

TEST_F(AudioPort, DeviceThatCannotBeOpenedSaysSoOnceAndReadsTheFloatingBus) {
    struct Case {
        const char* driver;
        bool withFile;
        const char* device;
        const char* says;
    };
    const Case cases[] = {
        {"disk", true, "no such card", "cannot open the capture device \"no such card\""},
        {"disk", false, "default", "cannot open the capture device \"default\""}, // no input file
        {"no-such-driver", true, "default", "no audio"},
    };
    const std::string file = rawFile(std::vector<float>(4800, 0.5f));
    for (const Case& c : cases) {
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        setenv("SDL_DISKAUDIOFILEIN", c.withFile ? file.c_str() : "/nonexistent/capture.raw", 1);
        setenv("KALVAR_PORT_AUDIO", c.device, 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(inb(0x379), 0xFF);
        EXPECT_EQ(inb(0x379), 0xFF);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("KALVAR_PORT_AUDIO: "), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_NE(said.find("the port reads 0FFh"), std::string::npos) << said;
        EXPECT_EQ(said.find("KALVAR_PORT_AUDIO", said.find('\n')), std::string::npos)
            << "said more than once: " << said;
        EXPECT_FALSE(audioPortStats().open);
        detail::audioPortClose();
    }
}

} // namespace
} // namespace machine
