// Receiver 2: every tone correlated with the square waves of its sine and cosine.
//
// The references are +1/-1 levels: either stepped by two counters of q = n / F samples
// (estimateDiscretization bit 1, "regular") or the signs of the sine and cosine (bit 0,
// "real"). Every sum is a difference of bit counts, the same integer as the per-sample
// extended-precision sum.
#include <memory>

#include "processing/correlation.h"
#include "processing/receivers.h"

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
        : regular((s.estimateDiscretization & kDiscretizationRegular) != 0),
          real((s.estimateDiscretization & kDiscretizationReal) != 0) {}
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

class SquareWaveEstimator final : public ToneEstimator {
public:
    SquareWaveEstimator() : ToneEstimator(TraceReference::SquareWaves) {}
    void estimateOneReference(const WindowInput& in, int oscillator, WindowValues out) override {
        SquareWaveKernel kernel(in.settings);
        referenceCorrelation(in, oscillator, ReferenceKind::SquareWave, in.settings.zeroSampleIsMinusOne ? -1.0L : 0.0L,
                             kernel, out);
    }

private:
    void range(const WindowInput& in, int first, int last, WindowValues out) override {
        levelRowsRange(in, ReferenceKind::SquareWave, &buildSquareWaves, in.settings.zeroSampleIsMinusOne ? -1 : 0,
                       false, first, last, out);
    }
};

} // namespace

std::unique_ptr<WindowEstimator> makeSquareWaveEstimator() { return std::make_unique<SquareWaveEstimator>(); }

} // namespace kalvar
