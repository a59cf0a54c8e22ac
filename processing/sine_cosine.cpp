// Receiver 1: every tone correlated with a sine and a cosine reference.
//
// A window's used samples are +1 (at 1) and -1 or 0 (at 0, by zeroSampleIsMinusOne); each tone's
// in-phase and quadrature sums are taken with precomputed double sums of the sines and cosines
// of four samples at a time. That differs from the sequential extended-precision sum by at most
// 2 n (n + 1) 2^-52 for n used samples; where this could move the magnitude across a rounding
// boundary (or decide the Max(Sin, Cos) comparison the other way), the tone is summed again
// sample by sample in extended precision from extended-precision references, in the order and
// with the values of the per-sample form, so both forms give the same integers.
#include <cmath>
#include <cstring>
#include <memory>

#include "processing/correlation.h"
#include "processing/receivers.h"

namespace kalvar {

using namespace estimation_detail;

namespace {

void buildSineCosine(Plan& plan) {
    const unsigned n = plan.key.length;
    const int k = plan.key.count;
    const std::size_t width = 2 * static_cast<std::size_t>(k);
    plan.sineCosine.resize(n * width);
    for (int o = 1; o <= k; ++o) {
        for (unsigned r = 1; r <= n; ++r) {
            const long double theta = referenceAngle(r, n, plan.key.counts[o].F);
            const std::size_t at = (r - 1) * width + 2 * (o - 1);
            plan.sineCosine[at] = static_cast<double>(referenceSine(theta));
            plan.sineCosine[at + 1] = static_cast<double>(referenceCosine(theta));
        }
    }
    if (n > kGroupedLength) return;

    // Subset sums of each group of four, summed in rising sample order.
    const unsigned groups = (n + 3) / 4;
    plan.groupSums.assign(groups * 16 * width, 0.0);
    plan.signedGroupSums.assign(groups * 16 * width, 0.0);
    plan.groupMask.assign(groups, 0);
    for (unsigned g = 0; g < groups; ++g) {
        const unsigned inGroup = std::min(4u, n - 4 * g);
        plan.groupMask[g] = static_cast<std::uint8_t>((1u << inGroup) - 1);
        for (unsigned m = 0; m < 16; ++m) {
            double* sum = &plan.groupSums[(g * 16 + m) * width];
            double* signedSum = &plan.signedGroupSums[(g * 16 + m) * width];
            for (unsigned b = 0; b < inGroup; ++b) {
                const double* row = &plan.sineCosine[(4 * g + b) * width];
                const bool in = (m >> b) & 1;
                for (std::size_t j = 0; j < width; ++j) {
                    if (in) sum[j] += row[j];
                    signedSum[j] += in ? row[j] : -row[j];
                }
            }
        }
    }
}

// The magnitude from the fast sums when the error bound settles it.
bool settledMagnitude(double a, double d, double err, int form, long long& out) {
    if (form == kFormSinPlusCos) {
        const double v = std::sqrt(a * a + d * d);
        return settledRound(v, 2 * err + v * 0x1p-48, out);
    }
    const double fa = std::fabs(a), fd = std::fabs(d);
    long long ra = 0, rd = 0;
    const bool okA = settledRound(fa, err + fa * 0x1p-50, ra);
    const bool okD = settledRound(fd, err + fd * 0x1p-50, rd);
    if (fa - fd > 2 * err) {
        out = ra;
        return okA;
    }
    if (fd - fa > 2 * err) {
        out = rd;
        return okD;
    }
    out = ra;
    return okA && okD && ra == rd;
}

using DoublePair = double __attribute__((vector_size(16)));

inline DoublePair loadPair(const double* p) {
    DoublePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Six oscillators: twelve sums in six register pairs.
struct SixSums {
    DoublePair a0{}, a1{}, a2{}, a3{}, a4{}, a5{};
    void add(const double* p) {
        a0 += loadPair(p);
        a1 += loadPair(p + 2);
        a2 += loadPair(p + 4);
        a3 += loadPair(p + 6);
        a4 += loadPair(p + 8);
        a5 += loadPair(p + 10);
    }
    void subtract(const double* p) {
        a0 -= loadPair(p);
        a1 -= loadPair(p + 2);
        a2 -= loadPair(p + 4);
        a3 -= loadPair(p + 6);
        a4 -= loadPair(p + 8);
        a5 -= loadPair(p + 10);
    }
    void addScaled(double x, const double* p) {
        const DoublePair xx = {x, x};
        a0 += xx * loadPair(p);
        a1 += xx * loadPair(p + 2);
        a2 += xx * loadPair(p + 4);
        a3 += xx * loadPair(p + 6);
        a4 += xx * loadPair(p + 8);
        a5 += xx * loadPair(p + 10);
    }
    void store(double* out) const {
        const DoublePair all[6] = {a0, a1, a2, a3, a4, a5};
        std::memcpy(out, all, sizeof all);
    }
};

unsigned nibble(const std::vector<std::uint64_t>& row, unsigned g) {
    return static_cast<unsigned>(row[g / 16] >> (4 * (g % 16))) & 0xF;
}

// Sums of the window with every sine and cosine of the plan: sums[2o - 2] (sine) and
// sums[2o - 1] (cosine) for oscillator o.
void sineCosineSums(const Plan& plan, const WindowBits& w, double* sums) {
    const int k = plan.key.count;
    const std::size_t width = 2 * static_cast<std::size_t>(k);
    const unsigned n = plan.key.length;
    if (k == 6 && plan.grouped()) {
        SixSums acc;
        const unsigned groups = (n + 3) / 4;
        const double* plain = plan.groupSums.data();
        const double* signedSums = plan.signedGroupSums.data();
        for (unsigned g = 0; g < groups; ++g) {
            const unsigned used = nibble(w.used, g);
            if (used == 0) continue;
            const unsigned ones = nibble(w.ones, g);
            const std::size_t base = static_cast<std::size_t>(g) * 16;
            if (w.zeroLevel == 0) {
                acc.add(plain + (base + ones) * 12);
            } else if (used == plan.groupMask[g]) {
                acc.add(signedSums + (base + ones) * 12);
            } else {
                acc.add(plain + (base + ones) * 12);
                acc.subtract(plain + (base + (used & ~ones)) * 12);
            }
        }
        acc.store(sums);
        return;
    }
    for (std::size_t j = 0; j < width; ++j) sums[j] = 0.0;
    if (k == 6) {
        SixSums acc;
        for (unsigned r = 0; r < n; ++r) {
            const int x = sampleLevel(w, r);
            if (x != 0) acc.addScaled(x, plan.sineCosine.data() + r * width);
        }
        acc.store(sums);
        return;
    }
    for (unsigned r = 0; r < n; ++r) {
        const int x = sampleLevel(w, r);
        if (x == 0) continue;
        const double* row = plan.sineCosine.data() + r * width;
        for (std::size_t j = 0; j < width; ++j) sums[j] += x * row[j];
    }
}

// Summed sample by sample in extended precision, in the order and with the values
// of the per-sample form: the same sums, so the same magnitude. A sample at level 0 adds a zero
// and is skipped.
long long exactMagnitude(Plan& plan, const WindowBits& w, int oscillator, int form) {
    const std::vector<long double>& table = exactSineCosine(plan);
    const unsigned n = plan.key.length;
    const std::size_t width = 2 * static_cast<std::size_t>(plan.key.count);
    const long double* at = table.data() + 2 * (oscillator - 1);
    long double a = 0.0L, d = 0.0L;
    for (unsigned r = 0; r < n; ++r, at += width) {
        const int x = sampleLevel(w, r);
        if (x == 0) continue;
        a += x * at[0];
        d += x * at[1];
    }
    long long value = 0;
    resultOfSums(a, 0.0L, 0.0L, d, form, value);
    return value;
}

// One tone's magnitude through the plan, into values and lastCorrelation.
void toneValue(int oscillator, Plan& plan, const WindowBits& w, const double* sums, int form, Workspace& work,
               WindowValues out) {
    long long value = 0;
    const double used = w.usedOnes + w.usedZeros;
    const double err = 2 * used * (used + 1) * 0x1p-52;
    if (!settledMagnitude(sums[2 * (oscillator - 1)], sums[2 * (oscillator - 1) + 1], err, form, value)) {
        ++work.fallbacks;
        value = exactMagnitude(plan, w, oscillator, form);
    }
    out.lastCorrelation = value;
    storeValue(out.values, oscillator, value);
}

struct SineCosineKernel {
    void begin(unsigned, const ReferenceCounts&) {}
    void step(const AngleMemo::Value&) {}
    void add(long double x, const AngleMemo::Value& theta, const AngleMemo::Value&, ReferenceSums& sums) const {
        sums.a += x * theta.sine;
        sums.d += x * theta.cosine;
    }
};

class SineCosineEstimator final : public ToneEstimator {
public:
    SineCosineEstimator() : ToneEstimator(TraceReference::SineCosine) {}
    void estimateOneReference(const WindowInput& in, int oscillator, WindowValues out) override {
        SineCosineKernel kernel;
        referenceCorrelation(in, oscillator, ReferenceKind::SineCosine, in.settings.zeroSampleIsMinusOne ? -1.0L : 0.0L,
                             kernel, out);
    }

private:
    void range(const WindowInput& in, int first, int last, WindowValues out) override {
        const Settings& s = in.settings;
        Workspace& work = in.work;
        Plan& plan = work.plans.planFor(ReferenceKind::SineCosine, s, &buildSineCosine);
        WindowBits& w = work.window;
        readWindow(in, s.zeroSampleIsMinusOne ? -1 : 0, plan.words, w);
        const int form = s.estimateResultForm;
        if (form != kFormSinPlusCos && form != kFormMaxSinCos) {
            // A result form without a rule keeps the previous correlation.
            for (int osc = first; osc <= last; ++osc) storeValue(out.values, osc, out.lastCorrelation);
            return;
        }
        double sums[2 * kMaxOscillators] = {};
        sineCosineSums(plan, w, sums);
        for (int osc = first; osc <= last; ++osc) toneValue(osc, plan, w, sums, form, work, out);
    }
};

} // namespace

std::unique_ptr<WindowEstimator> makeSineCosineEstimator() { return std::make_unique<SineCosineEstimator>(); }

} // namespace kalvar
