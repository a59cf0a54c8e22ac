// Recording on the running tick thread: "Start" (recordNow) from a replayed signal, and the
// series of "Wait" with the blinking prompt, the saver, the keys and the synchro edge.
#include <algorithm>
#include <csignal>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "acquisition/recording.h"
#include "acquisition/screen_saver.h"
#include "acquisition_fixture.h"
#include "base/settings.h"
#include "machine/display.h"
#include "machine/machine.h"
#include "platform/events.h"
#include "platform/graphics.h"
#include "platform/timer.h"
#include "presentation/panel_observer.h"
#include "presentation/signal_view.h"
#include "processing/runs.h"
#include "shell/commands.h"
#include "signal/random.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"
#include "storage/file_names.h"
#include "storage/signal_files.h"
#include "workbench/workbench.h"

namespace kalvar::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kKeyWordEnter = 0x1C0D;
constexpr std::uint16_t kKeyWordEsc = 0x011B;
constexpr std::uint16_t kKeyWordOne = 0x0231;
constexpr std::uint16_t kKeyWordF1 = 0x3B00; // extended: reads as 0, then the scan code

// An answer of the number 9875421, made by the synthesis, as the bytes a port would show.
std::vector<std::uint8_t> answerSamples() {
    Settings s = workbench().settings;
    s.answerCombinations = {0, 11, 3, 1, 2, 4, 5, 7, 8, 9, 11, 3, 1, 2, 4};
    s.answerCombinationCount = 14;
    SampleArray made;
    Synthesizer synth(s);
    synth.random.seed(4711);
    synth.synthesizeAnswer(made);
    return {made.data() + kSampleHeaderBytes, made.data() + kSampleHeaderBytes + made.count()};
}

std::vector<std::uint8_t> fileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every sampling tick (the chained spy sees the slot before its store) ran at the divisor;
// returns how many there were.
int samplingTicksAt(const TickSpy& spy, std::uint16_t lastSlot, std::uint16_t divisor) {
    int n = 0;
    for (std::size_t i = 0; i < spy.positions.size(); ++i) {
        if (spy.positions[i] >= lastSlot) continue;
        EXPECT_EQ(spy.divisors[i], divisor) << "sampling tick " << n;
        ++n;
    }
    return n;
}

bool keyBufferEmpty() {
    machine::InterruptGuard noTicks;
    return machine::bdaRead16(machine::bda::kKbdHead) == machine::bdaRead16(machine::bda::kKbdTail);
}

void type(std::uint16_t keyWord) {
    machine::InterruptGuard noTicks;
    machine::biosStoreKey(keyWord);
}

int secondsOfDay(int h, int m, int s) { return (h * 60 + m) * 60 + s; }
int fromBcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// The series on a thread of its own, so the test can watch it and type at it. However the
// test ends, the series is ended with Esc.
class Series {
public:
    Series()
        : thread_([this] {
              recordOnSync();
              done_.store(true);
          }) {}
    ~Series() {
        while (!done_.load()) {
            if (keyBufferEmpty()) type(kKeyWordEsc);
            std::this_thread::sleep_for(5ms);
        }
        thread_.join();
    }
    bool finish(std::chrono::milliseconds timeout) {
        return waitUntil([this] { return done_.load(); }, timeout);
    }
    bool done() const { return done_.load(); }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The series waits: its box is on the screen (read under the interrupt lock the drawing holds).
bool waiting() { return !waitOver.load() && readText(255, 119, 16, 15) == "Wait for synchro"; }

bool slotFilled(std::uint16_t slot) {
    const TickSpy spy = tickSpySeen();
    return std::find(spy.positions.begin(), spy.positions.end(), slot - 1) != spy.positions.end();
}

TEST_F(RecordingTest, StartRecordsTheReplayedSignalAndShowsDecodesSavesAndRenamesIt) {
    const std::vector<std::uint8_t> answer = answerSamples();
    ASSERT_EQ(answer.size(), 13800u);
    replay(answer);
    workbench().settings.saveMode = 2;
    installPresentationObserver();
    connectFileNaming(workbench().receiver);
    installTickSpy();
    currentEvent.kind = evCommand;
    currentEvent.command = cmRecord;

    recordNow();

    EXPECT_EQ(workbench().sampleArray.count(), 13800);
    EXPECT_EQ(workbench().sampleArray.rate(), 15000);
    EXPECT_TRUE(recordedSamples() == answer) << "the recording is not the replayed signal";
    // Sampled at 15000 Hz (divisor 80), then the standard rate again.
    EXPECT_EQ(samplingTicksAt(tickSpySeen(), 13800, 80), 13800);
    EXPECT_EQ(machine::timerDivisor(), 0);
    EXPECT_FALSE(messageBoxSaved());
    // Shown, processed, and the saved file renamed to the decoded number.
    EXPECT_EQ(readText(20, 20, 11, 1), "Saved file ");
    EXPECT_TRUE(workbench().settings.numberDecoded);
    EXPECT_EQ(workbench().receiver.readNumber(1), "9875421");
    EXPECT_FALSE(std::filesystem::exists("c.___"));
    const std::vector<std::uint8_t> saved = fileBytes("c9875421.___");
    ASSERT_EQ(saved.size(), 13804u);
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), saved.begin() + 4));
    // The command stays pending, so the main loop records again on its next pass.
    EXPECT_EQ(currentEvent.kind, evCommand);
    EXPECT_EQ(currentEvent.command, cmRecord);
    workbench().receiver.setObserver(nullptr);
}

