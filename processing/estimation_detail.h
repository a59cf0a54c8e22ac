// Pieces of the estimation shared by its fast and its reference form (not part of the public
// interface).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "base/settings.h"
#include "signal/sample_array.h"

namespace kalvar::estimation_detail {

inline constexpr long double kPi = 3.141592653589793238462643383279502884L;

// The references the correlating receivers use: sine and cosine (receiver 1), their square
// waves (2), the products of square waves at half the sum and half the difference of a
// combination's tones (3). The values are the receivers' numbers.
enum class ReferenceKind { SineCosine = 1, SquareWave = 2, HalfSum = 3 };

// Reference counts of one oscillator: F periods per window (at least 1) and, for the half sums,
// the signed envelope count G.
struct ReferenceCounts {
    long long F = 1;
    long long G = 0;
};

inline long long roundedInteger(long double v) {
    const long double r = std::nearbyint(v);
    if (!(r > -4.0e18L)) return r > 0 ? 4000000000000000000LL : -4000000000000000000LL;
    if (r > 4.0e18L) return 4000000000000000000LL;
    return static_cast<long long>(r);
}

template <std::size_t N>
long double tableHz(const std::array<std::uint16_t, N>& table, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < N ? static_cast<long double>(table[index]) : 0.0L;
}

inline ReferenceCounts referenceCounts(int oscillator, ReferenceKind kind, const Settings& s) {
    const long double interval = s.estimateInterval;
    ReferenceCounts c;
    if (kind == ReferenceKind::HalfSum) {
        const long double f1 = tableHz(s.toneLowHz, oscillator);
        const long double f2 = tableHz(s.toneHighHz, oscillator);
        c.F = roundedInteger((f1 + f2) / 2 * interval);
        c.G = roundedInteger((f1 - f2) / 2 * interval);
    } else {
        c.F = roundedInteger(tableHz(s.toneHz, oscillator) * interval);
    }
    if (c.F < 1) c.F = 1; // a tone below one period per window would divide by zero
    return c;
}

// Reference angle at the r-th sample of a window of n samples with count periods.
inline long double referenceAngle(unsigned r, unsigned n, long long count) { return 2 * kPi * r / n * count; }

// The run-time's extended-precision sine and cosine, the only ones the estimation uses.
inline long double referenceSine(long double theta) { return std::sin(theta); }
inline long double referenceCosine(long double theta) { return std::cos(theta); }

inline int sgn(long double v) { return v > 0 ? 1 : -1; }

// The regular square-wave references over a window of n samples with F periods:
// two counters of q = n / F samples, the sine wave high for the first half of its period, the
// cosine wave started a quarter period on. step() advances both by one sample.
struct RegularSquareWaves {
    RegularSquareWaves(unsigned n, long long F)
        : q(static_cast<long double>(n) / F), counterCos(roundedInteger(q / 4) - 1), halfPeriod(roundedInteger(q / 2)) {
    }

    void step() {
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

    long double q;
    long long counterSin = 0;
    long long counterCos;
    long long halfPeriod;
    int levelSin = 1, levelCos = 1;
};

// The magnitude from the four sums by the result form; false for a form without a rule.
inline bool resultOfSums(long double a, long double b, long double c, long double d, int form, long long& value) {
    if (form == kFormSinPlusCos) {
        value = roundedInteger(std::sqrt(a * a + d * d + b * b + c * c));
        return true;
    }
    if (form == kFormMaxSinCos) {
        value = std::fabs(a) > std::fabs(d) ? roundedInteger(std::fabs(a)) : roundedInteger(std::fabs(d));
        return true;
    }
    return false;
}

inline unsigned sampleStride(const Settings& s) { return s.estimateSamples == 0 ? 1u : s.estimateSamples; }

// Byte offset of the last valid sample.
inline std::uint32_t lastSampleOffset(const Settings& s) { return sampleOffset(usableSampleCount(s.sampleCount)); }

} // namespace kalvar::estimation_detail
