// What a processing run shows while it works.
//
// The processing code (estimation, construction, serial runs, single analysis) draws nothing
// itself: at every point where a run shows something or waits for the keyboard it calls one
// method of the current observer, with exactly the arguments of the drawing routine. The
// presentation layer implements the observer with the real panels; the headless front end keeps
// the default one, which draws nothing and whose key wait returns at once.
//
// The drawing routines read the run's state from the receiver that calls them (oscillatorValues,
// currentDecision, the construction arrays, windowNumber) and from the settings at the moment
// of the call; every receiver has its own observer (Receiver::setObserver).
#pragma once

#include <cstdint>

namespace kalvar {

class ProcessingObserver {
public:
    virtual ~ProcessingObserver() = default;

    // The signal view of the sample array, with (left, top, samplesPerRow, pulseHeight,
    // rowPitch); a run calls it with (20, 40, 600, 6, 13). The view itself checks
    // pulseViewShown, takes over the header (takeSignalHeader) and sets the view flags.
    virtual void drawSignalView(std::int16_t /*left*/, std::int16_t /*top*/, std::int16_t /*samplesPerRow*/,
                                std::int16_t /*pulseHeight*/, std::int16_t /*rowPitch*/) {}

    // Mark of the window being processed; start is the byte offset of its first sample in the
    // sample array (4 = first sample).
    virtual void markWindow(std::uint32_t /*start*/) {}

    // Progress panel after every window of a serial run, at (2, 32).
    virtual void drawProgressPanel(std::int16_t /*x*/, std::int16_t /*y*/) {}

    // Processing panel of the single analysis, at (487, 19).
    virtual void drawProcessingPanel(std::int16_t /*x*/, std::int16_t /*y*/) {}

    // Frequency diagram of the oscillator values of one estimate.
    virtual void drawFrequencyDiagram(std::int16_t /*x*/, std::int16_t /*yBase*/, std::uint8_t /*pitch*/,
                                      std::uint8_t /*halfWidth*/, std::int16_t /*height*/,
                                      std::uint8_t /*algorithm*/) {}

    // Header panel of a construction ("Algorithm n    Synchro s") at (x, y).
    virtual void drawHeaderPanel(std::int16_t /*x*/, std::int16_t /*y*/, std::uint8_t /*algorithm*/) {}

    // Number and Category of one algorithm at (x, y).
    virtual void drawNumberPanel(std::int16_t /*x*/, std::int16_t /*y*/, std::uint8_t /*algorithm*/) {}

    // Run list of one algorithm at (x, y).
    virtual void drawRunListPanel(std::int16_t /*x*/, std::int16_t /*y*/, std::uint8_t /*algorithm*/) {}

    // Step mode: waits for one key and returns its key code (Esc 27 leaves step mode).
    // The default returns 0 at once, which only advances to the next window.
    virtual std::uint8_t waitForKey() { return 0; }
};

// The observer of a receiver that has none installed: shows nothing, and its key wait returns at
// once.
ProcessingObserver& silentObserver();

} // namespace kalvar