// However slowly the ticks come, a stop signal breaks the recording off at once; what it holds
// is no whole recording, so nothing of it is saved or decoded, and the timer and 1Ch are back.
TEST_F(RecordingTest, AStopSignalBreaksARecordingOffAndNothingOfItIsKept) {
    replay(answerSamples());
    workbench().settings.saveMode = 2;
    workbench().settings.sampleRate = 20; // 13800 samples: more than 11 minutes
    installPresentationObserver();
    connectFileNaming(workbench().receiver);
    installTickSpy();
    std::atomic<bool> done{false};
    std::thread recording([&done] {
        recordNow();
        done.store(true);
    });
    EXPECT_TRUE(waitUntil([] { return slotFilled(2); }, 5s)) << "the recording did not start";
    noteStopSignal(SIGTERM);
    const bool ended = waitUntil([&done] { return done.load(); }, 10s);
    recording.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(pendingStopSignal(), SIGTERM) << "the signal stays for the main loop";
    resetEventState();
    EXPECT_FALSE(workbench().settings.numberDecoded);
    EXPECT_FALSE(std::filesystem::exists("c.___"));
    EXPECT_EQ(machine::timerDivisor(), 0);
    EXPECT_NE(machine::getVector(machine::kVectorUserTick).ownerPid, 0); // the test's spy is back on 1Ch
    workbench().receiver.setObserver(nullptr);
}

TEST_F(RecordingTest, TestValueReplacesTheRecordingByTheSimulatedAnswer) {
    workbench().settings.sampleRate = 30000;
    workbench().settings.sampleCount = 600;
    workbench().settings.signalInterval = 0.02;
    workbench().settings.startupAuto = false;
    workbench().settings.recordTest = 1;
    replay(std::vector<std::uint8_t>(50, 0x80));
    Settings copy = workbench().settings;
    SampleArray simulated;
    Synthesizer synth(copy);
    synth.random.seed(99);
    synth.synthesizeAnswer(simulated);

    workbench().synthesizer.random.seed(99);
    recordNow();
    EXPECT_TRUE(workbench().sampleArray.bytes == simulated.bytes);
}

