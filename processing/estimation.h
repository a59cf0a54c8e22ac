// Estimation: how strongly each reference frequency is present in one window of the one-bit
// signal, and which combination the window carries.
//
// Each receiver of the table (receivers.h) values its oscillators in its own file
// (window_estimator.h): receiver 1 correlates every tone with a sine and a cosine, receiver 2
// with their square waves, receiver 3 every combination with the four products of square waves
// at half the sum and half the difference of its two tones, and receiver 4 fits each
// combination's two tones to the window's signs (sign_fit.h), valuing it in 1/10000
// (kSignFitScale) of the cost of no fit. The values go to the receiver's oscillatorValues; its
// rules decide from them.
//
// The correlating receivers use precomputed references and fast sums whose rounding error is
// bounded; wherever that bound could change a rounded magnitude they sum that oscillator again
// sample by sample in extended precision, so they give the same integers as the straightforward
// per-sample form (correlateReference). The methods live in receiver.h; this header holds what
// needs no receiver.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

namespace kalvar {

inline constexpr std::uint8_t kNoDecision = 255;
inline constexpr int kExcludeNothing = 100;
// Algorithm 4's value of a perfect fit.
inline constexpr std::uint16_t kSignFitScale = 10000;

// Oscillator values: element 0 the count of the last estimate, 1..12 the magnitudes.
using OscillatorValues = std::array<std::uint16_t, 13>;

// The largest of values[1..12] leaving out indices a and b (100 leaves out nothing):
// (index, value); the lowest index wins a tie, all zeros give (0, 0).
std::pair<int, std::uint16_t> argmaxExcluding(const OscillatorValues& values, int a, int b);

// The decision of receiver 1..kAlgorithmCount from the oscillator values by its rules
// (WindowEstimator::decide): 0 undecided, else 1..12; 0 for any other number.
std::uint8_t decideCombination(int algorithm, const OscillatorValues& values);

} // namespace kalvar
