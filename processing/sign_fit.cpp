#include "processing/sign_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "processing/estimation_detail.h"
#include "processing/receivers.h"
#include "processing/window_estimator.h"

namespace kalvar {

namespace {

constexpr int D = SignFit::kDimension;
constexpr int B = SignFit::kBasisPerTone;

using Matrix = std::array<double, D * D>;
using Vector = std::array<double, D>;

// The Cholesky factor of the symmetric positive definite H (lower triangle used, and replaced by
// the factor). False when H is not numerically positive definite.
bool factor(Matrix& h) {
    for (int j = 0; j < D; ++j) {
        double d = h[j * D + j];
        for (int k = 0; k < j; ++k) d -= h[j * D + k] * h[j * D + k];
        if (!(d > 0.0)) return false;
        d = std::sqrt(d);
        h[j * D + j] = d;
        for (int i = j + 1; i < D; ++i) {
            double v = h[i * D + j];
            for (int k = 0; k < j; ++k) v -= h[i * D + k] * h[j * D + k];
            h[i * D + j] = v / d;
        }
    }
    return true;
}

// Solves L L^T x = g for the factor L.
void substitute(const Matrix& l, const Vector& g, Vector& x) {
    Vector y{};
    for (int i = 0; i < D; ++i) {
        double v = g[i];
        for (int k = 0; k < i; ++k) v -= l[i * D + k] * y[k];
        y[i] = v / l[i * D + i];
    }
    for (int i = D - 1; i >= 0; --i) {
        double v = y[i];
        for (int k = i + 1; k < D; ++k) v -= l[k * D + i] * x[k];
        x[i] = v / l[i * D + i];
    }
}

// Solves H x = g by Cholesky; false when H is not numerically positive definite.
bool solve(Matrix h, const Vector& g, Vector& x) {
    if (!factor(h)) return false;
    substitute(h, g, x);
    return true;
}

// H += sign * phi phi^T (lower triangle).
inline void rankOne(Matrix& h, const double* phi, double sign) {
    for (int i = 0; i < D; ++i) {
        const double pi = sign * phi[i];
        for (int j = 0; j <= i; ++j) h[i * D + j] += pi * phi[j];
    }
}

inline double dot(const Vector& w, const double* phi) {
    double v = 0.0;
    for (int i = 0; i < D; ++i) v += w[i] * phi[i];
    return v;
}

// The margins 1 - s y for the coefficients w, four samples at a time in the lanes of a vector
// (columns: the pair's basis by function, each `stride` long), of as many of the first n samples
// as fill groups of four; returns how many. Every lane does the same operations in the same
// order as one sample's 1 - s (w . phi) alone.
template <typename V>
__attribute__((always_inline)) inline unsigned marginLanes(const Vector& w, const double* columns, std::size_t stride,
                                                           const float* signs, unsigned n, double* margin) {
    V wv[D];
    for (int k = 0; k < D; ++k) wv[k] = V{} + w[static_cast<std::size_t>(k)];
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) {
        V v = V{};
#pragma GCC unroll 8
        for (int k = 0; k < D; ++k) {
            V p;
            std::memcpy(&p, columns + static_cast<std::size_t>(k) * stride + i, sizeof p);
            v += wv[k] * p;
        }
        const V s = {signs[i], signs[i + 1], signs[i + 2], signs[i + 3]};
        const V m = 1.0 - s * v;
        std::memcpy(margin + i, &m, sizeof m);
    }
    return i;
}

using Lanes4 = double __attribute__((vector_size(4 * sizeof(double))));

unsigned margins4(const Vector& w, const double* columns, std::size_t stride, const float* signs, unsigned n,
                  double* margin) {
    return marginLanes<Lanes4>(w, columns, stride, signs, n, margin);
}

#if defined(__x86_64__) || defined(__i386__)
// The same with the processor's 256-bit registers, where it has them. Only AVX: with fused
// multiply-adds the compiler would join the multiplications to the additions, which rounds
// otherwise.
__attribute__((target("avx"))) unsigned margins4Avx(const Vector& w, const double* columns, std::size_t stride,
                                                    const float* signs, unsigned n, double* margin) {
    return marginLanes<Lanes4>(w, columns, stride, signs, n, margin);
}

const auto kMargins4 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") ? &margins4Avx : &margins4;
}();
#else
constexpr auto kMargins4 = &margins4;
#endif

} // namespace

