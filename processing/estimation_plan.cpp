/*
 * Finds or builds the precomputed reference plan for a kind and settings. planFor first compares
 * the raw inputs with those last seen for that kind; on a change it computes the full key, and get
 * searches the cached plans by key before building one. Different settings that yield equal keys
 * therefore share a plan. The cache owns the plans, and a returned reference lasts only until its
 * plan is evicted or the cache cleared.
 */
#include "processing/estimation_plan.h"

#include <cstring>
#include <memory>

#include "processing/receivers.h"

namespace kalvar::estimation_detail {

bool PlanKey::operator==(const PlanKey& o) const {
    if (kind != o.kind || length != o.length || discretization != o.discretization || count != o.count) return false;
    // Entries start at 1; slot 0 is unused, and slots past count do not matter.
    for (int i = 1; i <= count; ++i) {
        if (counts[i].F != o.counts[i].F || counts[i].G != o.counts[i].G) return false;
    }
    return true;
}

namespace {

// What a plan key is computed from; the key is computed again only when one of them changes.
struct PlanInputs {
    ReferenceKind kind = ReferenceKind::SineCosine;
    unsigned length = 0;
    int discretization = 0;
    float interval = 0.0f;
    std::array<std::uint16_t, 13> toneLowHz{}, toneHighHz{};
    std::array<std::uint16_t, 7> toneHz{};

    static PlanInputs of(ReferenceKind kind, const Settings& s) {
        PlanInputs in;
        in.kind = kind;
        in.length = s.windowLength;
        in.discretization = kind == ReferenceKind::SquareWave ? (s.estimateDiscretization & kDiscretizationBits) : 0;
        in.interval = s.estimateInterval;
        in.toneLowHz = s.toneLowHz;
        in.toneHighHz = s.toneHighHz;
        in.toneHz = s.toneHz;
        return in;
    }
    bool operator==(const PlanInputs& o) const {
        // The interval is compared by its bits, so a NaN equals itself and does not force a new
        // key on every call.
        return kind == o.kind && length == o.length && discretization == o.discretization &&
               std::memcmp(&interval, &o.interval, sizeof interval) == 0 && toneLowHz == o.toneLowHz &&
               toneHighHz == o.toneHighHz && toneHz == o.toneHz;
    }
};

PlanKey computePlanKey(ReferenceKind kind, const Settings& s) {
    PlanKey k;
    k.kind = kind;
    k.length = s.windowLength;
    // Held at 0 for the other kinds, so that changing the setting does not build a second
    // identical plan; PlanInputs::of must mask it the same way.
    k.discretization = kind == ReferenceKind::SquareWave ? (s.estimateDiscretization & kDiscretizationBits) : 0;
    k.count = basisCount(kind == ReferenceKind::HalfSum ? ReceiverBasis::PerCombination : ReceiverBasis::PerTone, s);
    for (int o = 1; o <= k.count; ++o) k.counts[o] = referenceCounts(o, kind, s);
    return k;
}

std::unique_ptr<Plan> buildPlan(const PlanKey& key, PlanBuilder build) {
    auto plan = std::make_unique<Plan>();
    plan->key = key;
    // Rounds up: 64 samples take 1 word, 65 take 2. Key and words must be set before the builder
    // runs, since it sizes its rows from them.
    plan->words = (key.length + 63) / 64;
    build(*plan);
    return plan;
}

} // namespace

struct PlanCache::LastPlan {
    PlanInputs inputs;
    Plan* plan = nullptr;
};

PlanCache::PlanCache() : lastPlans_(std::make_unique<std::array<LastPlan, 4>>()) {}
// Defined here because destroying lastPlans_ needs the complete LastPlan.
PlanCache::~PlanCache() = default;

Plan& PlanCache::get(const PlanKey& key, PlanBuilder build) {
    for (auto& p : plans_) {
        if (p->key == key) return *p;
    }
    if (plans_.size() >= kCapacity) {
        // Forget the oldest plan before it is freed, or planFor would return a dangling pointer
        // for unchanged inputs. A hit does not reorder plans_, so eviction follows build order,
        // not use.
        for (auto& l : *lastPlans_) {
            if (l.plan == plans_.front().get()) l.plan = nullptr;
        }
        plans_.erase(plans_.begin());
    }
    plans_.push_back(buildPlan(key, build));
    return *plans_.back();
}

void PlanCache::clear() {
    plans_.clear();
    for (auto& l : *lastPlans_) l.plan = nullptr;
}

Plan& PlanCache::planFor(ReferenceKind kind, const Settings& s, PlanBuilder build) {
    LastPlan& last = (*lastPlans_)[static_cast<std::size_t>(kind)];
    const PlanInputs inputs = PlanInputs::of(kind, s);
    if (last.plan == nullptr || !(last.inputs == inputs)) {
        // The inputs are stored only after get succeeds, so a builder that throws leaves no entry
        // pairing new inputs with an old plan.
        last.plan = &get(computePlanKey(kind, s), build);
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
                // With k = 6 the width is 12, so sample r = 2 of oscillator 3 has its sine at 16
                // and its cosine at 17.
                const std::size_t at = (r - 1) * width + 2 * (o - 1);
                plan.exactSineCosine[at] = referenceSine(theta);
                plan.exactSineCosine[at + 1] = referenceCosine(theta);
            }
        }
    }
    return plan.exactSineCosine;
}

} // namespace kalvar::estimation_detail
