// The interface of one receiver: what it makes of one window of the one-bit line.
//
// A receiver's estimator gives every oscillator of the window a value (oscillatorValues), and
// its rules decide from those values which combination the window carries and whether the
// decision stands out enough for a stream. Each Receiver owns one estimator per receiver
// (made by the row's `make`, receivers.h), so an estimator may keep state between windows
// (references, scratch rows, what earlier windows showed); the rules read nothing but the
// values, and one shared instance serves every thread (receiverRules).
//
// Every estimator has two forms of the same values: the fast one, and the one evaluated per
// sample exactly as the algorithm is written (the yardstick of the fast form). Both give the
// same integers.
#pragma once

#include <cstdint>
#include <optional>

#include "base/settings.h"
#include "processing/estimation.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"

namespace kalvar {

namespace estimation_detail {
struct Workspace;
}

// One window as an estimator reads it.
struct WindowInput {
    const Settings& settings;
    const SampleArray& array;
    std::uint32_t start;                // byte offset of the window's first sample
    estimation_detail::Workspace& work; // the receiver's shared scratch (plans, angles, counts)
};

// Where an estimator leaves its values: the magnitudes (element 0 is set by the caller) and the
// value of the last oscillator it estimated.
struct WindowValues {
    OscillatorValues& values;
    long long& lastCorrelation;
};

class WindowEstimator {
public:
    virtual ~WindowEstimator() = default;

    // Oscillators 1..count of the window (count >= 1; the others are 0 already).
    virtual void estimate(const WindowInput& in, int count, WindowValues out) = 0;
    // Only oscillator 1..count of the window.
    virtual void estimateOne(const WindowInput& in, int oscillator, WindowValues out) = 0;
    // The same two, per sample as written.
    virtual void estimateReference(const WindowInput& in, int count, WindowValues out) = 0;
    virtual void estimateOneReference(const WindowInput& in, int oscillator, WindowValues out) = 0;

    // The combination the values decide: 0 undecided, else 1..12.
    virtual std::uint8_t decide(const OscillatorValues& values) const = 0;
    // Whether a decided window stands out of the noise enough to carry in a stream: its
    // strength reaches `gate` of what a clean combination gives over `usedSamples` samples.
    virtual bool carries(const OscillatorValues& values, double usedSamples, double gate) const = 0;

    // Whether the receiver analyses the single combination's 621-point pulse trace, and the
    // magnitude of one tone over it (nothing for the others).
    virtual bool readsTrace() const { return false; }
    virtual std::optional<std::uint16_t> traceMagnitude(const PulseTrace& /*trace*/, long double /*toneHz*/,
                                                        long double /*duration*/, unsigned /*stride*/) const {
        return std::nullopt;
    }

    // The window just estimated is final: what it tells of the line may weigh the next ones.
    virtual void windowDone() {}
    // A new run: nothing of earlier windows counts.
    virtual void forget() {}
};

} // namespace kalvar
