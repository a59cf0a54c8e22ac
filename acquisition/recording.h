// Recording from the parallel port: the status register at portAddress is read once per timer
// tick into the sample array, one byte per sample, at sampleRate ticks per second.
//
// recordTick is hooked onto the user tick (1Ch) for the length of a recording command. It
// calls the routine it replaced first, then does exactly one of: store one port byte in the
// next sample slot (while sampling is armed), count one tick of the delay step, or (while the
// series waits for the operator) the saver and blink tick and one read of the synchro bit.
// The main line arms sampling and then only waits: while armed, the tick routine is the only
// writer of the sample slots.
//
// Two commands use it. recordNow records one signal at once. recordOnSync runs a series: a
// message box "Wait for synchro" waits for Enter (record now), Esc (end the series) or an edge
// of the synchro bit on the port (record after the delay step); after each recording the wait
// starts again while recordRepeat is set. The wait hosts the screen saver and the blinking
// prompt (screen_saver.h). Each recording phase samples, then shows, saves, processes and
// renames the new signal like a simulated answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/colour.h"

namespace kalvar {

// --- state shared with the tick routine ----------------------------------------------------
// The slot last filled (1-based). Sampling is armed while it lies before sampleLimit, the last
// slot of this recording; kSamplingDisarmed lies past every slot.
inline constexpr std::uint16_t kSamplingDisarmed = 0xFFFF;
extern std::atomic<std::uint16_t> samplePos;
extern std::atomic<std::uint16_t> sampleLimit;
// Ticks counted by the delay step; it counts while it is at most delayTicks. 32 bits wide, so
// every delayTicks the settings can hold is reached.
extern std::atomic<std::uint32_t> delayCounter;
// False while the series waits for the operator (saver, blink and synchro run only then).
extern std::atomic<bool> waitOver;
// Whether the synchro bit matched syncExpected at the previous tick of the wait; a change from
// not matching to matching is the synchro edge that ends the wait.
extern std::atomic<bool> syncMatched;

// --- the tick routine ------------------------------------------------------------------------
void recordTick();

// --- the message box -------------------------------------------------------------------------
// The box (219,104)-(419,174) with its shadow to (426,181). The image under both is saved the
// first time the box is drawn and put back by removeMessageBox.
inline constexpr std::int16_t kBoxLeft = 219, kBoxTop = 104, kBoxRight = 419, kBoxBottom = 174;
inline constexpr std::int16_t kBoxShadowRight = 426, kBoxShadowBottom = 181;
void messageBox(const std::string& line1, const std::string& line2, const std::string& line3, Colour colour);
void removeMessageBox();
bool messageBoxSaved();

// --- commands ----------------------------------------------------------------------------------
// cmRecord: one recording phase with the tick routine hooked. The command event in
// currentEvent is left as it was on entry (the signal view of the phase clears it), so the
// main loop records again on every pass until a key or a click takes its place.
void recordNow();

// cmRecordOnSync: beginRecordSeries, then recordPhase for every wait that ends in "record"
// (only the first when recordRepeat is 0), then endRecordSeries.
void recordOnSync();

enum class WaitOutcome { Record, Cancel };

// Hides the cursor, hooks the tick routine and sets timer channel 0 to low/high byte access,
// mode 3 (square wave).
void beginRecordSeries();
// The box "Wait for synchro" with the saver armed and the timer at recordWait Hz, until Enter
// (Record), Esc (Cancel) or a synchro edge (the delay step, then Record).
WaitOutcome waitForSynchro();
// The delay after a synchro edge: a "Delay" box and a 1000 Hz tone (when soundOn) for
// delayTicks ticks at recordDelayCount Hz. Nothing when recordDelay is 0.
void delayStep();
// One recording: the box "Record", the array cleared with its header written, the samples
// (recordSamples), then the signal taken over like a new one: the answer build (only when the
// dialog's test value recordTest is not 0), automatic save, signal view, processing run,
// automatic rename.
void recordPhase();
// Unhooks the tick routine, gives the timer its standard rate back, sets the DOS clock from
// the real-time clock, removes the box, white colour 15, empties the keyboard buffer and shows
// the cursor.
void endRecordSeries();

// The sampling step of a recording phase: the timer at sampleRate Hz, sampling armed at the
// first slot, a wait (sleeping, not spinning) until the tick routine has filled the last slot
// (usableSampleCount of sampleCount), then the timer back at the rate it had. The tick routine
// must be hooked and channel 0 set to mode 3 (recordNow and beginRecordSeries do both). Should
// the ticks stop for two seconds, sampling is disarmed and the slots not reached stay 0. A stop
// signal (SIGINT, SIGTERM, SIGHUP) breaks it off at once: false then, else true.
bool recordSamples();

// The rate the recording last gave the timer (0 = the standard rate) and the call that sets it.
std::int32_t recordTimerRate();
void setRecordTimerRate(std::int32_t frequencyHz);

// Back to the start values: nothing armed, no delay, no wait, no saved box (tests).
void resetRecordingState();

} // namespace kalvar
