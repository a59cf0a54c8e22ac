// The synthesis samples evaluated exactly as the algorithm is written, in extended precision
// with the run-time's sine. The fast form in synthesis.cpp falls back to these for single samples
// and whole combinations, and must give the same samples everywhere else.
#include "signal/synthesis_detail.h"

namespace kalvar::synthesis_detail {

CombinationInputs combinationInputs(const SynthesisState& st, const Settings& s) {
    CombinationInputs in;
    const long double harmonic = dbToRatio(s.devH3H1Db);
    in.n = st.samplesPerCombination;
    in.scale = s.signalScale;
    in.a1 = st.amplitude1;
    in.a2 = st.amplitude2;
    in.h1 = harmonic * st.amplitude1;
    in.h2 = harmonic * st.amplitude2;
    in.c1 = st.cycles1;
    in.c2 = st.cycles2;
    in.p1 = st.phase1;
    in.p2 = st.phase2;
    in.noiseAmplitude = st.noiseAmplitude;
    in.threshold = st.thresholdLevel;
    in.distortion = s.devDistortionOn;
    return in;
}

long double literalSampleValue(const CombinationInputs& in, unsigned r, long double noise) {
    const long double t = static_cast<long double>(r) / in.n;
    long double d1 = 0.0L, d2 = 0.0L;
    if (in.distortion) {
        d1 = in.scale * in.h1 * std::sin(3 * 2 * kPi * t * in.c1);
        d2 = in.scale * in.h2 * std::sin(3 * 2 * kPi * t * in.c2);
    }
    return in.scale * in.a1 * std::sin(2 * kPi * t * in.c1 + in.p1) + d1 +
           in.scale * in.a2 * std::sin(2 * kPi * t * in.c2 + in.p2) + d2 + noise * in.noiseAmplitude * in.scale;
}

bool literalBackgroundHigh(long double noise, long double noiseAmplitude, long double scale, long double threshold) {
    return noise * noiseAmplitude * scale > threshold;
}

void literalCombination(Synthesizer& synth, SampleArray& array, const CombinationInputs& in, std::int32_t writeIndex) {
    for (unsigned r = 1; r <= in.n; ++r) {
        const long double x = literalSampleValue(in, r, synth.noiseDraw());
        writeSample(array, static_cast<long long>(writeIndex) + r, x > in.threshold);
    }
}

void literalBackground(Synthesizer& synth, SampleArray& array, std::uint16_t count, long double noiseAmplitude,
                       long double scale, long double threshold) {
    for (unsigned k = 1; k <= count; ++k) {
        array.sample(k) = literalBackgroundHigh(synth.noiseDraw(), noiseAmplitude, scale, threshold) ? 255 : 0;
    }
}

} // namespace kalvar::synthesis_detail
