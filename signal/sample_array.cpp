/*
 * Carries a block's header into the settings and marks the signal as shown, the second step
 * depending on the first.
 */
#include "signal/sample_array.h"

namespace kalvar {

bool takeSignalHeader(const SampleArray& array, Settings& s) {
    const std::uint16_t n = array.count();
    const std::uint16_t r = array.rate();
    // Tested before the first write, so the settings never mix two signals and the division below
    // never meets a zero rate.
    if (n == 0 || n > kMaxSamples || r == 0) return false;
    s.sampleCount = n;
    s.sampleRate = r;
    s.signalInterval = static_cast<double>(static_cast<long double>(n) / static_cast<long double>(r));
    updateDerivedValues(s);
    return true;
}

bool showSignalViewHeadless(const SampleArray& array, Settings& s) {
    if (s.pulseViewShown) return false;
    if (!takeSignalHeader(array, s)) return false;
    s.pulseViewShown = true;
    s.signalSource = kSourceSampleArray;
    return true;
}

} // namespace kalvar
