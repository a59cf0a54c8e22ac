// Estimation: how strongly each reference frequency is present in one window of the one-bit
// signal, and which combination the window carries.
//
// Every oscillator correlates the window with an in-phase and a quadrature reference: sine and
// cosine (algorithm 1), their square waves (algorithm 2), or, for each of the twelve
// combinations, the four products of square waves at half the sum and half the difference of
// its two tones (algorithm 3). The magnitude goes to oscillatorValues; the two strongest
// oscillators give the decision.
//
// correlate and estimateWindow use precomputed references and fast sums whose rounding error
// is bounded; wherever that bound could change a rounded magnitude they sum that oscillator
// again sample by sample in extended precision, so they give the same integers as the
// straightforward per-sample form (correlateReference).
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "base/settings.h"
#include "signal/sample_array.h"

namespace kalvar {

// Element 0: number of oscillators of the last estimate (6 or 12); 1..12: magnitudes.
extern std::array<std::uint16_t, 13> oscillatorValues;

// Per algorithm 1..3 (element 0 unused): the combination decided in the last window,
// 0 undecided, 255 no decision.
extern std::array<std::uint8_t, 4> currentDecision;

inline constexpr std::uint8_t kNoDecision = 255;
inline constexpr int kExcludeNothing = 100;

// Magnitude of one oscillator (1..6, or 1..12 for algorithm 3) over the window whose first
// sample lies at byte offset start of the array; stored in oscillatorValues[oscillator].
void correlate(std::uint32_t start, int oscillator, int algorithm,
               const SampleArray& array = sampleArray, const Settings& s = settings);

// The same, evaluated per sample exactly as written, without tables (the yardstick of the fast
// form).
void correlateReference(std::uint32_t start, int oscillator, int algorithm,
                        const SampleArray& array = sampleArray, const Settings& s = settings);

// All oscillators of one algorithm for one window, the frequency diagram when
// showFrequencyDiagram is set, currentDecision[algorithm], the record for the construction,
// processingDone = true and numberDecoded = false.
void estimateWindow(std::uint32_t start, int algorithm, const SampleArray& array = sampleArray,
                    Settings& s = settings);

// Only the oscillator values of estimateWindow (steps 1 to 3), fast and reference form.
void estimateOscillators(std::uint32_t start, int algorithm, const SampleArray& array = sampleArray,
                         const Settings& s = settings);
void estimateWindowReference(std::uint32_t start, int algorithm, const SampleArray& array = sampleArray,
                             const Settings& s = settings);

// Drops the precomputed references (they are rebuilt on the next estimate).
void releaseEstimationTables();

// How many oscillator values the fast form has handed to the per-sample form so far (those whose
// rounding the error bound could not settle).
std::uint64_t estimationFallbackCount();

// The decision of an algorithm from the current oscillatorValues: 0..12.
std::uint8_t decideCombination(int algorithm);

// The largest of oscillatorValues[1..12] leaving out indices a and b (100 leaves out nothing):
// (index, value); the lowest index wins a tie, all zeros give (0, 0).
std::pair<int, std::uint16_t> argmaxExcluding(int a, int b);

} // namespace kalvar
