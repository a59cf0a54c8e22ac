#include "signal/synthesis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "signal/line_model.h"
#include "signal/random.h"
#include "signal/synthesis_detail.h"

namespace kalvar {

namespace {

using synthesis_detail::kPi;

// A fresh symmetric draw u in [-1, 1).
long double symmetricDraw(RandomGenerator& random) { return 2.0L * random.uniform() - 1.0L; }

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

} // namespace

void Synthesizer::prepareSynthesis(SynthesisMode mode) {
    const Settings& s = settings();
    SynthesisState& st = synthesis;
    const bool drawn = s.deviationRandom; // deviations drawn at random, not as defined

    st.amplitude1 = 1.0f;
    st.amplitude2 = 1.0f;
    st.thresholdLevel = 0.0f;
    st.phase1 = static_cast<float>(kPi * s.phase1Init);
    st.phase2 = static_cast<float>(kPi * s.phase2Init);

    if (s.devAmplitudeOn) {
        const long double d = drawn ? std::fabs(static_cast<long double>(s.devA1A2Db)) * symmetricDraw(random)
                                    : static_cast<long double>(s.devA1A2Db);
        st.amplitude1 = static_cast<float>(st.amplitude2 * dbToRatio(d));
    }

    if (s.devPhaseOn) {
        st.phase1 = static_cast<float>(st.phase1 + symmetricDraw(random) * s.devPhasePi * kPi);
        st.phase2 = static_cast<float>(st.phase2 + symmetricDraw(random) * s.devPhasePi * kPi);
    }

    const long double amplitudeSum = static_cast<long double>(st.amplitude1) + st.amplitude2;
    if (s.devThresholdOn) {
        st.thresholdLevel = drawn ? static_cast<float>(amplitudeSum * symmetricDraw(random) *
                                                       std::fabs(static_cast<long double>(s.devLevel)))
                                  : static_cast<float>(amplitudeSum * s.devLevel);
    }
    st.thresholdLevel = static_cast<float>(static_cast<long double>(st.thresholdLevel) * s.signalScale);

    st.simDuration = s.answerInterval;
    st.singleDuration = s.singleInterval;
    if (s.devIntervalOn) {
        if (drawn) {
            const long double t = std::fabs(static_cast<long double>(s.devTime));
            long double d = st.simDuration;
            st.simDuration = static_cast<float>(d + symmetricDraw(random) * t * d);
            d = st.singleDuration;
            st.singleDuration = static_cast<float>(d + symmetricDraw(random) * t * d);
        } else {
            long double d = st.simDuration;
            st.simDuration = static_cast<float>(d + d * s.devTime);
            d = st.singleDuration;
            st.singleDuration = static_cast<float>(d + d * s.devTime);
        }
    }

    st.samplesPerCombination = roundedSampleCount(static_cast<long double>(s.sampleRate) * st.simDuration);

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
        // A combination longer than a slot counts (65535 samples) is cut there, at its own
        // tones: its periods are those of the samples it keeps.
        if (std::nearbyint(static_cast<long double>(s.sampleRate) * st.simDuration) > 65535.0L)
            duration = static_cast<long double>(st.samplesPerCombination) / s.sampleRate;
    } else {
        f1 = toneAt(s.toneLowHz, s.singleCombination);
        f2 = toneAt(s.toneHighHz, s.singleCombination);
        duration = st.singleDuration;
    }

    if (s.devFrequencyOn) {
        if (drawn) {
            st.freqDev1 =
                static_cast<float>(symmetricDraw(random) * std::fabs(static_cast<long double>(s.devFreq1)) * f1);
            st.freqDev2 =
                static_cast<float>(symmetricDraw(random) * std::fabs(static_cast<long double>(s.devFreq2)) * f2);
        } else {
            st.freqDev1 = static_cast<float>(f1 * s.devFreq1);
            st.freqDev2 = static_cast<float>(f2 * s.devFreq2);
        }
    }

    st.cycles1 = static_cast<float>((f1 + st.freqDev1) * duration);
    st.cycles2 = static_cast<float>((f2 + st.freqDev2) * duration);
}

