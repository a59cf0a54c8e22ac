#include "signal/synthesis.h"

#include <cmath>

#include "signal/random.h"

namespace kalvar {

SynthesisState synthesis;

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// A fresh symmetric draw u in [-1, 1).
long double symmetricDraw() { return 2.0L * randomUniform() - 1.0L; }

// A fresh noise draw n in (-1, 1].
long double noiseDraw() { return 1.0L - 2.0L * randomUniform(); }

template <std::size_t N>
long double toneAt(const std::array<std::uint16_t, N>& table, unsigned k) {
    return k < N ? static_cast<long double>(table[k]) : 0.0L;
}

std::uint16_t roundedSampleCount(long double v) {
    const long double r = std::nearbyint(v);
    if (!(r >= 0.0L)) return 0;
    if (r > 65535.0L) return 65535;
    return static_cast<std::uint16_t>(r);
}

std::uint8_t answerEntry(const Settings& s, unsigned index) {
    return index <= static_cast<unsigned>(kMaxAnswerCombinations) ? s.answerCombinations[index] : 0;
}

void writeSample(SampleArray& array, long long index, bool high) {
    if (index >= 1 && index <= static_cast<long long>(kMaxSamples)) {
        array.sample(static_cast<std::size_t>(index)) = high ? 255 : 0;
    }
}

} // namespace

void prepareSynthesis(SynthesisMode mode, Settings& s) {
    SynthesisState& st = synthesis;
    const bool random = s.deviationRandom;

    st.amplitude1 = 1.0f;
    st.amplitude2 = 1.0f;
    st.thresholdLevel = 0.0f;
    st.phase1 = static_cast<float>(kPi * s.phase1Init);
    st.phase2 = static_cast<float>(kPi * s.phase2Init);

    if (s.devAmplitudeOn) {
        const long double d = random ? std::fabs(static_cast<long double>(s.devA1A2Db)) * symmetricDraw()
                                     : static_cast<long double>(s.devA1A2Db);
        st.amplitude1 = static_cast<float>(st.amplitude2 * dbToRatio(d));
    }

    if (s.devPhaseOn) {
        st.phase1 = static_cast<float>(st.phase1 + symmetricDraw() * s.devPhasePi * kPi);
        st.phase2 = static_cast<float>(st.phase2 + symmetricDraw() * s.devPhasePi * kPi);
    }

    const long double amplitudeSum = static_cast<long double>(st.amplitude1) + st.amplitude2;
    if (s.devThresholdOn) {
        st.thresholdLevel = random
            ? static_cast<float>(amplitudeSum * symmetricDraw() * std::fabs(static_cast<long double>(s.devLevel)))
            : static_cast<float>(amplitudeSum * s.devLevel);
    }
    st.thresholdLevel = static_cast<float>(static_cast<long double>(st.thresholdLevel) * s.signalScale);

    st.simDuration = s.answerInterval;
    st.singleDuration = s.singleInterval;
    if (s.devIntervalOn) {
        if (random) {
            const long double t = std::fabs(static_cast<long double>(s.devTime));
            long double d = st.simDuration;
            st.simDuration = static_cast<float>(d + symmetricDraw() * t * d);
            d = st.singleDuration;
            st.singleDuration = static_cast<float>(d + symmetricDraw() * t * d);
        } else {
            long double d = st.simDuration;
            st.simDuration = static_cast<float>(d + d * s.devTime);
            d = st.singleDuration;
            st.singleDuration = static_cast<float>(d + d * s.devTime);
        }
    }

    st.samplesPerCombination =
        roundedSampleCount(static_cast<long double>(s.sampleRate) * st.simDuration);

    st.noiseAmplitude = s.devNoiseOn ? static_cast<float>(amplitudeSum / dbToRatio(s.devSnrDb)) : 0.0f;

    st.freqDev1 = 0.0f;
    st.freqDev2 = 0.0f;

    long double f1 = 0.0L, f2 = 0.0L, duration = 0.0L;
    if (mode == SynthesisMode::Answer) {
        const std::uint8_t k = answerEntry(s, st.answerIndex);
        if (k == 0) {
            st.cycles1 = 0.0f;
            st.cycles2 = 0.0f;
            return;
        }
        f1 = toneAt(s.toneLowHz, k);
        f2 = toneAt(s.toneHighHz, k);
        duration = st.simDuration;
    } else {
        f1 = toneAt(s.toneLowHz, s.singleCombination);
        f2 = toneAt(s.toneHighHz, s.singleCombination);
        duration = st.singleDuration;
    }

    if (s.devFrequencyOn) {
        if (random) {
            st.freqDev1 = static_cast<float>(symmetricDraw() * std::fabs(static_cast<long double>(s.devFreq1)) * f1);
            st.freqDev2 = static_cast<float>(symmetricDraw() * std::fabs(static_cast<long double>(s.devFreq2)) * f2);
        } else {
            st.freqDev1 = static_cast<float>(f1 * s.devFreq1);
            st.freqDev2 = static_cast<float>(f2 * s.devFreq2);
        }
    }

    st.cycles1 = static_cast<float>((f1 + st.freqDev1) * duration);
    st.cycles2 = static_cast<float>((f2 + st.freqDev2) * duration);
}

