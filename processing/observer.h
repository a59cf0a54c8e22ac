// What a processing run tells while it works.
//
// The processing code (estimation, construction, serial runs, single analysis) draws nothing
// itself: at every point where a run has something to show or waits for the keyboard it calls
// one method of the current observer, naming what happened. The presentation layer implements
// the observer and decides what is drawn where (presentation/panel_layout.h); the headless front
// end keeps the default one, which draws nothing and whose key wait returns at once.
//
// Every call passes the receiver, whose state the observer may read at that moment
// (oscillatorValues, currentDecision, the construction arrays, windowNumber, its settings);
// every receiver has its own observer (Receiver::setObserver).
#pragma once

#include <cstdint>

namespace kalvar {

class Receiver;

class ProcessingObserver {
public:
    virtual ~ProcessingObserver() = default;

    // A serial run begins over the receiver's sample array.
    virtual void runStarted(const Receiver& /*rx*/) {}
    // The window whose first sample lies at byte offset start (4 = first sample) is next.
    virtual void windowStarted(const Receiver& /*rx*/, std::uint32_t /*start*/) {}
    // A receiver has estimated the window: its oscillator values are in rx.oscillatorValues.
    virtual void windowEstimated(const Receiver& /*rx*/, int /*algorithm*/) {}
    // Every receiver switched on has estimated the window.
    virtual void windowFinished(const Receiver& /*rx*/) {}
    // A receiver's construction has its result row.
    virtual void constructed(const Receiver& /*rx*/, int /*algorithm*/) {}
    // A receiver has analysed the single combination's trace: its tone values are in
    // rx.oscillatorValues.
    virtual void singleEstimated(const Receiver& /*rx*/, int /*algorithm*/) {}
    // The single analysis is done.
    virtual void singleAnalysed(const Receiver& /*rx*/) {}

    // Step mode: waits for one key and returns its key code (Esc 27 leaves step mode).
    // The default returns 0 at once, which only advances to the next window.
    virtual std::uint8_t waitForKey() { return 0; }
};

// The observer of a receiver that has none installed: shows nothing, and its key wait returns at
// once.
ProcessingObserver& silentObserver();

} // namespace kalvar
