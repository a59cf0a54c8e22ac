// The estimation evaluated per sample exactly as the algorithm is written: sine and cosine
// afresh for every sample, the square-wave levels stepped sample by sample. The fast form in
// estimation.cpp must give the same oscillator values.
#include "processing/estimation.h"
#include "processing/estimation_detail.h"

namespace kalvar {

using namespace estimation_detail;

void correlateReference(std::uint32_t start, int oscillator, int algorithm, const SampleArray& array,
                        const Settings& s) {
    const ReferenceCounts counts = referenceCounts(oscillator, algorithm, s);
    const unsigned n = s.windowLength;
    const long double q = static_cast<long double>(n) / counts.F;
    long double a = 0.0L, b = 0.0L, c = 0.0L, d = 0.0L;

    int levelSin = 1, levelCos = 1;
    long long counterSin = 0;
    long long counterCos = roundedInteger(q / 4) - 1;
    const long long halfPeriod = roundedInteger(q / 2);
    const bool regular = (s.estimateDiscretization & 2) != 0;
    const bool real = (s.estimateDiscretization & 1) != 0;

    const unsigned stride = sampleStride(s);
    const std::uint32_t last = lastSampleOffset(s);
    const std::uint16_t mask = s.activeBitMask;
    const long double zeroLevel = (algorithm == 3 || s.zeroSampleIsMinusOne) ? -1.0L : 0.0L;

    for (unsigned r = 1; r <= n; ++r) {
        const std::uint64_t i = static_cast<std::uint64_t>(start) + r - 1;
        const long double theta = referenceAngle(r, n, counts.F);
        if (algorithm == 2) {
            if (regular) {
                counterSin += 1;
                counterCos += 1;
                if (std::fabs(counterSin + 1 - q) > std::fabs(counterSin - q)) {
                    counterSin = 1;
                    levelSin = 1;
                }
                if (counterCos > q) {
                    counterCos = 1;
                    levelCos = 1;
                }
                if (halfPeriod < counterSin) levelSin = -1;
                if (halfPeriod < counterCos) levelCos = -1;
            }
            if (real) {
                levelSin = sgn(std::sin(theta));
                levelCos = sgn(std::cos(theta));
            }
        }
        if ((r - 1) % stride != 0) continue;
        if (i > last) break;
        const long double x = sampleIsOne(array.bytes[i], mask) ? 1.0L : zeroLevel;
        if (algorithm == 1) {
            a += x * std::sin(theta);
            d += x * std::cos(theta);
        } else if (algorithm == 2) {
            a += x * levelSin;
            d += x * levelCos;
        } else if (algorithm == 3) {
            const long double phi = referenceAngle(r, n, counts.G);
            const int s1 = sgn(std::sin(theta)), c1 = sgn(std::cos(theta));
            const int s2 = sgn(std::sin(phi)), c2 = sgn(std::cos(phi));
            a += x * s2 * s1;
            b += x * c2 * s1;
            c += x * s2 * c1;
            d += x * c2 * c1;
        }
    }

    long long value = 0;
    if (resultOfSums(a, b, c, d, s.estimateResultForm, value)) lastCorrelation = value;
    storeOscillatorValue(oscillator, lastCorrelation);
}

void estimateWindowReference(std::uint32_t start, int algorithm, const SampleArray& array, const Settings& s) {
    for (int i = 1; i <= 12; ++i) oscillatorValues[i] = 0;
    const int count = oscillatorCount(algorithm, s);
    oscillatorValues[0] = static_cast<std::uint16_t>(count);
    for (int osc = 1; osc <= count; ++osc) correlateReference(start, osc, algorithm, array, s);
}

} // namespace kalvar
