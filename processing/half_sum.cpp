// Receiver 3: per combination, the window correlated with the four products of square waves at
// half the sum (F periods) and half the difference (G periods) of its two tones.
//
// A used sample at 0 always counts as -1. Every sum is a difference of bit counts, the same
// integer as the per-sample extended-precision sum. The strongest combination decides.
#include <memory>

#include "processing/correlation.h"
#include "processing/receivers.h"

namespace kalvar {

using namespace estimation_detail;

namespace {

void setBit(std::vector<std::uint64_t>& row, unsigned r) { row[r / 64] |= std::uint64_t{1} << (r % 64); }

void buildProductLevels(const PlanKey& key, const ReferenceCounts& c, std::vector<std::uint64_t>* rows) {
    const unsigned n = key.length;
    for (unsigned r = 1; r <= n; ++r) {
        const long double theta = referenceAngle(r, n, c.F);
        const long double phi = referenceAngle(r, n, c.G);
        const int s1 = sgn(referenceSine(theta)), c1 = sgn(referenceCosine(theta));
        const int s2 = sgn(referenceSine(phi)), c2 = sgn(referenceCosine(phi));
        if (s2 * s1 > 0) setBit(rows[0], r - 1); // A
        if (c2 * c1 > 0) setBit(rows[1], r - 1); // D
        if (c2 * s1 > 0) setBit(rows[2], r - 1); // B
        if (s2 * c1 > 0) setBit(rows[3], r - 1); // C
    }
}

void buildHalfSums(Plan& plan) {
    for (int o = 1; o <= plan.key.count; ++o) {
        for (int i = 0; i < 4; ++i) plan.levelBits[o][i].assign(plan.words, 0);
        buildProductLevels(plan.key, plan.key.counts[o], plan.levelBits[o]);
    }
}

struct HalfSumKernel {
    void begin(unsigned, const ReferenceCounts&) {}
    void step(const AngleMemo::Value&) {}
    void add(long double x, const AngleMemo::Value& theta, const AngleMemo::Value& phi, ReferenceSums& sums) const {
        const int s1 = sgn(theta.sine), c1 = sgn(theta.cosine);
        const int s2 = sgn(phi.sine), c2 = sgn(phi.cosine);
        sums.a += x * s2 * s1;
        sums.b += x * c2 * s1;
        sums.c += x * s2 * c1;
        sums.d += x * c2 * c1;
    }
};

class HalfSumEstimator final : public CorrelatingEstimator {
public:
    void estimateOneReference(const WindowInput& in, int oscillator, WindowValues out) override {
        HalfSumKernel kernel;
        referenceCorrelation(in, oscillator, ReferenceKind::HalfSum, -1.0L, kernel, out);
    }
    // The strongest combination, when it stands alone.
    std::uint8_t decide(const OscillatorValues& values) const override {
        const auto [p1, w1] = argmaxExcluding(values, kExcludeNothing, kExcludeNothing);
        const auto [p2, w2] = argmaxExcluding(values, p1, p1);
        (void)w1;
        (void)w2;
        return p1 != p2 ? static_cast<std::uint8_t>(p1) : 0;
    }
    // One combination, its own oscillator: the strongest must reach the gate.
    bool carries(const OscillatorValues& values, double usedSamples, double gate) const override {
        return argmaxExcluding(values, kExcludeNothing, kExcludeNothing).second >= gate * usedSamples;
    }

private:
    void range(const WindowInput& in, int first, int last, WindowValues out) override {
        levelRowsRange(in, ReferenceKind::HalfSum, &buildHalfSums, -1, true, first, last, out);
    }
};

} // namespace

std::unique_ptr<WindowEstimator> makeHalfSumEstimator() { return std::make_unique<HalfSumEstimator>(); }

} // namespace kalvar