void SignFit::prepare(double sampleRate, unsigned length, unsigned stride, const std::array<std::uint16_t, 13>& low,
                      const std::array<std::uint16_t, 13>& high) {
    if (stride == 0) stride = 1;
    if (sampleRate == rate_ && length == length_ && stride == stride_ && low == low_ && high == high_) return;
    rate_ = sampleRate;
    length_ = length;
    stride_ = stride;
    low_ = low;
    high_ = high;
    used_ = length == 0 ? 0 : (length + stride - 1) / stride;
    tones_.clear();
    tones_.reserve(24);
    for (int k = 1; k <= 12; ++k) {
        const auto index = [this](double hz) {
            for (std::size_t i = 0; i < tones_.size(); ++i) {
                if (tones_[i].hz == hz) return static_cast<int>(i);
            }
            toneFor(hz);
            return static_cast<int>(tones_.size() - 1);
        };
        pairs_[static_cast<std::size_t>(k)] = {index(low[static_cast<std::size_t>(k)]),
                                               index(high[static_cast<std::size_t>(k)])};
    }
    // Per combination its pair's basis, by sample and by function, and the matrix of the start
    // (every sample inside the margin), which depends on the window's signs no more than the
    // basis does, with its factor.
    for (int k = 1; k <= 12; ++k) {
        const Tone& a = tones_[static_cast<std::size_t>(pairs_[static_cast<std::size_t>(k)].first)];
        const Tone& b = tones_[static_cast<std::size_t>(pairs_[static_cast<std::size_t>(k)].second)];
        Pair& pair = pairBasis_[static_cast<std::size_t>(k)];
        pair.bySample.assign(static_cast<std::size_t>(used_) * D, 0.0);
        pair.byFunction.assign(static_cast<std::size_t>(used_) * D, 0.0);
        pair.start = {};
        for (unsigned i = 0; i < used_; ++i) {
            double* phi = pair.bySample.data() + static_cast<std::size_t>(i) * D;
            std::copy_n(a.basis.data() + static_cast<std::size_t>(i) * B, B, phi);
            std::copy_n(b.basis.data() + static_cast<std::size_t>(i) * B, B, phi + B);
            for (int c = 0; c < D; ++c) pair.byFunction[static_cast<std::size_t>(c) * used_ + i] = phi[c];
            rankOne(pair.start, phi, 1.0);
        }
        for (int c = 0; c < D; ++c) pair.start[static_cast<std::size_t>(c * D + c)] += kLambda;
        pair.startFactor = pair.start;
        pair.startFactored = factor(pair.startFactor);
    }
}

const SignFit::Tone& SignFit::toneFor(double hz) {
    Tone t;
    t.hz = hz;
    t.basis.resize(static_cast<std::size_t>(used_) * B);
    const double centre = (static_cast<double>(length_) - 1.0) / 2.0;
    const double half = std::max(centre, 0.5);
    // Each column scaled to a mean square of about 1, so that lambda weighs every one alike:
    // Legendre polynomial P_d times cosine and sine, d = 0, 1, ...
    for (unsigned i = 0; i < used_; ++i) {
        const double r = static_cast<double>(i) * stride_;
        const double u = (r - centre) / half; // -1 .. +1
        const double theta = 2.0 * std::numbers::pi * hz * (r - centre) / rate_;
        const double c = std::cos(theta), s = std::sin(theta);
        double* b = t.basis.data() + static_cast<std::size_t>(i) * B;
        double previous = 0.0, p = 1.0; // P_(d-1)(u) and P_d(u)
        for (int d = 0; 2 * d < B; ++d) {
            if (d >= 1) {
                const double next = d == 1 ? u : ((2.0 * d - 1.0) * u * p - (d - 1.0) * previous) / d;
                previous = p;
                p = next;
            }
            const double scale = std::sqrt(2.0 * (2.0 * d + 1.0));
            b[2 * d] = scale * p * c;
            b[2 * d + 1] = scale * p * s;
        }
    }
    tones_.push_back(std::move(t));
    return tones_.back();
}

