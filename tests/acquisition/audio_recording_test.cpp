// Recording from a sound card: the line arrives through SDL's capture (its disk driver reads a
// raw file as the card's input) and must land on the active bit, with the polarity the
// processing reads.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/recording.h"
#include "acquisition_fixture.h"
#include "base/settings.h"
#include "machine/audio_port.h"
#include "machine/ports.h"
#include "machine/segment.h"
#include "signal/sample_array.h"
#include "workbench/workbench.h"

namespace kalvar::test {
namespace {

class SoundCardRecording : public RecordingTest {
protected:
    // A beep of an earlier test may have started SDL audio on the host's driver; the capture
    // has to start it afresh on the disk driver.
    void SetUp() override {
        RecordingTest::SetUp();
        machine::detail::speakerShutdown();
    }
    void TearDown() override {
        machine::detail::audioPortClose();
        for (const char* v : {"KALVAR_PORT_AUDIO", "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILEIN"}) unsetenv(v);
        RecordingTest::TearDown();
    }
};

TEST_F(SoundCardRecording, LineAboveTheThresholdRecordsAsOnesOnTheActiveBit) {
    // One second of a line held above the threshold, 48000 float frames.
    const std::string raw = (folder_ / "line.raw").string();
    const std::vector<float> line(48000, 0.5f);
    FILE* f = std::fopen(raw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(line.data(), sizeof(float), line.size(), f);
    std::fclose(f);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", raw.c_str(), 1);
    setenv("KALVAR_PORT_AUDIO", "default", 1);
    machine::preparePortAudio();
    ASSERT_TRUE(machine::audioPortStats().open);

    workbench().settings.activeBit = 3;
    workbench().settings.sampleRate = 15000;
    workbench().settings.signalInterval = 0.4;
    workbench().settings.sampleCount = 6000;
    workbench().settings.startupAuto = false;
    deriveRecordValues(workbench().settings.activeParameter, workbench().settings);
    ASSERT_EQ(workbench().settings.activeBitMask, 8);

    recordNow();

    const std::vector<std::uint8_t> samples = recordedSamples();
    ASSERT_EQ(samples.size(), 6000u);
    for (std::uint8_t b : samples) {
        ASSERT_TRUE(b == 0x00 || b == 0x08) << "byte " << int(b) << ": the line is not on bit 3 alone";
    }
    // Only the reads before the card's first block may see no line: from the first 1 on, every
    // read is a 1. When that block comes depends on how busy the host is, so only its order is
    // checked, not its time.
    const auto first = std::find_if(samples.begin(), samples.end(), [](std::uint8_t b) { return sampleIsOne(b, 8); });
    ASSERT_NE(first, samples.end()) << "the line never reached the port";
    EXPECT_TRUE(std::all_of(first, samples.end(), [](std::uint8_t b) { return sampleIsOne(b, 8); }));
}

} // namespace
} // namespace kalvar::test
