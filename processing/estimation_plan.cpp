#include "processing/estimation_plan.h"

#include <cstring>
#include <memory>

namespace kalvar::estimation_detail {

bool PlanKey::operator==(const PlanKey& o) const {
    if (algorithm != o.algorithm || length != o.length || discretization != o.discretization || count != o.count)
        return false;
    for (int i = 1; i <= count; ++i) {
        if (counts[i].F != o.counts[i].F || counts[i].G != o.counts[i].G) return false;
    }
    return true;
}

namespace {

// What a plan key is computed from; the key is computed again only when one of them changes.
struct PlanInputs {
    int algorithm = 0;
    unsigned length = 0;
    int discretization = 0;
    float interval = 0.0f;
    std::array<std::uint16_t, 13> toneLowHz{}, toneHighHz{};
    std::array<std::uint16_t, 7> toneHz{};

    static PlanInputs of(int algorithm, const Settings& s) {
        PlanInputs in;
        in.algorithm = algorithm;
        in.length = s.windowLength;
        in.discretization = algorithm == 2 ? (s.estimateDiscretization & kDiscretizationBits) : 0;
        in.interval = s.estimateInterval;
        in.toneLowHz = s.toneLowHz;
        in.toneHighHz = s.toneHighHz;
        in.toneHz = s.toneHz;
        return in;
    }
    bool operator==(const PlanInputs& o) const {
        return algorithm == o.algorithm && length == o.length && discretization == o.discretization &&
               std::memcmp(&interval, &o.interval, sizeof interval) == 0 && toneLowHz == o.toneLowHz &&
               toneHighHz == o.toneHighHz && toneHz == o.toneHz;
    }
};

PlanKey computePlanKey(int algorithm, const Settings& s) {
    PlanKey k;
    k.algorithm = algorithm;
    k.length = s.windowLength;
    k.discretization = algorithm == 2 ? (s.estimateDiscretization & kDiscretizationBits) : 0;
    k.count = oscillatorCount(algorithm, s);
    for (int o = 1; o <= k.count; ++o) k.counts[o] = referenceCounts(o, algorithm, s);
    return k;
}

void setBit(std::vector<std::uint64_t>& row, unsigned r) { row[r / 64] |= std::uint64_t{1} << (r % 64); }

// The square-wave levels of algorithm 2 at every sample, stepped exactly as the per-sample form.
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

std::unique_ptr<Plan> buildPlan(const PlanKey& key) {
    auto plan = std::make_unique<Plan>();
    plan->key = key;
    plan->words = (key.length + 63) / 64;
    if (key.algorithm == 1) {
        buildSineCosine(*plan);
    } else {
        const int rows = key.algorithm == 3 ? 4 : 2;
        for (int o = 1; o <= key.count; ++o) {
            for (int i = 0; i < rows; ++i) plan->levelBits[o][i].assign(plan->words, 0);
            if (key.algorithm == 2) buildSquareLevels(key, key.counts[o], plan->levelBits[o][0], plan->levelBits[o][1]);
            else buildProductLevels(key, key.counts[o], plan->levelBits[o]);
        }
    }
    return plan;
}

} // namespace

struct PlanCache::LastPlan {
    PlanInputs inputs;
    Plan* plan = nullptr;
};

PlanCache::PlanCache() : lastPlans_(std::make_unique<std::array<LastPlan, 4>>()) {}
PlanCache::~PlanCache() = default;

Plan& PlanCache::get(const PlanKey& key) {
    for (auto& p : plans_) {
        if (p->key == key) return *p;
    }
    if (plans_.size() >= kCapacity) {
        for (auto& l : *lastPlans_) {
            if (l.plan == plans_.front().get()) l.plan = nullptr;
        }
        plans_.erase(plans_.begin());
    }
    plans_.push_back(buildPlan(key));
    return *plans_.back();
}

void PlanCache::clear() {
    plans_.clear();
    for (auto& l : *lastPlans_) l.plan = nullptr;
}

Plan& PlanCache::planFor(int algorithm, const Settings& s) {
    LastPlan& last = (*lastPlans_)[static_cast<std::size_t>(algorithm)];
    const PlanInputs inputs = PlanInputs::of(algorithm, s);
    if (last.plan == nullptr || !(last.inputs == inputs)) {
        last.plan = &get(computePlanKey(algorithm, s));
        last.inputs = inputs;
    }
    return *last.plan;
}

const std::vector<long double>& exactSineCosine(Plan& plan) {
    if (plan.exactSineCosine.empty()) {
        const unsigned n = plan.key.length;
        const int k = plan.key.count;
        const std::size_t width = 2 * static_cast<std::size_t>(k);
        plan.exactSineCosine.resize(n * width);
        for (int o = 1; o <= k; ++o) {
            for (unsigned r = 1; r <= n; ++r) {
                const long double theta = referenceAngle(r, n, plan.key.counts[o].F);
                const std::size_t at = (r - 1) * width + 2 * (o - 1);
                plan.exactSineCosine[at] = referenceSine(theta);
                plan.exactSineCosine[at + 1] = referenceCosine(theta);
            }
        }
    }
    return plan.exactSineCosine;
}

} // namespace kalvar::estimation_detail