// The fast evaluation.
//
// A sample is x = K1 sin(theta1) + K2 sin(theta2) [+ K3 sin(theta3) + K4 sin(theta4)] + noise * Kn
// with K1 = S a1, K2 = S a2, K3 = S h1, K4 = S h2, Kn = S noiseAmplitude, theta1 = 2 pi t c1 + p1,
// theta2 = 2 pi t c2 + p2, theta3 = 6 pi t c1, theta4 = 6 pi t c2 and t = r / N. Let M bound
// |theta| of a tone (2 pi |c| + |p|, resp. 6 pi |c|), u = 2^-53 and U = 2^-64.
//
// The literal value: each angle goes through at most five roundings of relative size U, so it
// lies within 8 U M of the exact angle; the run-time's extended sine is within 2^-60 of the true
// sine (it is within about one unit in the last place); the product with K adds U K.
//
// The double value: the samples go in blocks of kBlock; with the angle step omega = 2 pi c / N
// (resp. 6 pi c / N), the block starting at sample b has the base angle omega b + p and sample
// b + j the angle base + omega j, evaluated as sin(base) cos(omega j) + cos(base) sin(omega j)
// from one fastSineCosine of the base and a table of fastSineCosine(omega j). The base angle lies
// within 5.1 u M, omega j within 4.1 u M of the exact values; the four sine and cosine values
// each within u (M + 13); the two products and the sum add 3 u; K in double and the product with
// it add 2 u K. So per tone the two values differ by less than K u (13.3 M + 58); the four sums,
// the noise product and the subtraction of the threshold add less than 6 u (sum of all K +
// |threshold|).
//
// The bound used, 2^-46 K (M + 2) per tone plus 2^-48 (sum of K + |threshold|), is several times
// that. A sample whose double difference to the threshold is larger than the bound has the
// literal sample's sign; any other sample is evaluated the literal way. The argument holds
// whether or not the compiler fuses a multiplication and an addition: that only drops roundings.

namespace {

using namespace synthesis_detail;

constexpr unsigned kBlock = 32;

// Zero, or far inside the normal range of a double, so that the relative error terms hold.
bool boundedMagnitude(long double v) {
    const long double a = std::fabs(v);
    return a == 0.0L || (a >= 1e-200L && a <= 1e200L);
}

// The tone's angle bound M, or a value above kFastSineLimit when it is out of range (also NaN).
double angleBound(long double cycles, long double phase, long double factor) {
    const long double m = factor * std::fabs(cycles) + std::fabs(phase);
    return m <= kFastSineLimit ? static_cast<double>(m) : 2.0 * kFastSineLimit;
}

struct Tone {
    double omega = 0;                                // angle step per sample
    double phase = 0;                                // angle at sample 0
    double amplitude = 0;                            // K
    double stepSine[kBlock]{}, stepCosine[kBlock]{}; // sin and cos of omega j

    Tone(double omega_, double phase_, double amplitude_, bool used = true)
        : omega(omega_), phase(phase_), amplitude(amplitude_) {
        for (unsigned j = 0; used && j < kBlock; ++j) {
            const SineCosine v = fastSineCosine(omega * j);
            stepSine[j] = v.sine;
            stepCosine[j] = v.cosine;
        }
    }

    // Adds K sin(angle of sample first + j) to x[j], j = 0 ... kBlock - 1.
    void add(double (&x)[kBlock], unsigned first) const {
        const SineCosine base = fastSineCosine(omega * first + phase);
        for (unsigned j = 0; j < kBlock; ++j) {
            x[j] += amplitude * (base.sine * stepCosine[j] + base.cosine * stepSine[j]);
        }
    }
};

} // namespace

