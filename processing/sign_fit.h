// Algorithm 4: the combination whose two tones explain the signs of a window of the one-bit
// signal.
//
// The comparator keeps only the sign of the line signal, but its zero crossings are those of
// the line signal itself. So instead of measuring tone magnitudes in the clipped signal (where
// the limiter suppresses the weaker tone and adds products such as 2f1 - f2 that fall on other
// MF tones), each combination is asked: is there a sum of its two tones whose sign reproduces
// every sample of the window?
//
// Per combination the model is y(t) = sum over its two tones f of
//     (a0 + a1 t) cos(2 pi f t) + (b0 + b1 t) sin(2 pi f t),
// t running from -1 to +1 over the window (kBasisPerTone / 2 Legendre polynomials, here of
// degree 0 and 1): each tone with a slowly changing amplitude and phase, which covers a tone off
// its nominal frequency by a few per cent, any twist and any start phases. The eight
// coefficients w are those of a squared-hinge classifier of the window's samples (s = +1 high,
// -1 low):
//     J = lambda |w|^2 + sum over samples of max(0, 1 - s y)^2,
// minimised by Newton steps over the set of samples inside the margin. A combination that is on
// the line separates the samples (J small); any other leaves samples on the wrong side, each
// costing about 1 or more. A fit whose two tones differ by more than kTwistFrameDb pays
// kTwistCost per dB beyond it.
//
// At a strong twist the signs of some pairs, for some start phases, are exactly those of
// another pair (the strong tone with the limiter's product in place of the weak one); then the
// smaller cost decides, which is not always the pair that was sent.
//
// The receiver values a combination by the share of the cost of no model (J0 = the number of
// used samples) that its fit removes (estimation.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kalvar {

class SignFit {
public:
    // Parameters of the model.
    static constexpr int kBasisPerTone = 4;
    static constexpr int kDimension = 2 * kBasisPerTone;
    static constexpr double kLambda = 0.003;
    static constexpr int kMaxNewtonSteps = 20;
    static constexpr double kTwistFrameDb = 7.0;
    static constexpr double kTwistCost = 1.0;

    // Sets up the references for windows of `length` samples of which every `stride`-th is used
    // (from the first), at `sampleRate` Hz, for the twelve combinations of the tone tables
    // (low[k], high[k] for k = 1..12, in Hz). Nothing is done when nothing changed.
    void prepare(double sampleRate, unsigned length, unsigned stride, const std::array<std::uint16_t, 13>& low,
                 const std::array<std::uint16_t, 13>& high);

    // The cost J of every combination 1..12 (element 0 is J0, the cost of no model) for the
    // window's used samples, signs[i] = +1 or -1 for used sample i (count() of them; fewer when
    // the signal ends inside the window: the missing ones are left out).
    void costs(const std::vector<float>& signs, unsigned usedCount, std::array<double, 13>& cost);

    unsigned count() const { return used_; }

private:
    struct Tone {
        double hz = 0.0;
        std::vector<double> basis; // kBasisPerTone values per used sample, interleaved per sample
    };
    double fitPair(const Tone& a, const Tone& b, const std::vector<float>& signs, unsigned n);
    const Tone& toneFor(double hz);

    double rate_ = 0.0;
    unsigned length_ = 0, stride_ = 0, used_ = 0;
    std::array<std::uint16_t, 13> low_{}, high_{};
    std::vector<Tone> tones_;
    std::array<std::pair<int, int>, 13> pairs_{}; // indices into tones_ per combination
    std::vector<double> phi_;                     // one pair's basis, kDimension per sample
    std::vector<double> margin_;                  // 1 - s y per sample of the last fit
    std::vector<char> active_;                    // samples inside the margin
};

} // namespace kalvar
