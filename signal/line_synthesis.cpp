// The answer as the line carries it: the literal evaluation of every sample, kept as a value
// rather than a bit, then the line model (signal/line_model.h) and, for the sample array, the
// comparator.
#include <algorithm>
#include <cmath>

#include "signal/line_background.h"
#include "signal/line_codec.h"
#include "signal/line_model.h"
#include "signal/synthesis.h"
#include "signal/synthesis_detail.h"

namespace kalvar {

namespace {

using synthesis_detail::kPi;

std::size_t samplesOfMs(double ms, double rate) {
    const double n = std::nearbyint(std::fabs(ms) * rate / 1000.0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The interruptions' seed, from the generator's state before the answer's first draw.
std::uint64_t lineSeedOf(std::uint32_t generatorState) {
    std::uint64_t z = 0x6C696E65ULL ^ (static_cast<std::uint64_t>(generatorState) << 16);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The line through lineCodec. lineModelRefusal has checked the bit rate and the rate, so only a
// library that fails (runs out of memory) gets to the end: the line is then silent rather than
// passed uncoded.
void codeLine(std::vector<double>& line, std::uint32_t rate, const Settings& s) {
    if (!applyLineCodec(line, rate, lineCodecOf(s), s.lineCodecKbps).empty()) std::fill(line.begin(), line.end(), 0.0);
}

} // namespace

void Synthesizer::synthesizeLine(LineSignal& line) {
    Settings& s = settings();
    line.value.clear();
    line.threshold.clear();
    line.rate = s.sampleRate;
    if (s.answerSimulationOn != kAnswerSimulationOn) return;
    const std::uint64_t lineSeed = lineSeedOf(random.randomSeed);
    const double rate = s.sampleRate;

    prepareSynthesis(SynthesisMode::Answer);
    synthesis.writeIndex = 1;
    const std::uint16_t count = usableSampleCount(s.sampleCount);
    const long double scale = s.signalScale;
    line.value.assign(count, 0.0);
    line.threshold.assign(count, static_cast<double>(synthesis.thresholdLevel));
    if (s.devNoiseOn) {
        const long double noiseAmplitude = synthesis.noiseAmplitude;
        for (std::size_t k = 0; k < count; ++k)
            line.value[k] = static_cast<double>(noiseDraw() * noiseAmplitude * scale);
    }

    // Skew: the later tone is silent over the first samples of every combination.
    const std::size_t skew = samplesOfMs(s.lineSkewMs, rate);
    const bool lowLater = s.lineSkewMs < 0.0f;
    const auto gap = static_cast<std::int32_t>(samplesOfMs(s.lineGapMs, rate));
    // The sampling instants against the tones: each tone is taken lineDelayFraction of a sample
    // late, while a combination still begins and ends on whole samples.
    const long double lag = s.lineDelayFraction;
    long double toneEnergy = 0.0L; // of the tones where they sound, for a background's level
    std::size_t toneSamples = 0;

    synthesis.writeIndex = s.answerStartSample;
    synthesis.spanCount = 0;
    const int combinations =
        s.answerCombinationCount < kMaxAnswerCombinations ? s.answerCombinationCount : kMaxAnswerCombinations;
    for (int i = 1; i <= combinations; ++i) {
        synthesis.answerIndex = static_cast<std::uint8_t>(i);
        prepareSynthesis(SynthesisMode::Answer);
        const synthesis_detail::CombinationInputs in = synthesis_detail::combinationInputs(synthesis, s);
        recordSpan(in.n);
        for (unsigned r = 1; r <= in.n; ++r) {
            const long double noise = noiseDraw();
            const bool early = r <= skew;
            const bool on1 = !(early && lowLater), on2 = !(early && !lowLater);
            const long double t = (static_cast<long double>(r) - lag) / in.n;
            long double d1 = 0.0L, d2 = 0.0L;
            if (in.distortion) {
                d1 = on1 ? in.scale * in.h1 * std::sin(3 * 2 * kPi * t * in.c1) : 0.0L;
                d2 = on2 ? in.scale * in.h2 * std::sin(3 * 2 * kPi * t * in.c2) : 0.0L;
            }
            const long double tone1 = on1 ? in.scale * in.a1 * std::sin(2 * kPi * t * in.c1 + in.p1) : 0.0L;
            const long double tone2 = on2 ? in.scale * in.a2 * std::sin(2 * kPi * t * in.c2 + in.p2) : 0.0L;
            const long double x = tone1 + d1 + tone2 + d2 + noise * in.noiseAmplitude * in.scale;
            const long long index = static_cast<long long>(synthesis.writeIndex) + r;
            if (index >= 1 && index <= count) {
                line.value[static_cast<std::size_t>(index - 1)] = static_cast<double>(x);
                line.threshold[static_cast<std::size_t>(index - 1)] = static_cast<double>(in.threshold);
                toneEnergy += (tone1 + tone2) * (tone1 + tone2);
                toneSamples += on1 || on2 ? 1 : 0;
            }
        }
        synthesis.writeIndex += static_cast<std::int32_t>(in.n) + (i < combinations ? gap : 0);
    }

    // From the synthesis's units (signalScale for a tone of amplitude 1) to the line's.
    const LineCoding coding = lineCodingOf(s);
    const double toLine = scale > 0 ? sinePeakAtDbm0(s.lineLevelDbm0, coding) / static_cast<double>(scale) : 0.0;
    for (double& v : line.value) v *= toLine;
    for (double& v : line.threshold) v *= toLine;
    if (s.lineBandLimit) BandLimit(rate, s.lineBandLowHz, s.lineBandHighHz).run(line.value);
    codeLine(line.value, line.rate, s);
    applyDropouts(line.value, rate, s.lineDropoutsPerSecond, s.lineDropoutMs, lineSeed);
    if (under.background != nullptr && toneSamples > 0) {
        const double toneRms = std::sqrt(static_cast<double>(toneEnergy / toneSamples)) * std::fabs(toLine);
        under.background->addTo(line.value, line.rate, toneRms * std::pow(10.0, under.levelDb / 20.0), under.seed);
    }
}

void Synthesizer::synthesizeAnswerOnLine(SampleArray& array) {
    Settings& s = settings();
    if (s.answerSimulationOn != kAnswerSimulationOn) return;
    LineSignal line;
    synthesizeLine(line);
    applyCoding(line.value, lineCodingOf(s));
    array.clear();
    for (std::size_t k = 0; k < line.value.size(); ++k) {
        array.sample(k + 1) = line.value[k] > line.threshold[k] ? 255 : 0;
    }
    array.setCount(static_cast<std::uint16_t>(line.value.size()));
    array.setRate(s.sampleRate);

    markNewAnswer(s);
}

} // namespace kalvar
