// What the correlating receivers share (internal to the processing library): a window as bit
// rows, the sums of +1/-1 levels over it, the rounding of the result forms, the per-sample
// evaluation loop, and the decision rules of the per-tone receivers.
//
// A correlating receiver correlates every oscillator of a window with an in-phase and a
// quadrature reference (and, for the half sums, two more) and takes a magnitude of the sums by
// the result form (estimateResultForm 1: the root of the sum of squares, 2: the larger absolute
// sum). Its fast form works on precomputed references (estimation_plan.h); its per-sample form
// runs referenceCorrelation below.
#pragma once

#include <cstdint>
#include <vector>

#include "processing/estimation.h"
#include "processing/estimation_detail.h"
#include "processing/estimation_plan.h"
#include "processing/receiver_workspace.h"
#include "processing/single_analysis.h"
#include "processing/window_estimator.h"
#include "signal/sample_array.h"

namespace kalvar::estimation_detail {

// Stores a magnitude; the array holds 16 bits, so a larger value keeps its low 16 bits.
inline void storeValue(OscillatorValues& values, int oscillator, long long value) {
    if (oscillator >= 1 && oscillator <= 12)
        values[static_cast<std::size_t>(oscillator)] = static_cast<std::uint16_t>(value);
}

// The window's used samples (every estimateSamples-th, up to the end of the signal) as bit rows,
// with a sample at 0 as zeroLevel (-1 or 0).
void readWindow(const WindowInput& in, int zeroLevel, unsigned words, WindowBits& w);

// Sum of x * level over the window for a +1/-1 level row (bit set: +1).
long long levelSum(const WindowBits& w, const std::vector<std::uint64_t>& level);

// The level of used sample r (0 when unused).
int sampleLevel(const WindowBits& w, unsigned r);

// Rounds v when every value within err of it rounds the same way.
bool settledRound(double v, double err, long long& out);

// The result form on integer sums, exactly.
long long integerResult(long long a, long long b, long long c, long long d, int form);

// The per-sample evaluation of one oscillator, as the algorithm is written: for r = 1..n the
// kernel's step(r, theta) (every sample, used or not), then for the used samples inside the
// signal add(r, x, theta, phi, sums) with x the sample's level (1, or zeroLevel at 0), theta
// the sine and cosine of the reference angle and phi those of the envelope angle (the half
// sums; theta's otherwise). The sums a, b, c, d give the magnitude by the result form; a form
// without a rule leaves the previous correlation. The value goes to oscillator's place.
struct ReferenceSums {
    long double a = 0.0L, b = 0.0L, c = 0.0L, d = 0.0L;
};

template <class Kernel>
void referenceCorrelation(const WindowInput& in, int oscillator, ReferenceKind kind, long double zeroLevel,
                          Kernel& kernel, WindowValues out) {
    const Settings& s = in.settings;
    using SineCosine = AngleMemo::Value;
    AngleMemo& memo = in.work.angles;
    const ReferenceCounts counts = referenceCounts(oscillator, kind, s);
    const unsigned n = s.windowLength;
    ReferenceSums sums;
    kernel.begin(n, counts);
    const unsigned stride = sampleStride(s);
    const std::uint32_t last = lastSampleOffset(s);
    const std::uint16_t mask = s.activeBitMask;

    memo.prepare();
    const std::vector<SineCosine>& thetas = memo.values(n, counts.F);
    const std::vector<SineCosine>& phis = memo.values(n, kind == ReferenceKind::HalfSum ? counts.G : counts.F);

    for (unsigned r = 1; r <= n; ++r) {
        const std::uint64_t i = static_cast<std::uint64_t>(in.start) + r - 1;
        const SineCosine& theta = thetas[r - 1];
        kernel.step(theta);
        if ((r - 1) % stride != 0) continue;
        if (i > last) break;
        const long double x = sampleIsOne(in.array.bytes[i], mask) ? 1.0L : zeroLevel;
        kernel.add(x, theta, phis[r - 1], sums);
    }

    long long value = 0;
    if (resultOfSums(sums.a, sums.b, sums.c, sums.d, s.estimateResultForm, value)) out.lastCorrelation = value;
    // The array holds 16 bits, so a larger value keeps its low 16 bits.
    if (oscillator >= 1 && oscillator <= 12)
        out.values[static_cast<std::size_t>(oscillator)] = static_cast<std::uint16_t>(out.lastCorrelation);
}

// The decision of a per-tone receiver: the two strongest tones' combination, undecided when
// the second ties the third.
std::uint8_t tonePairDecision(const OscillatorValues& values);
// A per-tone decision carries when the weaker of its two tones reaches gate * usedSamples, or
// when the stronger reaches 1.5 times that and the weaker two thirds of it. Through the
// comparator a pair at 6 dB of twist, the most an answer may have, keeps its weaker tone at
// about 0.45 of what it has in an equal pair, while the stronger gains about 1.5 times; noise
// alone seldom lifts its strongest tone that far.
bool tonePairCarries(const OscillatorValues& values, double usedSamples, double gate);

// Oscillators first..last through a plan of +1/-1 level rows (PlanBuilder `build`), a sample at 0
// as zeroLevel: the sums A and D of rows 0 and 1, and with fourRows B and C of rows 2 and 3, as
// exact integers by the result form.
void levelRowsRange(const WindowInput& in, ReferenceKind kind, PlanBuilder build, int zeroLevel, bool fourRows,
                    int first, int last, WindowValues out);

// A correlating receiver: its fast form over a range of oscillators, its per-sample form
// oscillator by oscillator.
class CorrelatingEstimator : public WindowEstimator {
public:
    void estimate(const WindowInput& in, int count, WindowValues out) override { range(in, 1, count, out); }
    void estimateOne(const WindowInput& in, int oscillator, WindowValues out) override {
        range(in, oscillator, oscillator, out);
    }
    void estimateReference(const WindowInput& in, int count, WindowValues out) override {
        for (int osc = 1; osc <= count; ++osc) estimateOneReference(in, osc, out);
    }

protected:
    // Oscillators first..last of the window, fast form.
    virtual void range(const WindowInput& in, int first, int last, WindowValues out) = 0;
};

// A correlating receiver per tone: the two strongest tones decide, and it reads the single
// combination's trace with the same kind of references.
class ToneEstimator : public CorrelatingEstimator {
public:
    explicit ToneEstimator(TraceReference trace) : trace_(trace) {}
    std::uint8_t decide(const OscillatorValues& values) const override { return tonePairDecision(values); }
    bool carries(const OscillatorValues& values, double usedSamples, double gate) const override {
        return tonePairCarries(values, usedSamples, gate);
    }
    bool readsTrace() const override { return true; }
    std::optional<std::uint16_t> traceMagnitude(const PulseTrace& trace, long double toneHz, long double duration,
                                                unsigned stride) const override {
        return traceToneMagnitude(trace, toneHz, duration, stride, trace_);
    }

private:
    TraceReference trace_;
};

} // namespace kalvar::estimation_detail
