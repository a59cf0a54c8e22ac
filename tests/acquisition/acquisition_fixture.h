// A private offscreen machine for the recording tests, signal files to replay through the
// parallel port, and ways to look at the screen, the DAC and the tick routine's calls.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/screen_saver.h"
#include "tests/support/offscreen_machine.h"

namespace kalvar::test {

// Every test starts from the default workbench().settings, an empty sample array, the recording state of
// a fresh start, the default palette (saved as the start-up palette), nothing hooked on 1Ch,
// the standard timer rate, an empty keyboard buffer, a desktop-like screen (title bar in
// colour 7, work area in colour 3) and a fresh current folder. The tick thread is stopped, so
// that a test can call the tick routine itself; RecordingTest starts it.
class AcquisitionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A signal file (header count and rate, then the samples) in the test's folder.
    std::string writeSignalFile(const std::string& name, std::uint16_t rate, const std::vector<std::uint8_t>& samples);
    // Makes the parallel port replay these samples from the first one on.
    void replay(const std::vector<std::uint8_t>& samples, std::uint16_t rate = 15000);

    std::filesystem::path folder_;
    std::filesystem::path previous_;
    int replays_ = 0;
};

class RecordingTest : public AcquisitionTest {
protected:
    void SetUp() override;
};

// The framebuffer (colour indices) and the whole DAC, read with interrupts disabled.
std::vector<std::uint8_t> screenImage();
DacTable dacTable();
DacEntry dacEntry(int index);

// The text in the 8x8 cells from (x, y) on, each read as the ROM-font glyph whose set pixels
// are exactly the pixels of the colour ('\x7f' for a cell that is no glyph).
std::string readText(int x, int y, std::size_t length, std::uint8_t colour);

// Polls the condition every millisecond; false when it did not hold within the time.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A routine put on 1Ch before the tick routine is hooked, so that the tick routine chains to
// it. At every call it notes the timer divisor and the slot last filled at that moment.
struct TickSpy {
    std::vector<std::uint16_t> divisors;
    std::vector<std::uint16_t> positions;
};
void installTickSpy();
// What the spy has seen so far (copied with interrupts disabled).
TickSpy tickSpySeen();

// The sample bytes of the sample array (count from its header).
std::vector<std::uint8_t> recordedSamples();

} // namespace kalvar::test
