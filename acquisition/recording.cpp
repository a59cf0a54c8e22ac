#include "acquisition/recording.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "acquisition/screen_saver.h"
#include "base/settings.h"
#include "machine/keyboard.h"
#include "machine/ports.h"
#include "machine/shared.h"
#include "machine/speaker.h"
#include "platform/events.h"
#include "platform/graphics.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "presentation/signal_view.h"
#include "processing/runs.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"
#include "storage/signal_files.h"
#include "acquisition/new_signal.h"
#include "workbench/workbench.h"

namespace kalvar {

std::atomic<std::uint16_t> samplePos{kSamplingDisarmed};
std::atomic<std::uint16_t> sampleLimit{0};
std::atomic<std::uint32_t> delayCounter{0};
std::atomic<bool> waitOver{true};
std::atomic<bool> syncMatched{true};

namespace {

using namespace std::chrono_literals;

constexpr int kBlinkEntry = 63;

constexpr std::uint8_t kKeyOne = '1';
constexpr std::uint32_t kDelayToneHz = 1000;
// Without a tick for this long the ticks have stopped (the slowest rate ticks every 55 ms).
constexpr auto kTickStall = 2s;
constexpr auto kPollPause = 1ms;
constexpr int kKeyPollMs = 2;

SavedArea boxImage;
std::int32_t timerRate = 0; // what the recording last set; 0 = the standard rate
int pendingScanCode = -1;   // the second character of an extended key, not yet read

std::uint16_t portAddress() { return static_cast<std::uint16_t>(workbench().settings.portAddress); }

void whiteColour15() { gfxSetRgbPalette(kBlinkEntry, 63, 63, 63); }

// --- the keyboard as the wait reads it: one character at a time --------------------------
bool keyWaiting() { return pendingScanCode >= 0 || machine::biosKeyAvailable(); }

// An extended key reads as 0, then its scan code as the next character.
std::uint8_t readKeyCharacter() {
    if (pendingScanCode >= 0) {
        const auto scan = static_cast<std::uint8_t>(pendingScanCode);
        pendingScanCode = -1;
        return scan;
    }
    const std::uint16_t word = machine::biosReadKey();
    const auto character = static_cast<std::uint8_t>(word & 0xFF);
    if (character == 0) pendingScanCode = word >> 8;
    return character;
}

// --- waiting for the tick routine ------------------------------------------------------------
// Sleeps in short pauses until done() holds. False when progress() stood still for kTickStall,
// or when a stop signal came (SIGINT, SIGTERM, SIGHUP): the program is to end, however slowly
// the ticks come.
template <typename Done, typename Progress>
bool waitForTicks(Done done, Progress progress) {
    auto seen = progress();
    auto lastChange = std::chrono::steady_clock::now();
    while (!done()) {
        if (pendingStopSignal() != 0) return false;
        std::this_thread::sleep_for(kPollPause);
        const auto now = std::chrono::steady_clock::now();
        const auto value = progress();
        if (value != seen) {
            seen = value;
            lastChange = now;
        } else if (now - lastChange > kTickStall) {
            return false;
        }
    }
    return true;
}

void disarmSampling() {
    machine::InterruptGuard noTicks;
    samplePos.store(kSamplingDisarmed);
}

void noDelay() { delayCounter.store(static_cast<std::uint32_t>(std::max(workbench().settings.delayTicks, 0)) + 1u); }

// recordWait x saverSeconds ticks, kept within 32 bits.
std::int32_t saverTicks() {
    const std::int64_t product =
        static_cast<std::int64_t>(workbench().settings.recordWait) * workbench().settings.saverSeconds;
    return static_cast<std::int32_t>(std::min<std::int64_t>(product, std::numeric_limits<std::int32_t>::max()));
}

// A recording is a new signal: it has not been saved, loaded, shown or processed yet.
void takeNewSignal() {
    workbench().settings.pulseViewShown = false;
    workbench().settings.signalLoaded = false;
    workbench().settings.signalSaved = false;
    workbench().settings.processingDone = false;
    workbench().settings.numberDecoded = false;
}

// The wait's read of the synchro bit: a change from not matching syncExpected to matching it
// ends the wait.
void synchroTick() {
    const bool matches =
        (machine::inb(portAddress()) & workbench().settings.syncBitMask) == workbench().settings.syncExpected;
    if (matches && !syncMatched.load(std::memory_order_relaxed)) waitOver.store(true);
    syncMatched.store(matches, std::memory_order_relaxed);
}

// An input that places the line itself (a sound card's comparator) puts it at the active
// bit, where the processing looks for it: set before the wait and before every sampling run.
void placeLineAtActiveBit() { portSetComparatorBit(workbench().settings.activeBit); }

// Sampling disarmed, no delay pending, the wait over; then recordTick on the tick and timer
// channel 0 in square-wave mode, as both recording commands begin.
void hookRecordTick() {
    placeLineAtActiveBit();
    {
        machine::InterruptGuard noTicks;
        waitOver.store(true);
        samplePos.store(kSamplingDisarmed);
        noDelay();
    }
    hookTick(recordTick);
    pitSetMode(0, 3, 3);
}

} // namespace

// --- the tick routine ----------------------------------------------------------------------

void recordTick() {
    chainSavedTick();
    std::uint16_t pos = samplePos.load(std::memory_order_relaxed);
    if (pos < sampleLimit.load(std::memory_order_relaxed)) {
        ++pos;
        workbench().sampleArray.sample(pos) = machine::inb(portAddress());
        samplePos.store(pos, std::memory_order_release);
        return;
    }
    const std::uint32_t counted = delayCounter.load(std::memory_order_relaxed);
    if (static_cast<std::int64_t>(counted) <= workbench().settings.delayTicks) {
        delayCounter.store(counted + 1, std::memory_order_relaxed);
        return;
    }
    if (!waitOver.load(std::memory_order_relaxed)) {
        saverBlinkTick();
        synchroTick();
    }
}

// --- the message box -------------------------------------------------------------------------

void messageBox(const std::string& line1, const std::string& line2, const std::string& line3, Colour colour) {
    if (boxImage.empty()) saveArea(kBoxLeft, kBoxTop, kBoxShadowRight, kBoxShadowBottom, boxImage);
    fillArea(kBoxLeft + 7, kBoxTop + 7, kBoxShadowRight, kBoxShadowBottom, kSolid, Colour::Black);
    fillArea(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, kSolid, colour);
    gfxSetColour(Colour::Black);
    gfxRectangle(kBoxLeft + 2, kBoxTop + 2, kBoxRight - 2, kBoxBottom - 2);

    const Colour lowerColour = colour == Colour::Red ? Colour::LightGrey : Colour::Black;
    gfxSetTextJustify(kJustifyCentre, kJustifyMiddle);
    gfxSetColour(Colour::White);
    gfxOutTextXY(319, 123, line1);
    gfxSetColour(lowerColour);
    gfxOutTextXY(319, 155, line3);
    gfxSetColour(line1.empty() && line3.empty() ? Colour::White : lowerColour);
    gfxOutTextXY(319, 139, line2);
    gfxSetTextJustify(kJustifyLeft, kJustifyTop);
}

void removeMessageBox() {
    if (boxImage.empty()) return;
    restoreArea(kBoxLeft, kBoxTop, boxImage, kPutCopy);
}

bool messageBoxSaved() { return !boxImage.empty(); }

// --- the timer -------------------------------------------------------------------------------

std::int32_t recordTimerRate() { return timerRate; }

void setRecordTimerRate(std::int32_t frequencyHz) {
    pitSetFrequency(frequencyHz);
    timerRate = frequencyHz;
}

// --- recording -------------------------------------------------------------------------------

// False when a stop signal broke the recording off: what it holds is no whole recording.
bool recordSamples() {
    const std::int32_t previousRate = timerRate;
    const std::uint16_t last = usableSampleCount(workbench().settings.sampleCount);
    placeLineAtActiveBit();
    setRecordTimerRate(workbench().settings.sampleRate);
    {
        machine::InterruptGuard noTicks;
        sampleLimit.store(last);
        samplePos.store(0, std::memory_order_release);
    }
    waitForTicks([last] { return samplePos.load(std::memory_order_acquire) >= last; },
                 [] { return samplePos.load(std::memory_order_relaxed); });
    disarmSampling();
    setRecordTimerRate(previousRate);
    return pendingStopSignal() == 0;
}

void recordPhase() {
    hideMouse();
    whiteColour15();
    messageBox("", "Record", "", Colour::LightGrey);
    workbench().sampleArray.clear();
    workbench().sampleArray.setCount(usableSampleCount(workbench().settings.sampleCount));
    workbench().sampleArray.setRate(workbench().settings.sampleRate);
    const bool whole = recordSamples();
    removeMessageBox();
    showMouse();
    // Broken off by a stop signal: nothing is saved, shown or decoded; the program ends.
    if (!whole) return;

    hideMouse();
    takeNewSignal();
    // Only a test without hardware replaces the recording by a simulated answer.
    if (workbench().settings.recordTest != 0) workbench().synthesizer.synthesizeAnswer(workbench().sampleArray);
    takeUpNewSignal();
    showMouse();
}

void recordNow() {
    const Event pending = currentEvent;
    hookRecordTick();
    recordPhase();
    unhookTick();
    // The BIOS time of day counted the fast ticks of the sampling.
    restoreDosClock();
    currentEvent = pending;
}

void beginRecordSeries() {
    hideMouse();
    blinkBright.store(63);
    blinkDim.store(42);
    hookRecordTick();
}

WaitOutcome waitForSynchro() {
    messageBox("Wait for synchro", "Esc   - Cancel", "Enter - Record", Colour::LightGrey);
    {
        machine::InterruptGuard noTicks;
        samplePos.store(kSamplingDisarmed);
        noDelay();
        blinkCounter.store(static_cast<std::uint16_t>(workbench().settings.ticksPerSecond - 1));
        saverCounter.store(1);
        saverLimit.store(saverTicks());
        screenAwake.store(true);
        syncMatched.store(true); // a level already present when the wait starts is no edge
    }
    setRecordTimerRate(workbench().settings.recordWait);
    waitOver.store(false);

    for (;;) {
        if (saverCounter.load() >= saverLimit.load()) blackOut();
        // The window's close button or a stop signal: as Esc; the main loop then asks whether to
        // quit, or ends the program.
        if (windowClosePending() || pendingStopSignal() != 0) {
            wakeScreen();
            return WaitOutcome::Cancel;
        }
        if (keyWaiting()) {
            const std::uint8_t k = readKeyCharacter();
            if (k != kKeyOne) wakeScreen();
            if (k == kKeyEsc) return WaitOutcome::Cancel;
            if (k == kKeyEnter) {
                waitOver.store(true);
                return WaitOutcome::Record;
            }
            continue;
        }
        if (waitOver.load()) { // the synchro edge
            wakeScreen();      // the recording is shown on the normal palette
            delayStep();
            return WaitOutcome::Record;
        }
        machine::waitForInput(kKeyPollMs);
    }
}

void delayStep() {
    if (!(workbench().settings.recordDelay > 0.0)) return;
    whiteColour15();
    wakeScreen();
    messageBox("", "Delay", "", Colour::LightGrey);
    const bool tone = workbench().settings.soundOn;
    if (tone) machine::speakerOn(kDelayToneHz);
    {
        machine::InterruptGuard noTicks;
        samplePos.store(kSamplingDisarmed);
        delayCounter.store(1);
    }
    setRecordTimerRate(workbench().settings.recordDelayCount);
    const std::int64_t ticks = workbench().settings.delayTicks;
    if (!waitForTicks([ticks] { return static_cast<std::int64_t>(delayCounter.load()) > ticks; },
                      [] { return delayCounter.load(); })) {
        machine::InterruptGuard noTicks;
        noDelay();
    }
    if (tone) machine::speakerOff();
}

void endRecordSeries() {
    unhookTick();
    setRecordTimerRate(0);
    restoreDosClock();
    removeMessageBox();
    whiteColour15();
    gfxSetTextJustify(kJustifyLeft, kJustifyTop);
    kbdBuffer(1);
    pendingScanCode = -1;
    showMouse();
}

void recordOnSync() {
    beginRecordSeries();
    while (waitForSynchro() == WaitOutcome::Record) {
        recordPhase();
        if (workbench().settings.recordRepeat == 0) break;
    }
    endRecordSeries();
}

void resetRecordingState() {
    samplePos.store(kSamplingDisarmed);
    sampleLimit.store(0);
    delayCounter.store(0);
    waitOver.store(true);
    syncMatched.store(true);
    boxImage = SavedArea{};
    timerRate = 0;
    pendingScanCode = -1;
    resetScreenSaverState();
}

} // namespace kalvar