TEST_F(RecordingTest, WaitBlinksBlacksOutIgnoresOneWakesOnAKeyAndEscRestoresEverything) {
    workbench().settings.recordWait = 1000;
    workbench().settings.saverSeconds = 1;
    deriveRecordValues(workbench().settings.activeParameter, workbench().settings);
    workbench().settings.ticksPerSecond = 40; // a blink every 20 ms keeps the test short
    replay({0x80, 0x00});                     // the synchro bit stays low: no edge
    machine::dosSetTime(1, 2, 3, 0);
    const auto screen = screenImage();
    const DacTable palette = dacTable();

    Series series;
    ASSERT_TRUE(waitUntil(waiting, 2s));
    EXPECT_EQ(machine::timerDivisor(), pitDivisorFor(1000));

    // Colour 15 blinks between white and light grey.
    std::vector<std::uint8_t> levels;
    waitUntil(
        [&] {
            const std::uint8_t r = dacEntry(63).r;
            if (std::find(levels.begin(), levels.end(), r) == levels.end()) levels.push_back(r);
            return false;
        },
        150ms);
    std::sort(levels.begin(), levels.end());
    EXPECT_EQ(levels, (std::vector<std::uint8_t>{42, 63}));

    // After saverSeconds without a key: every entry dark, the two texts dim.
    ASSERT_TRUE(waitUntil([] { return !screenAwake.load(); }, 3s));
    EXPECT_GE(saverCounter.load(), saverLimit.load());
    EXPECT_EQ(saverLimit.load(), 1000);
    EXPECT_EQ(dacEntry(0), (DacEntry{0, 0, 0}));
    EXPECT_EQ(dacEntry(7), (DacEntry{0, 0, 0}));
    EXPECT_EQ(dacEntry(60), (DacEntry{32, 0, 0}));
    EXPECT_EQ(dacEntry(58), (DacEntry{32, 32, 32}));
    EXPECT_EQ(readText(257, 162, 16, 12), "Screen black out");
    EXPECT_EQ(readText(511, 3, 16, 10), "Program \"Kalvar\"");

    // "1" is read and ignored: still dark, the idle count not restarted.
    type(kKeyWordOne);
    ASSERT_TRUE(waitUntil(keyBufferEmpty, 1s));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(screenAwake.load());
    EXPECT_GE(saverCounter.load(), saverLimit.load());
    EXPECT_FALSE(series.done());

    // Any other key, an extended one too, wakes the screen and the wait goes on.
    type(kKeyWordF1);
    ASSERT_TRUE(waitUntil([] { return screenAwake.load(); }, 1s));
    ASSERT_TRUE(waitUntil(keyBufferEmpty, 1s));
    std::this_thread::sleep_for(10ms);
    const DacTable woken = dacTable();
    EXPECT_TRUE(std::equal(woken.begin(), woken.begin() + 63, palette.begin()));
    EXPECT_EQ(countColour(257, 162, 384, 169, 12), 0);
    EXPECT_LT(saverCounter.load(), saverLimit.load());
    EXPECT_FALSE(series.done());

    type(kKeyWordEsc);
    ASSERT_TRUE(series.finish(2s));
    EXPECT_EQ(machine::timerDivisor(), 0);
    const machine::RtcTime rtc = machine::rtcReadTime();
    const machine::DosDateTime dos = machine::dosGetDateTime();
    EXPECT_LE(std::abs(secondsOfDay(dos.hours, dos.minutes, dos.seconds) -
                       secondsOfDay(fromBcd(rtc.hoursBcd), fromBcd(rtc.minutesBcd), fromBcd(rtc.secondsBcd))),
              1);
    EXPECT_FALSE(messageBoxSaved());
    EXPECT_TRUE(screenImage() == screen) << "the screen is not as it was before the series";
    EXPECT_EQ(dacTable(), palette);
    EXPECT_TRUE(keyBufferEmpty());
}

// 101 different bytes with the synchro bit (5) clear.
std::vector<std::uint8_t> cycleWithoutSynchro() {
    std::vector<std::uint8_t> bytes;
    for (int v = 0; v < 101; ++v) bytes.push_back(static_cast<std::uint8_t>((v & 0x1F) | ((v & 0x60) << 1)));
    return bytes;
}

// Whether `recorded` is a stretch of the looped `cycle`.
bool isStretchOfLoop(const std::vector<std::uint8_t>& recorded, const std::vector<std::uint8_t>& cycle) {
    for (std::size_t start = 0; start < cycle.size(); ++start) {
        bool same = true;
        for (std::size_t i = 0; i < recorded.size() && same; ++i)
            same = recorded[i] == cycle[(start + i) % cycle.size()];
        if (same) return true;
    }
    return false;
}

TEST_F(RecordingTest, EnterRecordsAndTheWaitStartsAgainUntilEsc) {
    workbench().settings.recordWait = 1000;
    workbench().settings.sampleRate = 30000;
    workbench().settings.sampleCount = 300;
    workbench().settings.signalInterval = 0.01;
    workbench().settings.startupAuto = false;
    deriveRecordValues(workbench().settings.activeParameter, workbench().settings);
    ASSERT_EQ(workbench().settings.sampleCount, 300);
    ASSERT_EQ(workbench().settings.recordRepeat, 1);
    const std::vector<std::uint8_t> cycle = cycleWithoutSynchro();
    replay(cycle);
    installTickSpy();

    Series series;
    ASSERT_TRUE(waitUntil(waiting, 2s));
    type(kKeyWordEnter);
    // Recorded, shown, and waiting again in a new box.
    ASSERT_TRUE(waitUntil([] { return slotFilled(300) && waiting(); }, 3s));
    EXPECT_EQ(readText(20, 20, 2, 1), "F="); // the signal view's header
    EXPECT_EQ(samplingTicksAt(tickSpySeen(), 300, 40), 300);

    type(kKeyWordEsc);
    ASSERT_TRUE(series.finish(2s));
    EXPECT_EQ(workbench().sampleArray.count(), 300);
    EXPECT_EQ(workbench().sampleArray.rate(), 30000);
    EXPECT_TRUE(isStretchOfLoop(recordedSamples(), cycle));
    EXPECT_EQ(machine::timerDivisor(), 0);

    // The box is gone and the signal view shows as if drawn afresh.
    const auto afterSeries = screenImage();
    workbench().settings.pulseViewShown = false;
    drawSignalView(kViewLeft, kViewTop, kViewSamplesPerRow, kViewPulseHeight, kViewRowPitch);
    EXPECT_TRUE(screenImage() == afterSeries);
}

