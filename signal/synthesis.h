// Synthesis of test signals: a whole answer into the sample array, and the shared set-up of a
// single combination.
//
// prepareSynthesis applies the simulation deviations (amplitude ratio, phases, threshold,
// timing, noise level, frequencies) to the nominal combination and leaves the result in the
// synthesis state; the deviations are drawn from the synthesizer's generator in a fixed order.
// synthesizeAnswer writes the answer packet as one-bit samples (255 above the threshold, else
// 0) after a background of zeros or quantised noise. The state is single precision, the
// arithmetic extended precision. Both are methods of a Synthesizer, which holds the state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/settings.h"
#include "signal/random.h"
#include "signal/sample_array.h"

namespace kalvar {

class LineBackground;

// A background laid under the answer's line (signal/line_background.h): its level in dB
// relative to the RMS of the answer's tones while they sound, and the seed of its place.
struct LineUnder {
    std::shared_ptr<const LineBackground> background; // none: nothing under the line
    double levelDb = 0.0;
    std::uint64_t seed = 0;
};

enum class SynthesisMode { Answer, Single };

// Where one combination of the last synthesized answer went: samples start + 1 ... start + count
// (sample numbers from 1; parts beyond the block were not written) carry `combination`.
struct SynthesisSpan {
    std::int32_t start = 0;
    std::uint16_t count = 0;
    std::uint8_t combination = 0;
};

struct SynthesisState {
    float amplitude1 = 1.0f, amplitude2 = 1.0f; // relative amplitudes of the lower and upper tone
    float phase1 = 0.0f, phase2 = 0.0f;         // start phases in radians
    float thresholdLevel = 0.0f;                // quantiser threshold, already times signalScale
    float noiseAmplitude = 0.0f;                // peak noise relative to a tone amplitude of 1
    float simDuration = 0.0f;                   // one answer combination, seconds
    float singleDuration = 0.0f;                // the single combination, seconds
    std::uint16_t samplesPerCombination = 0;    // round(sampleRate * simDuration)
    float freqDev1 = 0.0f, freqDev2 = 0.0f;     // frequency deviations in Hz
    float cycles1 = 0.0f, cycles2 = 0.0f;       // periods of each tone within one combination
    std::uint8_t answerIndex = 0;               // entry of answerCombinations being made
    std::int32_t writeIndex = 0;                // sample number after which the next one goes
    // The combinations of the last answer in the order written (entries 0 .. spanCount - 1); an
    // answer entry of 0 is listed with combination 0 (its samples hold no tones).
    std::array<SynthesisSpan, kMaxAnswerCombinations> spans{};
    int spanCount = 0;
};

// Running totals of the work the fast form handed to the literal evaluation (tests compare them
// before and after a call): single samples whose value lay too close to the threshold, and whole
// combinations or backgrounds whose inputs were out of the range the error bound covers.
struct FallbackCounts {
    std::uint64_t samples = 0;
    std::uint64_t combinations = 0;
    std::uint64_t backgrounds = 0;
};

// The single combination over the 621 points of its graphs (0 .. 620), quantised: 1 where the
// value the quantiser sees lies above the threshold, else 0. The single analysis works on it.
inline constexpr int kSinglePoints = 621;
using PulseTrace = std::array<std::uint8_t, kSinglePoints>;

// A quantised single trace with what the pulse graph reports of it: points at 1, and the changes
// between 0 and 1 along it (the first rise included).
struct SingleTrace {
    PulseTrace points{};
    std::uint16_t pulseCount = 0;
    std::int32_t edgeCount = 0;
};

// The line of a whole answer before the comparator: sample k + 1 of the signal at index k, in
// full-scale units (-1..1, see signal/line_model.h), with the comparator's threshold for each
// sample (it follows the threshold deviation of the combination the sample belongs to).
struct LineSignal {
    std::vector<double> value;
    std::vector<double> threshold;
    std::uint32_t rate = 0;
};

// A synthesizer: the settings it reads (owned by the caller, which may change them between
// calls), its own generator, the synthesis state of the combination being made and the spans of
// the last answer. Synthesizers share nothing, so several run at once on several threads.
class Synthesizer {
public:
    explicit Synthesizer(Settings& settings) : settings_(&settings) {}

