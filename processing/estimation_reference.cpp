// The estimation evaluated per sample exactly as the algorithm is written: the reference angle,
// its sine and cosine and the square-wave levels for every sample, the sums taken sample by
// sample in extended precision. The fast form in estimation.cpp must give the same oscillator
// values.
//
// Sine and cosine are pure functions of the angle; the extended-precision library routines are
// slow, so their values are remembered per (window length, period count) in the receiver's
// workspace, which changes no value.
#include <vector>

#include "processing/estimation_detail.h"
#include "processing/receiver.h"
#include "processing/receiver_workspace.h"

namespace kalvar {

using namespace estimation_detail;

void Receiver::correlateReference(std::uint32_t start, int oscillator, int algorithm, const SampleArray& array) {
    if (algorithm == 4) {
        // The sign fit has one form; it values every combination, and the one asked for is kept.
        const OscillatorValues before = oscillatorValues;
        fitSigns(start, array);
        const bool known = oscillator >= 1 && oscillator <= 12;
        const std::uint16_t value = known ? oscillatorValues[static_cast<std::size_t>(oscillator)] : 0;
        const std::uint16_t count = oscillatorValues[0];
        oscillatorValues = before;
        oscillatorValues[0] = count;
        if (known) oscillatorValues[static_cast<std::size_t>(oscillator)] = value;
        lastCorrelation = value;
        return;
    }
    const Settings& s = settings();
    using SineCosine = AngleMemo::Value;
    AngleMemo& memo = workspace_->angles;
    const ReferenceCounts counts = referenceCounts(oscillator, algorithm, s);
    const unsigned n = s.windowLength;
    long double a = 0.0L, b = 0.0L, c = 0.0L, d = 0.0L;

    RegularSquareWaves waves(n, counts.F);
    const bool regular = (s.estimateDiscretization & kDiscretizationRegular) != 0;
    const bool real = (s.estimateDiscretization & kDiscretizationReal) != 0;

    const unsigned stride = sampleStride(s);
    const std::uint32_t last = lastSampleOffset(s);
    const std::uint16_t mask = s.activeBitMask;
    const long double zeroLevel = (algorithm == 3 || s.zeroSampleIsMinusOne) ? -1.0L : 0.0L;

    memo.prepare();
    const std::vector<SineCosine>& thetas = memo.values(n, counts.F);
    const std::vector<SineCosine>& phis = memo.values(n, algorithm == 3 ? counts.G : counts.F);

    for (unsigned r = 1; r <= n; ++r) {
        const std::uint64_t i = static_cast<std::uint64_t>(start) + r - 1;
        const SineCosine& theta = thetas[r - 1]; // sin and cos of the angle θ(r)
        if (algorithm == 2) {
            if (regular) waves.step();
            if (real) {
                waves.levelSin = sgn(theta.sine);
                waves.levelCos = sgn(theta.cosine);
            }
        }
        if ((r - 1) % stride != 0) continue;
        if (i > last) break;
        const long double x = sampleIsOne(array.bytes[i], mask) ? 1.0L : zeroLevel;
        if (algorithm == 1) {
            a += x * theta.sine;
            d += x * theta.cosine;
        } else if (algorithm == 2) {
            a += x * waves.levelSin;
            d += x * waves.levelCos;
        } else if (algorithm == 3) {
            const SineCosine& phi = phis[r - 1]; // sin and cos of the envelope angle φ(r)
            const int s1 = sgn(theta.sine), c1 = sgn(theta.cosine);
            const int s2 = sgn(phi.sine), c2 = sgn(phi.cosine);
            a += x * s2 * s1;
            b += x * c2 * s1;
            c += x * s2 * c1;
            d += x * c2 * c1;
        }
    }

    long long value = 0;
    if (resultOfSums(a, b, c, d, s.estimateResultForm, value)) lastCorrelation = value;
    // The array holds 16 bits, so a larger value keeps its low 16 bits.
    if (oscillator >= 1 && oscillator <= 12)
        oscillatorValues[static_cast<std::size_t>(oscillator)] = static_cast<std::uint16_t>(lastCorrelation);
}

void Receiver::estimateWindowReference(std::uint32_t start, int algorithm, const SampleArray& array) {
    for (int i = 1; i <= 12; ++i) oscillatorValues[static_cast<std::size_t>(i)] = 0;
    const int count = oscillatorCount(algorithm, settings());
    oscillatorValues[0] = static_cast<std::uint16_t>(count);
    if (algorithm == 4) {
        if (count > 0) fitSigns(start, array);
        return;
    }
    for (int osc = 1; osc <= count; ++osc) correlateReference(start, osc, algorithm, array);
}

} // namespace kalvar