double SignFit::fitPair(const Pair& pair, const double* startLow, const double* startHigh, const double* firstStep,
                        const std::vector<float>& signs, unsigned n, double& twistDb) {
    // The start: every sample inside the margin (w = 0). Its matrix is the prepared one when the
    // window is whole; g = sum of s phi is the two tones' own sums (toneSums_).
    const double* basis = pair.bySample.data();
    const bool whole = n == used_;
    Matrix h = whole ? pair.start : Matrix{};
    if (!whole) {
        for (unsigned i = 0; i < n; ++i) rankOne(h, basis + static_cast<std::size_t>(i) * D, 1.0);
        for (int k = 0; k < D; ++k) h[k * D + k] += kLambda;
    }
    Vector g{};
    std::copy_n(startLow, B, g.begin());
    std::copy_n(startHigh, B, g.begin() + B);

    std::vector<char>& active = active_;
    active.assign(n, 1);
    std::vector<double>& margin = margin_;
    margin.assign(n, 0.0);

    // The samples whose place against the margin differs from the set, of the last objective, in
    // order: found in the pass that sums J, whose chain of additions leaves the time for it.
    std::vector<unsigned>& moved = moved_;
    moved.resize(n);
    unsigned movedCount = 0;
    const auto objective = [&](const Vector& w) {
        double j = 0.0;
        for (int k = 0; k < D; ++k) j += kLambda * w[k] * w[k];
        unsigned i = kMargins4(w, pair.byFunction.data(), used_, signs.data(), n, margin.data());
        for (; i < n; ++i) margin[i] = 1.0 - signs[i] * dot(w, basis + static_cast<std::size_t>(i) * D);
        unsigned count = 0;
        for (i = 0; i < n; ++i) {
            const double m = margin[i];
            const char in = m > 0.0 ? 1 : 0;
            if (in) j += m * m;
            moved[count] = i;
            count += in != active[i] ? 1u : 0u;
        }
        movedCount = count;
        return j;
    };

    Vector w{};
    double best = static_cast<double>(n); // J of w = 0
    for (int step = 0; step < kMaxNewtonSteps; ++step) {
        Vector x{};
        if (step == 0 && whole) {
            if (firstStep == nullptr) break;
            std::copy_n(firstStep, D, x.begin());
        } else if (!solve(h, g, x)) {
            break;
        }
        // The step to the minimum over the current set, shortened while it does not lower J.
        Vector trial = x;
        double j = objective(trial);
        for (int halving = 0; halving < 4 && j > best; ++halving) {
            for (int k = 0; k < D; ++k) trial[k] = 0.5 * (trial[k] + w[k]);
            j = objective(trial);
        }
        if (j > best) break;
        const bool converged = best - j <= 1e-9 * best;
        best = j;
        w = trial;
        // margin holds trial's margins and moved the samples that left or entered the set: update
        // the set and its matrix by them, in the samples' order.
        const bool changed = movedCount > 0;
        for (unsigned c = 0; c < movedCount; ++c) {
            const unsigned i = moved[c];
            const char in = margin[i] > 0.0 ? 1 : 0;
            const double* phi = basis + static_cast<std::size_t>(i) * D;
            const double sign = in ? 1.0 : -1.0;
            rankOne(h, phi, sign);
            const double s = signs[i] * sign;
            for (int k = 0; k < D; ++k) g[k] += s * phi[k];
            active[i] = in;
        }
        if (!changed || converged) break;
    }
    // The twist the fit needs: a level difference beyond the receiver's frame costs extra.
    double ea = 0.0, eb = 0.0;
    for (int k = 0; k < B; ++k) {
        ea += w[k] * w[k];
        eb += w[B + k] * w[B + k];
    }
    twistDb = 0.0;
    if (ea > 0.0 && eb > 0.0) {
        twistDb = 10.0 * std::log10(ea / eb);
        const double size = std::fabs(twistDb);
        if (size > kTwistFrameDb) best += kTwistCost * (size - kTwistFrameDb);
    }
    return best;
}