// The combination's samples after writeIndex, the same as literalCombination gives; false
// (having drawn nothing) when the inputs lie outside the range the error bound covers.
bool Synthesizer::fastCombination(SampleArray& array, std::int32_t writeIndex) {
    const CombinationInputs in = combinationInputs(synthesis, settings());
    const long double k1 = in.scale * in.a1, k2 = in.scale * in.a2;
    const long double k3 = in.distortion ? in.scale * in.h1 : 0.0L;
    const long double k4 = in.distortion ? in.scale * in.h2 : 0.0L;
    const long double kn = in.noiseAmplitude * in.scale;
    for (const long double v : {k1, k2, k3, k4, kn, in.threshold}) {
        if (!boundedMagnitude(v)) return false;
    }
    const double m1 = angleBound(in.c1, in.p1, 2 * kPi), m2 = angleBound(in.c2, in.p2, 2 * kPi);
    const double m3 = in.distortion ? angleBound(in.c1, 0.0L, 6 * kPi) : 0.0;
    const double m4 = in.distortion ? angleBound(in.c2, 0.0L, 6 * kPi) : 0.0;
    for (const double m : {m1, m2, m3, m4}) {
        if (m > kFastSineLimit) return false;
    }

    const double n = in.n;
    const double a1 = static_cast<double>(k1), a2 = static_cast<double>(k2), a3 = static_cast<double>(k3),
                 a4 = static_cast<double>(k4);
    const double noiseScale = static_cast<double>(kn);
    const double threshold = static_cast<double>(in.threshold);
    const double bound = 0x1p-46 * (a1 * (m1 + 2) + a2 * (m2 + 2) + a3 * (m3 + 2) + a4 * (m4 + 2)) +
                         0x1p-48 * (a1 + a2 + a3 + a4 + std::fabs(noiseScale) + std::fabs(threshold));

    const Tone tone1(2 * std::numbers::pi * static_cast<double>(in.c1) / n, static_cast<double>(in.p1), a1);
    const Tone tone2(2 * std::numbers::pi * static_cast<double>(in.c2) / n, static_cast<double>(in.p2), a2);
    const Tone harmonic1(6 * std::numbers::pi * static_cast<double>(in.c1) / n, 0.0, a3, in.distortion);
    const Tone harmonic2(6 * std::numbers::pi * static_cast<double>(in.c2) / n, 0.0, a4, in.distortion);

    // A short last block leaves the tail of both buffers unused.
    double noise[kBlock]{};
    double x[kBlock];
    for (unsigned first = 1; first <= in.n; first += kBlock) {
        const unsigned count = in.n - first + 1 < kBlock ? in.n - first + 1 : kBlock;
        for (unsigned j = 0; j < count; ++j) noise[j] = static_cast<double>(noiseDraw());
        for (unsigned j = 0; j < kBlock; ++j) x[j] = noise[j] * noiseScale;
        tone1.add(x, first);
        tone2.add(x, first);
        if (in.distortion) {
            harmonic1.add(x, first);
            harmonic2.add(x, first);
        }
        for (unsigned j = 0; j < count; ++j) {
            const unsigned r = first + j;
            const long long index = static_cast<long long>(writeIndex) + r;
            if (index < 1 || index > static_cast<long long>(kMaxSamples)) continue;
            const double difference = x[j] - threshold;
            bool high = difference > bound;
            if (std::fabs(difference) <= bound) [[unlikely]] {
                ++fallbackCounts.samples;
                high = literalSampleValue(in, r, noise[j]) > in.threshold;
            }
            array.sample(static_cast<std::size_t>(index)) = static_cast<std::uint8_t>(0 - static_cast<unsigned>(high));
        }
    }
    return true;
}

// Background samples 1 ... count from the noise alone, the same as literalBackground gives. The
// literal product noise * noiseAmplitude is exact and rounds once with the scale; the double
// product noise * (noiseAmplitude S) rounds once; with the subtraction of the threshold the two
// differ by less than 3 u (|noiseAmplitude S| + |threshold|), the bound used is 8 u of that.
void Synthesizer::background(SampleArray& array, std::uint16_t count) {
    const long double noiseAmplitude = synthesis.noiseAmplitude;
    const long double scale = settings().signalScale;
    const long double threshold = synthesis.thresholdLevel;
    const long double kn = noiseAmplitude * scale;
    if (!boundedMagnitude(kn) || !boundedMagnitude(threshold)) {
        ++fallbackCounts.backgrounds;
        literalBackground(*this, array, count, noiseAmplitude, scale, threshold);
        return;
    }
    const double noiseScale = static_cast<double>(kn);
    const double level = static_cast<double>(threshold);
    const double bound = 0x1p-50 * (std::fabs(noiseScale) + std::fabs(level));
    for (unsigned k = 1; k <= count; ++k) {
        const double noise = static_cast<double>(noiseDraw());
        const double difference = noise * noiseScale - level;
        bool high = difference > bound;
        if (std::fabs(difference) <= bound) [[unlikely]] {
            ++fallbackCounts.samples;
            high = literalBackgroundHigh(noise, noiseAmplitude, scale, threshold);
        }
        array.sample(k) = static_cast<std::uint8_t>(0 - static_cast<unsigned>(high));
    }
}