    Settings& settings() const { return *settings_; }

    RandomGenerator random;
    SynthesisState synthesis;
    FallbackCounts fallbackCounts;
    // Laid under the line by synthesizeLine once the line model is done with it; while one is
    // set, synthesizeAnswer goes through the line (synthesizeAnswerOnLine) whatever the settings.
    LineUnder under;

    // Computes the synthesis state for the next combination (answer mode: the entry
    // answerCombinations[synthesis.answerIndex]; single mode: singleCombination).
    void prepareSynthesis(SynthesisMode mode);

    // Appends the combination answerCombinations[synthesis.answerIndex] after
    // synthesis.writeIndex and advances writeIndex. Samples beyond the block are not written (the
    // noise draws are still taken, one per sample).
    void synthesizeCombination(SampleArray& array);

    // Builds the whole answer in the array: background, the combinations 1..answerCombinationCount
    // from sample answerStartSample + 1 on, the header (count, rate), and clears the signal state
    // flags. Does nothing unless answerSimulationOn is 1. While a part of the line model is on
    // (lineModelInUse) or a background lies under the line, both go through
    // synthesizeAnswerOnLine instead.
    void synthesizeAnswer(SampleArray& array);

    // The same two with every sample computed the literal way, in extended precision (the
    // yardstick of the fast form, and its fallback).
    void synthesizeCombinationReference(SampleArray& array);
    void synthesizeAnswerReference(SampleArray& array);

    // A fresh noise draw n in (-1, 1].
    long double noiseDraw() { return 1.0L - 2.0L * random.uniform(); }

    // The single combination after prepareSynthesis(Single): the value the quantiser sees at
    // point i (0 .. 620) of its graphs, both tones without harmonics plus noise that is not scaled
    // by signalScale; and whether that lies above the threshold. Each takes one noise draw.
    long double singleQuantiserValue(int point);
    bool singlePointHigh(int point);

    // The quantised trace of the single combination, points 0 .. 620 in order (621 noise draws).
    SingleTrace quantiseSingle();

    // The whole answer as the line carries it to the comparator: the sum of the tones with the
    // deviations and noise, each sample evaluated the literal way from the same draws in the same
    // order as synthesizeAnswerReference, with the tone skew and the pauses between combinations,
    // at lineLevelDbm0, band-limited and interrupted as the line model's fields say; the coding
    // is left to the consumer (applyCoding at the rate it reads the line at). Then `under`'s
    // background, if any, at its level against the RMS of the tones (both, without noise or
    // harmonics, over the samples of the block where they sound). Records the spans as
    // synthesizeAnswer does. Empty unless answerSimulationOn is 1.
    void synthesizeLine(LineSignal& line);

    // The answer through the line model, coding included, and the comparator: what
    // synthesizeAnswer writes when lineModelInUse. Header and state flags as synthesizeAnswer.
    void synthesizeAnswerOnLine(SampleArray& array);

    // The last sample number the last answer's combinations reach (its spans), written or not;
    // 0 before any answer. Beyond the signal's count, the answer was cut there.
    std::int64_t answerLastSample() const;

private:
    // A new answer in the array: nothing of it has been drawn, loaded, saved, processed or decoded.
    static void markNewAnswer(Settings& s);
    void combinationWith(SampleArray& array, bool literal);
    void answerWith(SampleArray& array, bool literal);
    bool fastCombination(SampleArray& array, std::int32_t writeIndex);
    void background(SampleArray& array, std::uint16_t count);
    void recordSpan(unsigned n);

    Settings* settings_;
};

} // namespace kalvar
