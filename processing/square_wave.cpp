// Receiver 2: every tone correlated with the square waves of its sine and cosine.
//
// The references are +1/-1 levels: either stepped by two counters of q = n / F samples
// (estimateDiscretization bit 1, "regular") or the signs of the sine and cosine (bit 0,
// "real"). Every sum is a difference of bit counts, the same integer as the per-sample
// extended-precision sum.
#include <memory>

#include "processing/correlation.h"
#include "processing/receivers.h"
#include "processing/single_analysis.h"

namespace kalvar {

using namespace estimation_detail;

namespace {

void setBit(std::vector<std::uint64_t>& row, unsigned r) { row[r / 64] |= std::uint64_t{1} << (r % 64); }

// The square-wave levels at every sample, stepped exactly as the per-sample form.
void buildSquareLevels(const PlanKey& key, const ReferenceCounts& c, std::vector<std::uint64_t>& sinBits,
                       std::vector<std::uint64_t>& cosBits) {
    const unsigned n = key.length;
    RegularSquareWaves waves(n, c.F);
    const bool regular = (key.discretization & kDiscretizationRegular) != 0;
    const bool real = (key.discretization & kDiscretizationReal) != 0;
    for (unsigned r = 1; r <= n; ++r) {
        if (regular) waves.step();
        if (real) {
            const long double theta = referenceAngle(r, n, c.F);
            waves.levelSin = sgn(referenceSine(theta));
            waves.levelCos = sgn(referenceCosine(theta));
        }
        if (waves.levelSin > 0) setBit(sinBits, r - 1);
        if (waves.levelCos > 0) setBit(cosBits, r - 1);
    }
}

void buildSquareWaves(Plan& plan) {
    for (int o = 1; o <= plan.key.count; ++o) {
        for (int i = 0; i < 2; ++i) plan.levelBits[o][i].assign(plan.words, 0);
        buildSquareLevels(plan.key, plan.key.counts[o], plan.levelBits[o][0], plan.levelBits[o][1]);
    }
}

struct SquareWaveKernel {
    explicit SquareWaveKernel(const Settings& s)
        : regular((s.estimateDiscretization & kDiscretizationRegular) != 0), real((s.estimateDiscretization & kDiscretizationReal) != 0) {}
    void begin(unsigned n, const ReferenceCounts& counts) { waves.emplace(n, counts.F); }
    void step(const AngleMemo::Value& theta) {
        if (regular) waves->step();
        if (real) {
            waves->levelSin = sgn(theta.sine);
            waves->levelCos = sgn(theta.cosine);
        }
    }
    void add(long double x, const AngleMemo::Value&, const AngleMemo::Value&, ReferenceSums& sums) const {
        sums.a += x * waves->levelSin;
        sums.d += x * waves->levelCos;
    }
    bool regular, real;
    std::optional<RegularSquareWaves> waves;
};

class SquareWaveEstimator final : public WindowEstimator {
public:
    void estimate(const WindowInput& in, int count, WindowValues out) override { range(in, 1, count, out); }
    void estimateOne(const WindowInput& in, int oscillator, WindowValues out) override {
        range(in, oscillator, oscillator, out);
    }
    void estimateReference(const WindowInput& in, int count, WindowValues out) override {
        for (int osc = 1; osc <= count; ++osc) estimateOneReference(in, osc, out);
    }
    void estimateOneReference(const WindowInput& in, int oscillator, WindowValues out) override {
        SquareWaveKernel kernel(in.settings);
        referenceCorrelation(in, oscillator, ReferenceKind::SquareWave, in.settings.zeroSampleIsMinusOne ? -1.0L : 0.0L,
                             kernel, out);
    }
    std::uint8_t decide(const OscillatorValues& values) const override { return tonePairDecision(values); }
    bool carries(const OscillatorValues& values, double usedSamples, double gate) const override {
        return tonePairCarries(values, usedSamples, gate);
    }
    bool readsTrace() const override { return true; }
    std::optional<std::uint16_t> traceMagnitude(const PulseTrace& trace, long double toneHz, long double duration,
                                                unsigned stride) const override {
        return traceToneMagnitude(trace, toneHz, duration, stride, TraceReference::SquareWaves);
    }

private:
    void range(const WindowInput& in, int first, int last, WindowValues out) {
        const Settings& s = in.settings;
        Workspace& work = in.work;
        Plan& plan = work.plans.planFor(ReferenceKind::SquareWave, s, &buildSquareWaves);
        WindowBits& w = work.window;
        readWindow(in, s.zeroSampleIsMinusOne ? -1 : 0, plan.words, w);
        const int form = s.estimateResultForm;
        for (int osc = first; osc <= last; ++osc) {
            if (form == kFormSinPlusCos || form == kFormMaxSinCos) {
                const auto& rows = plan.levelBits[osc];
                out.lastCorrelation = integerResult(levelSum(w, rows[0]), 0, 0, levelSum(w, rows[1]), form);
            }
            // A result form without a rule keeps the previous correlation.
            storeValue(out.values, osc, out.lastCorrelation);
        }
    }
};

} // namespace

std::unique_ptr<WindowEstimator> makeSquareWaveEstimator() { return std::make_unique<SquareWaveEstimator>(); }

} // namespace kalvar