void Synthesizer::recordSpan(unsigned n) {
    if (n > 0 && synthesis.spanCount < kMaxAnswerCombinations) {
        synthesis.spans[static_cast<std::size_t>(synthesis.spanCount++)] = SynthesisSpan{
            synthesis.writeIndex, static_cast<std::uint16_t>(n), answerEntry(settings(), synthesis.answerIndex)};
    }
}

void Synthesizer::combinationWith(SampleArray& array, bool literal) {
    const Settings& s = settings();
    if (s.answerSimulationOn != kAnswerSimulationOn) return;
    prepareSynthesis(SynthesisMode::Answer);
    const CombinationInputs in = combinationInputs(synthesis, s);
    recordSpan(in.n);
    if (literal) {
        literalCombination(*this, array, in, synthesis.writeIndex);
    } else if (!fastCombination(array, synthesis.writeIndex)) {
        ++fallbackCounts.combinations;
        literalCombination(*this, array, in, synthesis.writeIndex);
    }
    synthesis.writeIndex += static_cast<std::int32_t>(in.n);
}

void Synthesizer::answerWith(SampleArray& array, bool literal) {
    Settings& s = settings();
    if (s.answerSimulationOn != kAnswerSimulationOn) return;
    if (lineModelInUse(s) || under.background != nullptr) {
        synthesizeAnswerOnLine(array);
        return;
    }
    prepareSynthesis(SynthesisMode::Answer);
    synthesis.writeIndex = 1;

    const std::uint16_t count = usableSampleCount(s.sampleCount);
    if (!s.devNoiseOn) {
        array.clear();
    } else if (literal) {
        literalBackground(*this, array, count, synthesis.noiseAmplitude, s.signalScale, synthesis.thresholdLevel);
    } else {
        background(array, count);
    }

    synthesis.writeIndex = s.answerStartSample;
    synthesis.spanCount = 0;
    const int combinations =
        s.answerCombinationCount < kMaxAnswerCombinations ? s.answerCombinationCount : kMaxAnswerCombinations;
    for (int i = 1; i <= combinations; ++i) {
        synthesis.answerIndex = static_cast<std::uint8_t>(i);
        combinationWith(array, literal);
    }

    array.setCount(count);
    array.setRate(s.sampleRate);

    markNewAnswer(s);
}

void Synthesizer::synthesizeCombination(SampleArray& array) { combinationWith(array, false); }

void Synthesizer::synthesizeAnswer(SampleArray& array) { answerWith(array, false); }

void Synthesizer::synthesizeCombinationReference(SampleArray& array) { combinationWith(array, true); }

void Synthesizer::synthesizeAnswerReference(SampleArray& array) { answerWith(array, true); }

// The single combination's graphs span its duration over 621 points: point i lies at t = i / 620.
long double Synthesizer::singleQuantiserValue(int point) {
    const SynthesisState& z = synthesis;
    const long double S = settings().signalScale;
    const auto omega = [point](long double cycles) { return 2.0L * kPi * (point / 620.0L) * cycles; };
    const long double v = S * z.amplitude1 * std::sin(omega(z.cycles1) + z.phase1) +
                          S * z.amplitude2 * std::sin(omega(z.cycles2) + z.phase2);
    return v + noiseDraw() * z.noiseAmplitude;
}

bool Synthesizer::singlePointHigh(int point) {
    return singleQuantiserValue(point) > static_cast<long double>(synthesis.thresholdLevel);
}

SingleTrace Synthesizer::quantiseSingle() {
    SingleTrace trace;
    bool high = false;
    for (int i = 0; i < kSinglePoints; ++i) {
        const bool up = singlePointHigh(i);
        trace.points[static_cast<std::size_t>(i)] = up ? 1 : 0;
        if (up) ++trace.pulseCount;
        if (up != high) ++trace.edgeCount;
        high = up;
    }
    return trace;
}

std::int64_t Synthesizer::answerLastSample() const {
    std::int64_t last = 0;
    for (int i = 0; i < synthesis.spanCount; ++i) {
        const SynthesisSpan& span = synthesis.spans[static_cast<std::size_t>(i)];
        last = std::max(last, static_cast<std::int64_t>(span.start) + span.count);
    }
    return last;
}

void Synthesizer::markNewAnswer(Settings& s) {
    s.pulseViewShown = false;
    s.signalLoaded = false;
    s.signalSaved = false;
    s.processingDone = false;
    s.numberDecoded = false;
}

} // namespace kalvar
