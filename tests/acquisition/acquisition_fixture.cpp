/*
 * Brings one process-wide machine back to a known state around each recording test, feeds it
 * samples through files, and reads back what the code under test left on screen, in the DAC and in
 * the sample array. Settings, signal, environment, tick vector and current folder are shared by
 * the tests, so set-up resets them with the ticks stopped. A replay becomes a signal file whose
 * path reaches the port through an environment variable. The tick spy collects into a global that
 * tests copy out with interrupts held off.
 */
#include "tests/support/glyphs.h"
#include "tests/support/offscreen_machine.h"
#include "acquisition_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "acquisition/recording.h"
#include "base/settings.h"
#include "machine/machine.h"
#include "platform/events.h"
#include "platform/graphics.h"
#include "platform/timer.h"
#include "processing/observer.h"
#include "signal/sample_array.h"
#include "signal/random.h"
#include "workbench/workbench.h"

namespace kalvar::test {

namespace {

TickSpy g_spy;

// Both lists grow once per call, so equal indices describe the same tick.
void spyTick() {
    g_spy.divisors.push_back(machine::timerDivisor());
    g_spy.positions.push_back(samplePos.load());
}

} // namespace

void AcquisitionTest::SetUpTestSuite() { startOffscreenMachine("acquisition"); }

void AcquisitionTest::SetUp() {
    machine::stopTickThread();
    unhookTick();
    machine::setVector(machine::kVectorUserTick, {});
    machine::setTimerDivisor(0);
    unsetenv("KALVAR_PORT_REPLAY");
    resetSettings(workbench().settings);
    workbench().sampleArray.clear();
    resetRecordingState();
    workbench().receiver.setObserver(nullptr);
    workbench().synthesizer.random.seed(20240607);
    currentEvent = {};
    kbdBuffer(1);
    g_spy = {};

    machine::displaySetMode();
    // Must follow the mode set and precede any palette change by a test, since this copy becomes
    // the start-up palette.
    saveDacPalette(0, 256, savedPalette.data());
    gfxSetTextJustify(kJustifyLeft, kJustifyTop);
    fillArea(0, 0, 639, 15, 1, Colour::LightGrey);
    fillArea(0, 17, 639, 463, 1, Colour::Cyan);

    std::string pattern = (std::filesystem::temp_directory_path() / "kalvar-acquisition-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this
    // call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
}

void AcquisitionTest::TearDown() {
    unhookTick();
    machine::setVector(machine::kVectorUserTick, {});
    machine::stopTickThread();
    machine::setTimerDivisor(0);
    unsetenv("KALVAR_PORT_REPLAY");
    // Leaves the test's folder before deleting it; the error code keeps a failed removal from
    // throwing.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void RecordingTest::SetUp() {
    AcquisitionTest::SetUp();
    machine::startTickThread();
}

std::string AcquisitionTest::writeSignalFile(const std::string& name, std::uint16_t rate,
                                             const std::vector<std::uint8_t>& samples) {
    const auto count = static_cast<std::uint16_t>(samples.size());
    // Low byte first: 6000 samples at 15000 Hz give 70 17 98 3A in hex. The count has 16 bits, so
    // more than 65535 samples would wrap.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(count >> 8),
                                    static_cast<std::uint8_t>(rate & 0xFF), static_cast<std::uint8_t>(rate >> 8)};
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    const std::string path = (folder_ / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT_NE needs a void function, so a failed open is only recorded here and the path is
    // still returned.
    EXPECT_NE(f, nullptr);
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

void AcquisitionTest::replay(const std::vector<std::uint8_t>& samples, std::uint16_t rate) {
    // A new file name each time: the port starts a replay source afresh at its first sample.
    const std::string path = writeSignalFile("replay-" + std::to_string(replays_++) + ".sig", rate, samples);
    setenv("KALVAR_PORT_REPLAY", path.c_str(), 1);
}

std::vector<std::uint8_t> screenImage() {
    machine::InterruptGuard noTicks;
    const std::uint8_t* fb = machine::framebuffer();
    // The copy is complete before the guard is released, so no tick can draw halfway through it.
    return {fb, fb + machine::kScreenWidth * machine::kScreenHeight};
}

DacTable dacTable() {
    DacTable t;
    saveDacPalette(0, 256, t.data());
    return t;
}

DacEntry dacEntry(int index) {
    DacEntry e;
    machine::getDacEntry(index, e.r, e.g, e.b);
    return e;
}

std::string readText(int x, int y, std::size_t length, std::uint8_t colour) {
    machine::InterruptGuard noTicks;
    return textAt(x, y, length, [colour](int px, int py) { return machine::getPixel(px, py) == colour; });
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void installTickSpy() {
    machine::InterruptGuard noTicks;
    g_spy = {};
    // Reserved up front so that the first 100000 ticks append without allocating inside the tick
    // routine.
    g_spy.divisors.reserve(100000);
    g_spy.positions.reserve(100000);
    machine::setVector(machine::kVectorUserTick, {machine::selfPid(), machine::registerRoutine(spyTick)});
}

TickSpy tickSpySeen() {
    machine::InterruptGuard noTicks;
    return g_spy;
}

std::vector<std::uint8_t> recordedSamples() {
    const std::uint8_t* first = workbench().sampleArray.data() + kSampleHeaderBytes;
    return {first, first + workbench().sampleArray.count()};
}

} // namespace kalvar::test