void SignFit::costs(const std::vector<float>& signs, unsigned usedCount, std::array<double, 13>& cost) {
    const unsigned n = std::min<unsigned>({usedCount, used_, static_cast<unsigned>(signs.size())});
    cost[0] = static_cast<double>(n);
    twist_.fill(0.0);
    // Per tone the sum of s phi over the window, each element summed in the samples' order: a
    // pair's start gradient is its two tones' sums, the same to the last bit as summed per pair.
    toneSums_.resize(tones_.size());
    using Lanes2 = double __attribute__((vector_size(2 * sizeof(double))));
    for (std::size_t t = 0; t < tones_.size(); ++t) {
        const double* basis = tones_[t].basis.data();
        Lanes2 gv[B / 2] = {};
        for (unsigned i = 0; i < n; ++i) {
            const double s = signs[i];
            const double* phi = basis + static_cast<std::size_t>(i) * B;
#pragma GCC unroll 2
            for (int k = 0; k < B / 2; ++k) {
                Lanes2 p;
                std::memcpy(&p, phi + 2 * k, sizeof p);
                gv[k] += s * p;
            }
        }
        for (int k = 0; k < B; ++k) toneSums_[t][static_cast<std::size_t>(k)] = gv[k / 2][k % 2];
    }
    // A whole window's first Newton step solves with each pair's prepared factor: the twelve
    // solves side by side, each with the operations of substitute() in its order, so that their
    // divisions overlap.
    const bool whole = n == used_ && n > 0;
    if (whole) {
        std::array<Vector, 13> start{}, forward{};
        for (int k = 1; k <= 12; ++k) {
            const auto [low, high] = pairs_[static_cast<std::size_t>(k)];
            std::copy_n(toneSums_[static_cast<std::size_t>(low)].begin(), B,
                        start[static_cast<std::size_t>(k)].begin());
            std::copy_n(toneSums_[static_cast<std::size_t>(high)].begin(), B,
                        start[static_cast<std::size_t>(k)].begin() + B);
        }
        for (int i = 0; i < D; ++i) {
            for (std::size_t k = 1; k <= 12; ++k) {
                if (!pairBasis_[k].startFactored) continue; // no first step: the fit stays at w = 0
                const Matrix& l = pairBasis_[k].startFactor;
                double v = start[k][static_cast<std::size_t>(i)];
                for (int c = 0; c < i; ++c)
                    v -= l[static_cast<std::size_t>(i * D + c)] * forward[k][static_cast<std::size_t>(c)];
                forward[k][static_cast<std::size_t>(i)] = v / l[static_cast<std::size_t>(i * D + i)];
            }
        }
        for (int i = D - 1; i >= 0; --i) {
            for (std::size_t k = 1; k <= 12; ++k) {
                if (!pairBasis_[k].startFactored) continue;
                const Matrix& l = pairBasis_[k].startFactor;
                double v = forward[k][static_cast<std::size_t>(i)];
                for (int c = i + 1; c < D; ++c)
                    v -= l[static_cast<std::size_t>(c * D + i)] * firstSteps_[k][static_cast<std::size_t>(c)];
                firstSteps_[k][static_cast<std::size_t>(i)] = v / l[static_cast<std::size_t>(i * D + i)];
            }
        }
    }
    for (int k = 1; k <= 12; ++k) {
        if (n == 0) {
            cost[static_cast<std::size_t>(k)] = 0.0;
            continue;
        }
        const auto [low, high] = pairs_[static_cast<std::size_t>(k)];
        const double* firstStep = whole && pairBasis_[static_cast<std::size_t>(k)].startFactored
                                      ? firstSteps_[static_cast<std::size_t>(k)].data()
                                      : nullptr;
        cost[static_cast<std::size_t>(k)] = fitPair(
            pairBasis_[static_cast<std::size_t>(k)], toneSums_[static_cast<std::size_t>(low)].data(),
            toneSums_[static_cast<std::size_t>(high)].data(), firstStep, signs, n, twist_[static_cast<std::size_t>(k)]);
    }
}

std::optional<LineTwist::ClearFit> LineTwist::clearFit(const std::array<double, 13>& cost,
                                                       const std::array<double, 13>& twist, int count) {
    count = std::min(count, 12);
    if (count < 2 || !(cost[0] > 0.0)) return std::nullopt;
    int best = 1;
    for (int k = 2; k <= count; ++k)
        best = cost[static_cast<std::size_t>(k)] < cost[static_cast<std::size_t>(best)] ? k : best;
    const double j = cost[static_cast<std::size_t>(best)];
    if (!(j <= kClearShare * cost[0])) return std::nullopt;
    for (int k = 1; k <= count; ++k) {
        if (k != best && !(cost[static_cast<std::size_t>(k)] >= j + kClearGap)) return std::nullopt;
    }
    const double t = twist[static_cast<std::size_t>(best)];
    if (!std::isfinite(t)) return std::nullopt;
    return ClearFit{best, t};
}

void LineTwist::note(double twistDb) {
    sum_ += std::clamp(twistDb / kNoteFullDb, -1.0, 1.0);
    weight_ += 1.0;
}

void LineTwist::advance(std::optional<ClearFit> fit) {
    sum_ *= kKeep;
    weight_ *= kKeep;
    // The same pair with the same tone the stronger one: within one combination the twist keeps
    // its sign, while a window across a boundary read as the mirror of a pair has it the other
    // way round.
    const bool agrees = fit && last_ && last_->combination == fit->combination && last_->twistDb * fit->twistDb > 0.0;
    if (agrees) {
        if (!lastNoted_) note(last_->twistDb);
        note(fit->twistDb);
    }
    last_ = fit;
    lastNoted_ = agrees;
}

int LineTwist::sign() const {
    if (!(weight_ >= kLeastWeight)) return 0;
    const double mean = sum_ / weight_;
    return mean >= kLeastAgreement ? 1 : (mean <= -kLeastAgreement ? -1 : 0);
}

