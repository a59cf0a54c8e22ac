/*
 * Correlates a pulse trace with a sine and a cosine of each tone and decides a combination per
 * algorithm, passing the magnitudes through the shared oscillatorValues, so one algorithm's
 * diagram and decision must be done before the next starts.
 */
#include "processing/single_analysis.h"

#include <cmath>

#include "processing/estimation_detail.h"
#include "processing/receiver.h"

namespace kalvar {

using namespace estimation_detail;

std::uint16_t singleToneMagnitude(const PulseTrace& trace, long double toneHz, long double duration, int algorithm,
                                  unsigned stride) {
    if (stride == 0) stride = 1;
    const long double periods = toneHz * duration;
    long double a = 0.0L, d = 0.0L;
    // A stride of 5 takes points 4, 9, ... 619, which makes 124; a stride above 620 takes none and
    // leaves both sums at 0.
    for (unsigned i = stride - 1; i <= 619; i += stride) {
        // The 620 steps span the whole duration: 700 Hz over 0.1 s is 70 periods, so point 310
        // lies 35 periods in.
        const long double theta = 2 * kPi * i / 620 * periods;
        const long double h = trace[i] == 1 ? 1.0L : -1.0L;
        if (algorithm == 1) {
            a += h * std::sin(theta);
            d += h * std::cos(theta);
        } else {
            a += h * sgn(std::sin(theta));
            d += h * sgn(std::cos(theta));
        }
    }
    // Each sum is at most 620 in size, so the root stays below 877 and fits 16 bits.
    return static_cast<std::uint16_t>(roundedInteger(std::sqrt(a * a + d * d)));
}

void Receiver::analyseSingle(const PulseTrace& trace, long double duration) {
    const Settings& s = settings();
    for (int algorithm = 1; algorithm <= 2; ++algorithm) {
        if (!(algorithm == 1 ? s.algorithm1On : s.algorithm2On)) continue;
        const std::int16_t x = algorithm == 1 ? 10 : 170;
        // Entries 7..12 may still hold values of an algorithm 3 estimate.
        for (int i = 1; i <= 12; ++i) oscillatorValues[static_cast<std::size_t>(i)] = 0;
        oscillatorValues[0] = 6;
        const int tones = oscillatorCount(1, s);
        for (int i = 1; i <= tones; ++i) {
            oscillatorValues[static_cast<std::size_t>(i)] = singleToneMagnitude(trace, s.toneHz[static_cast<std::size_t>(i)], duration, algorithm, sampleStride(s));
        }
        if (s.showFrequencyDiagram) {
            observer().drawFrequencyDiagram(x, 451, 25, 11, 100, static_cast<std::uint8_t>(algorithm));
        }
        currentDecision[static_cast<std::size_t>(algorithm)] = decideCombination(algorithm);
    }
    observer().drawProcessingPanel(487, 19);
}

} // namespace kalvar
