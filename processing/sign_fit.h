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
// another pair (the strong tone with the limiter's product in place of the weak one); within
// the window the smaller cost decides, which is not always the pair that was sent. The twist
// of the line's other windows tells them apart (LineTwist below).
//
// The receiver values a combination by the share of the cost of no model (J0 = the number of
// used samples) that its fit removes (estimation.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

    // The twist of each combination's last fit in dB, the low tone's level over the high
    // tone's (from the energies of their coefficients); element 0 unused.
    const std::array<double, 13>& twists() const { return twist_; }

private:
    struct Tone {
        double hz = 0.0;
        std::vector<double> basis; // kBasisPerTone values per used sample, interleaved per sample
    };
    // A combination's two tones together, prepared once for every window.
    struct Pair {
        std::vector<double> bySample;                        // kDimension values per used sample, the low tone's first
        std::vector<double> byFunction;                      // the same by function: used values per basis function
        std::array<double, kDimension * kDimension> start{}; // the fit's first matrix
        std::array<double, kDimension * kDimension> startFactor{}; // its Cholesky factor
        bool startFactored = false;                                // false: not positive definite
    };
    double fitPair(const Pair& pair, const double* startLow, const double* startHigh, const double* firstStep,
                   const std::vector<float>& signs, unsigned n, double& twistDb);
    const Tone& toneFor(double hz);

    double rate_ = 0.0;
    unsigned length_ = 0, stride_ = 0, used_ = 0;
    std::array<std::uint16_t, 13> low_{}, high_{};
    std::vector<Tone> tones_;
    std::array<std::pair<int, int>, 13> pairs_{};                 // indices into tones_ per combination
    std::array<Pair, 13> pairBasis_{};                            // per combination
    std::vector<std::array<double, kBasisPerTone>> toneSums_;     // per tone, sum of s phi over the window
    std::array<std::array<double, kDimension>, 13> firstSteps_{}; // per combination, of a whole window
    std::vector<double> margin_;                                  // 1 - s y per sample of the last fit
    std::vector<char> active_;                                    // samples inside the margin
    std::vector<unsigned> moved_;    // samples that entered or left the set at the last objective
    std::array<double, 13> twist_{}; // per combination, of the last costs()
};

// The twist of the line, as the clear windows so far show it, and what it tells about the
// others.
//
// At a strong twist the signs of a combination, for a share of the start phases, are exactly
// those of the combination that has the same strong tone and the weak tone mirrored around it
// (at 2f1 - f2, where the limiter puts its product): 900 + 1300 Hz with 1300 Hz strong against
// 1300 + 1700 Hz with 1300 Hz strong, say. The two explanations differ in which of the pair's
// tones is the strong one, the low or the high, that is in the sign of the twist, and the signs
// of one window cannot tell them apart; once that sign is known, no two combinations share a
// window's signs at nominal frequencies. The line's other combinations tell it: a line has one
// twist, and most combinations at any twist have signs that no other combination explains.
//
// So a window whose best fit clearly beats every other is a candidate note of its fitted twist
// (counted as +-1 from kNoteFullDb on). It is noted only when the window before or after it
// clears with the same combination and the same tone the stronger one. A combination of the
// shortest length a line may send (30 ms) fills two whole 10 ms windows wherever it falls, and
// within it the twist keeps its sign; a window across the boundary of two combinations holds no
// pair, and when it clears anyway its best fit is often the mirror of one of them, with the twist
// the wrong way round. Such lone windows, noted, pulled the mean below certainty in the middle of
// answers. The notes weigh less with each window (a line's twist may change between answers);
// once they weigh a pair of windows' worth and their weighted mean leaves no doubt about the
// sign, every fit pays kAgainstCost per dB of twist the other way.
class LineTwist {
public:
    static constexpr double kClearShare = 0.25;    // the best cost at most this share of J0,
    static constexpr double kClearGap = 5.0;       // and every other at least this much above it
    static constexpr double kKeep = 0.98;          // weight a note keeps per window
    static constexpr double kNoteFullDb = 3.0;     // a note of this twist or more counts as +-1
    static constexpr double kLeastWeight = 1.5;    // weight of the notes that gives a sign (a pair),
    static constexpr double kLeastAgreement = 0.8; // when their mean is at least this far from 0
    static constexpr double kAgainstCost = 3.0;    // per dB of a fit's twist against the sign

    // A clear window's best fit: its combination and its twist.
    struct ClearFit {
        int combination = 0;
        double twistDb = 0.0;
    };

    // The best fit of a clear window: when the best cost of combinations 1..count is at most
    // kClearShare of cost[0] and every other at least kClearGap above it.
    static std::optional<ClearFit> clearFit(const std::array<double, 13>& cost, const std::array<double, 13>& twist,
                                            int count);

    // Nothing known.
    void forget() {
        sum_ = weight_ = 0.0;
        last_.reset();
        lastNoted_ = false;
    }
    // One window later, with that window's clear fit, if it had one: noted, together with the
    // window before, when that one cleared with the same combination and a twist of the same
    // sign.
    void advance(std::optional<ClearFit> fit);
    // +1 the low tones are the stronger ones, -1 the high tones, 0 not known.
    int sign() const;
    // The costs of combinations 1..12 with the twist cost of fits against sign().
    void weigh(std::array<double, 13>& cost, const std::array<double, 13>& twist) const;

private:
    void note(double twistDb);

    double sum_ = 0.0, weight_ = 0.0;
    std::optional<ClearFit> last_; // the window before's clear fit
    bool lastNoted_ = false;       // and whether it is noted already
};

} // namespace kalvar