void LineTwist::weigh(std::array<double, 13>& cost, const std::array<double, 13>& twist) const {
    const int s = sign();
    if (s == 0) return;
    for (std::size_t k = 1; k <= 12; ++k) {
        const double against = -s * twist[k];
        if (against > 0.0) cost[k] += kAgainstCost * against;
    }
}

namespace {

// Receiver 4: the sign fit of every combination over one window. It values each combination by
// the share of the cost of no fit that its fit removes, in 1/kSignFitScale, a fit against the
// twist of the line's earlier windows costing more (LineTwist).
class SignFitEstimator final : public WindowEstimator {
public:
    // One fit values every combination at once.
    void estimate(const WindowInput& in, int count, WindowValues out) override { fit(in, count, out); }
    void estimateReference(const WindowInput& in, int count, WindowValues out) override { fit(in, count, out); }
    // The fit has one form; it values every combination, and the one asked for is kept.
    void estimateOne(const WindowInput& in, int oscillator, WindowValues out) override {
        estimateOneReference(in, oscillator, out);
    }
    void estimateOneReference(const WindowInput& in, int oscillator, WindowValues out) override {
        const OscillatorValues before = out.values;
        fit(in, oscillatorCount(4, in.settings), out);
        const bool known = oscillator >= 1 && oscillator <= 12;
        const std::uint16_t value = known ? out.values[static_cast<std::size_t>(oscillator)] : 0;
        const std::uint16_t count = out.values[0];
        out.values = before;
        out.values[0] = count;
        if (known) out.values[static_cast<std::size_t>(oscillator)] = value;
        out.lastCorrelation = value;
    }

    // The best-valued combination, undecided when the second ties it or when no combination
    // explains even a tenth of the window (a steady level).
    std::uint8_t decide(const OscillatorValues& values) const override {
        const auto [p1, w1] = argmaxExcluding(values, kExcludeNothing, kExcludeNothing);
        const auto [p2, w2] = argmaxExcluding(values, p1, p1);
        (void)p2;
        return w1 != w2 && w1 >= kSignFitScale / 10 ? static_cast<std::uint8_t>(p1) : 0;
    }
    // The best combination's fit must remove `gate` of the cost of no fit.
    bool carries(const OscillatorValues& values, double /*usedSamples*/, double gate) const override {
        return argmaxExcluding(values, kExcludeNothing, kExcludeNothing).second >= gate * kSignFitScale;
    }

    void windowDone() override {
        lineTwist_.advance(windowFit_);
        windowFit_.reset();
    }
    void forget() override {
        lineTwist_.forget();
        windowFit_.reset();
    }

private:
    void fit(const WindowInput& in, int count, WindowValues out) {
        using namespace estimation_detail;
        const Settings& s = in.settings;
        const unsigned n = s.windowLength;
        const unsigned stride = sampleStride(s);
        const std::uint32_t last = lastSampleOffset(s);
        const std::uint16_t mask = s.activeBitMask;
        signs_.clear();
        // The used samples inside the signal; the first one beyond it ends the window.
        for (unsigned r = 0; r < n; r += stride) {
            if (static_cast<std::uint64_t>(in.start) + r > last) break;
            signs_.push_back((in.array.data()[in.start + r] & mask) == mask ? 1.0f : -1.0f);
        }
        signFit_.prepare(static_cast<double>(s.sampleRate), n, stride, s.toneLowHz, s.toneHighHz);
        std::array<double, 13> cost{};
        signFit_.costs(signs_, static_cast<unsigned>(signs_.size()), cost);
        windowFit_ = LineTwist::clearFit(cost, signFit_.twists(), count);
        lineTwist_.weigh(cost, signFit_.twists());
        for (int k = 1; k <= count; ++k) {
            double share = cost[0] > 0.0 ? 1.0 - cost[static_cast<std::size_t>(k)] / cost[0] : 0.0;
            if (!std::isfinite(share)) share = 0.0; // no usable reference (a tone table or rate of 0)
            const double v = std::nearbyint(kSignFitScale * std::clamp(share, 0.0, 1.0));
            out.values[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(v);
            out.lastCorrelation = static_cast<long long>(v);
        }
    }

    SignFit signFit_;
    std::vector<float> signs_;
    // The twist of the line: unlike the rest, it carries between windows and weighs their fits.
    LineTwist lineTwist_;
    std::optional<LineTwist::ClearFit> windowFit_; // the last window's clear fit, not yet noted
};

} // namespace

std::unique_ptr<WindowEstimator> makeSignFitEstimator() { return std::make_unique<SignFitEstimator>(); }

} // namespace kalvar
