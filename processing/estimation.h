// Estimation: how strongly each reference frequency is present in one window of the one-bit
// signal, and which combination the window carries.
//
// Every oscillator correlates the window with an in-phase and a quadrature reference: sine and
// cosine (algorithm 1), their square waves (algorithm 2), or, for each of the twelve
// combinations, the four products of square waves at half the sum and half the difference of
// its two tones (algorithm 3). The magnitude goes to the receiver's oscillatorValues; the two
// strongest oscillators give the decision. Algorithm 4 correlates nothing: it fits each
// combination's two tones to the window's signs (sign_fit.h) and values each combination by how
// well its fit explains them, in 1/10000 (kSignFitScale) of the cost of no fit (a fit against
// the twist of the line's earlier windows costing more).
//
// Receiver::correlate and estimateWindow use precomputed references and fast sums whose rounding
// error is bounded; wherever that bound could change a rounded magnitude they sum that
// oscillator again sample by sample in extended precision, so they give the same integers as the
// straightforward per-sample form (correlateReference). The methods live in receiver.h; this
// header holds what needs no receiver.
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

// The decision of an algorithm from the oscillator values: 0..12. Algorithm 4: the best-valued
// combination, undecided when the second ties it.
std::uint8_t decideCombination(int algorithm, const OscillatorValues& values);

} // namespace kalvar
