// Pieces of the synthesis shared by its fast form (synthesis.cpp) and its literal form
// (synthesis_reference.cpp); not part of the public interface.
//
// The literal form evaluates every sample as written, in extended precision with the run-time's
// sine. The fast form evaluates the same value in double precision together with a bound on how
// far it can lie from the extended-precision value; a sample whose value lies within that bound
// of the threshold is evaluated again the literal way, so every quantised sample equals the
// literal one.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "base/settings.h"
#include "signal/random.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"

namespace kalvar::synthesis_detail {

inline constexpr long double kPi = 3.141592653589793238462643383279502884L;

// The values one combination is made from, widened to extended precision as the literal
// evaluation uses them.
struct CombinationInputs {
    unsigned n = 0;             // samples of the combination
    long double scale = 0;      // signalScale
    long double a1 = 0, a2 = 0; // amplitudes
    long double h1 = 0, h2 = 0; // third-harmonic amplitudes
    long double c1 = 0, c2 = 0; // periods within the combination
    long double p1 = 0, p2 = 0; // start phases
    long double noiseAmplitude = 0;
    long double threshold = 0;
    bool distortion = false;
};

// Taken from the synthesis state just computed by prepareSynthesis.
CombinationInputs combinationInputs(const SynthesisState& st, const Settings& s);

// Sample r (1 ... n) of a combination with the noise draw `noise`, exactly as written.
long double literalSampleValue(const CombinationInputs& in, unsigned r, long double noise);

// Whether a background sample with the noise draw `noise` is high, exactly as written.
bool literalBackgroundHigh(long double noise, long double noiseAmplitude, long double scale, long double threshold);

// Writes sample `index` (1-based) when it lies inside the block.
inline void writeSample(SampleArray& array, long long index, bool high) {
    if (index >= 1 && index <= static_cast<long long>(kMaxSamples)) {
        array.sample(static_cast<std::size_t>(index)) = high ? 255 : 0;
    }
}

// The literal loops: the combination's samples after `writeIndex`, one noise draw each; the
// background samples 1 ... count, one noise draw each (both drawn from the synthesizer's
// generator).
void literalCombination(Synthesizer& synth, SampleArray& array, const CombinationInputs& in, std::int32_t writeIndex);
void literalBackground(Synthesizer& synth, SampleArray& array, std::uint16_t count, long double noiseAmplitude,
                       long double scale, long double threshold);

struct SineCosine {
    double sine = 0, cosine = 1;
};

// Sine and cosine in double precision: reduction by the nearest multiple of pi/2 with a two-part
// pi/2, then the Taylor polynomials of sine (to y^17) and cosine (to y^18) on |y| <= pi/4 + a
// little, where the first omitted terms are below 1e-19. For |theta| <= kFastSineLimit each
// value lies within fastSineError(|theta|) of the true one.
inline SineCosine fastSineCosine(double theta) {
    constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
    constexpr double kHalfPiHigh = 0x1.921fb54442d18p0;  // pi/2 rounded to double
    constexpr double kHalfPiLow = 0x1.1a62633145c07p-54; // pi/2 - kHalfPiHigh, rounded
    constexpr double kShift = 0x1.8p52;                  // adds and removes the fraction
    const double shifted = theta * kTwoOverPi + kShift;  // the nearest integer k in the low bits
    const double k = shifted - kShift;
    const unsigned quadrant = static_cast<unsigned>(std::bit_cast<std::uint64_t>(shifted) & 3u); // k mod 4
    const double y = (theta - k * kHalfPiHigh) - k * kHalfPiLow;
    const double z = y * y;
    const double s =
        y + y * z *
                (-1.0 / 6 +
                 z * (1.0 / 120 +
                      z * (-1.0 / 5040 +
                           z * (1.0 / 362880 +
                                z * (-1.0 / 39916800 + z * (1.0 / 6227020800 + z * (-1.0 / 1307674368000 +
                                                                                    z * (1.0 / 355687428096000))))))));
    const double c =
        1.0 - 0.5 * z +
        z * z *
            (1.0 / 24 +
             z * (-1.0 / 720 +
                  z * (1.0 / 40320 +
                       z * (-1.0 / 3628800 +
                            z * (1.0 / 479001600 + z * (-1.0 / 87178291200 + z * (1.0 / 20922789888000 +
                                                                                  z * (-1.0 / 6402373705728000))))))));
    // Chosen by index rather than by branches: the quadrant changes too often to be predicted.
    const double rotated[4] = {s, c, -s, -c};
    return {rotated[quadrant], rotated[(quadrant + 1) & 3u]};
}

// Largest |theta| fastSineCosine is used for.
inline constexpr double kFastSineLimit = 4194304.0; // 2^22

// Bound on the error of either value of fastSineCosine(theta) for |theta| <= magnitude <=
// kFastSineLimit: the reduction loses at most 2^-53 (|theta| + 5) (the rounding of k times the
// high part and of the three further operations), the polynomials with their rounding at most
// 8 * 2^-53.
inline double fastSineError(double magnitude) { return 0x1p-53 * (magnitude + 13.0); }

} // namespace kalvar::synthesis_detail