// The window's close button or a stop signal during the wait ends the series as Esc does (the
// timer and 1Ch given back) and stays pending, for the main loop to ask or to end the program.
TEST_F(RecordingTest, TheWindowsCloseButtonOrAStopSignalEndsTheWaitAndStaysForTheMainLoop) {
    struct Case {
        const char* what;
        void (*ask)();
        bool (*take)();
    };
    const Case cases[] = {
        {"close button", [] { machine::requestWindowClose(); }, [] { return machine::takeWindowCloseRequest(); }},
        {"SIGTERM", [] { noteStopSignal(SIGTERM); },
         [] {
             const bool noted = pendingStopSignal() == SIGTERM;
             resetEventState();
             return noted;
         }},
    };
    workbench().settings.recordWait = 1000;
    deriveRecordValues(workbench().settings.activeParameter, workbench().settings);
    replay(cycleWithoutSynchro());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installTickSpy();
        {
            Series series;
            ASSERT_TRUE(waitUntil(waiting, 2s));
            EXPECT_NE(machine::timerDivisor(), 0);
            c.ask();
            ASSERT_TRUE(series.finish(2s));
        }
        EXPECT_TRUE(c.take());
        EXPECT_EQ(machine::timerDivisor(), 0);
        EXPECT_NE(machine::getVector(machine::kVectorUserTick).ownerPid, 0); // the test's spy is back on 1Ch
    }
}

TEST_F(RecordingTest, SynchroEdgeEndsTheWaitAndRecordsAfterTheDelay) {
    workbench().settings.recordWait = 1000;
    workbench().settings.recordDelay = 0.01;
    workbench().settings.recordDelayCount = 2000;
    workbench().settings.sampleRate = 30000;
    workbench().settings.sampleCount = 200;
    workbench().settings.signalInterval = 200.0 / 30000.0;
    workbench().settings.startupAuto = false;
    workbench().settings.syncMode = 1; // "Single": one recording, then the series ends
    deriveSyncMode(workbench().settings);
    deriveRecordValues(workbench().settings.activeParameter, workbench().settings);
    ASSERT_EQ(workbench().settings.delayTicks, 20);
    ASSERT_EQ(workbench().settings.sampleCount, 200);
    // The synchro bit low for 20 bytes, then high for good: the edge is byte 20.
    std::vector<std::uint8_t> port(20, 0x00);
    for (int i = 0; i < 300; ++i) port.push_back(static_cast<std::uint8_t>(0x20 | (i & 0x1F) | ((i & 1) << 7)));
    replay(port);
    machine::resetSpeakerLog();
    installTickSpy();

    // The series runs here, as in the program (the tone's audio belongs to this thread); a
    // watchdog ends it with Esc should the edge not end the wait.
    std::atomic<bool> finished{false}, escTyped{false};
    std::thread watchdog([&] {
        if (waitUntil([&] { return finished.load(); }, 5s)) return;
        escTyped.store(true);
        type(kKeyWordEsc);
    });
    recordOnSync();
    finished.store(true);
    watchdog.join();
    ASSERT_FALSE(escTyped.load()) << "the synchro edge did not end the wait";
    // The wait read one byte a tick up to the edge; the delay read none; the recording starts
    // with the byte after the edge.
    const std::vector<std::uint8_t> expected(port.begin() + 21, port.begin() + 221);
    EXPECT_TRUE(recordedSamples() == expected);
    const TickSpy spy = tickSpySeen();
    EXPECT_GE(std::count(spy.divisors.begin(), spy.divisors.end(), pitDivisorFor(2000)), 20);
    ASSERT_GE(machine::speakerLog().count, 1);
    EXPECT_EQ(machine::speakerLog().notes[0].frequencyHz, 1000u);
    EXPECT_EQ(machine::timerDivisor(), 0);
    EXPECT_EQ(dacEntry(63), (DacEntry{63, 63, 63}));
}

} // namespace
} // namespace kalvar::test