void synthesizeCombination(SampleArray& array, Settings& s) {
    if (s.answerSimulationOn != 1) return;
    prepareSynthesis(SynthesisMode::Answer, s);
    const SynthesisState& st = synthesis;

    const long double harmonic = dbToRatio(s.devH3H1Db);
    const long double h1 = harmonic * st.amplitude1;
    const long double h2 = harmonic * st.amplitude2;
    const unsigned n = st.samplesPerCombination;
    const long double scale = s.signalScale;
    const long double a1 = st.amplitude1, a2 = st.amplitude2;
    const long double c1 = st.cycles1, c2 = st.cycles2;
    const long double p1 = st.phase1, p2 = st.phase2;
    const long double noiseAmplitude = st.noiseAmplitude;
    const long double threshold = st.thresholdLevel;
    const bool distortion = s.devDistortionOn;

    if (n > 0 && synthesis.spanCount < kMaxAnswerCombinations) {
        synthesis.spans[static_cast<std::size_t>(synthesis.spanCount++)] =
            SynthesisSpan{st.writeIndex, static_cast<std::uint16_t>(n), answerEntry(s, st.answerIndex)};
    }
    for (unsigned r = 1; r <= n; ++r) {
        const long double t = static_cast<long double>(r) / n;
        long double d1 = 0.0L, d2 = 0.0L;
        if (distortion) {
            d1 = scale * h1 * std::sin(3 * 2 * kPi * t * c1);
            d2 = scale * h2 * std::sin(3 * 2 * kPi * t * c2);
        }
        const long double noise = noiseDraw();
        const long double x = scale * a1 * std::sin(2 * kPi * t * c1 + p1) + d1 +
                              scale * a2 * std::sin(2 * kPi * t * c2 + p2) + d2 +
                              noise * noiseAmplitude * scale;
        writeSample(array, static_cast<long long>(st.writeIndex) + r, x > threshold);
    }
    synthesis.writeIndex += static_cast<std::int32_t>(n);
}

void synthesizeAnswer(SampleArray& array, Settings& s) {
    if (s.answerSimulationOn != 1) return;
    prepareSynthesis(SynthesisMode::Answer, s);
    synthesis.writeIndex = 1;

    const std::uint16_t count = usableSampleCount(s.sampleCount);
    if (!s.devNoiseOn) {
        array.clear();
    } else {
        const long double noiseAmplitude = synthesis.noiseAmplitude;
        const long double threshold = synthesis.thresholdLevel;
        const long double scale = s.signalScale;
        for (unsigned k = 1; k <= count; ++k) {
            array.sample(k) = (noiseDraw() * noiseAmplitude * scale > threshold) ? 255 : 0;
        }
    }

    synthesis.writeIndex = s.answerStartSample;
    synthesis.spanCount = 0;
    const int combinations = s.answerCombinationCount < kMaxAnswerCombinations ? s.answerCombinationCount
                                                                                : kMaxAnswerCombinations;
    for (int i = 1; i <= combinations; ++i) {
        synthesis.answerIndex = static_cast<std::uint8_t>(i);
        synthesizeCombination(array, s);
    }

    array.setCount(count);
    array.setRate(s.sampleRate);

    s.pulseViewShown = false;
    s.signalLoaded = false;
    s.signalSaved = false;
    s.processingDone = false;
    s.numberDecoded = false;
}

} // namespace kalvar
