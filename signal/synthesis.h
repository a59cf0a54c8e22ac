// Synthesis of test signals: a whole answer into the sample array, and the shared set-up of a
// single combination.
//
// prepareSynthesis applies the simulation deviations (amplitude ratio, phases, threshold,
// timing, noise level, frequencies) to the nominal combination and leaves the result in the
// synthesis state; the deviations are drawn from the one generator (random.h) in a fixed order.
// synthesizeAnswer writes the answer packet as one-bit samples (255 above the threshold, else
// 0) after a background of zeros or quantised noise. The state is single precision, the
// arithmetic extended precision.
#pragma once

#include <array>
#include <cstdint>

#include "base/settings.h"
#include "signal/sample_array.h"

namespace kalvar {

enum class SynthesisMode { Answer, Single };

// Highest usable entry of answerCombinations.
inline constexpr int kMaxAnswerCombinations = 30;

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

// The one global synthesis state.
extern SynthesisState synthesis;

// Computes the synthesis state for the next combination (answer mode: the entry
// answerCombinations[synthesis.answerIndex]; single mode: singleCombination).
void prepareSynthesis(SynthesisMode mode, Settings& s = settings);

// Appends the combination answerCombinations[synthesis.answerIndex] after
// synthesis.writeIndex and advances writeIndex. Samples beyond the block are not written (the
// noise draws are still taken, one per sample).
void synthesizeCombination(SampleArray& array = sampleArray, Settings& s = settings);

// Builds the whole answer in the array: background, the combinations 1..answerCombinationCount
// from sample answerStartSample + 1 on, the header (count, rate), and clears the signal state
// flags. Does nothing unless answerSimulationOn is 1.
void synthesizeAnswer(SampleArray& array = sampleArray, Settings& s = settings);

} // namespace kalvar
