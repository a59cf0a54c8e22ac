// Precomputed references of the estimation (internal to the processing library).
//
// For one algorithm, window length, set of reference counts and sampling model, the references
// do not depend on the samples. A plan holds them in the forms the fast sums use:
// - algorithm 1: the sine and cosine of every sample as doubles, interleaved per sample
//   (sineCosine), and for windows up to kGroupedLength samples the sums of every subset of each
//   group of four samples (groupSums) and the same sums with the samples outside the subset
//   negated (signedGroupSums);
// - algorithms 2 and 3: the square-wave levels as bits (1 for +1), one bit row per sum.
// Every value comes from the same expressions as the per-sample evaluation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/settings.h"
#include "processing/estimation_detail.h"

namespace kalvar::estimation_detail {

inline constexpr int kMaxOscillators = 12;
inline constexpr unsigned kGroupedLength = 2048;

struct PlanKey {
    int algorithm = 0;
    unsigned length = 0;
    int discretization = 0; // only algorithm 2 depends on it
    int count = 0;
    std::array<ReferenceCounts, kMaxOscillators + 1> counts{};

    bool operator==(const PlanKey& o) const;
};

struct Plan {
    PlanKey key;
    unsigned words = 0; // 64-bit words of a window's bit rows

    // Algorithm 1. Sample r (0-based), oscillator o (1-based), K = count:
    // sin at sineCosine[r * 2K + 2(o - 1)], cos right after.
    std::vector<double> sineCosine;
    // Group g, subset m (bit b = sample 4g + b): the 2K sums at [(g * 16 + m) * 2K].
    std::vector<double> groupSums;
    std::vector<double> signedGroupSums;
    std::vector<std::uint8_t> groupMask; // the samples a group holds (the last may hold fewer)
    // Built on first use: sines and cosines in extended precision, layout of sineCosine.
    std::vector<long double> exactSineCosine;

    // Algorithms 2 and 3: per oscillator, bit rows of the sums A, D (and B, C for algorithm 3).
    std::vector<std::uint64_t> levelBits[kMaxOscillators + 1][4];

    bool grouped() const { return !groupSums.empty(); }
};

// A receiver's plans: a few stay cached (a run alternates between at most three algorithms), and
// the last plan of each algorithm is remembered with the settings it was made from, so the key
// is computed again only when one of them changes.
class PlanCache {
public:
    PlanCache();
    ~PlanCache();

    // The plan for the algorithm under the given settings (built on first use, then cached).
    Plan& planFor(int algorithm, const Settings& s);
    void clear();

private:
    struct LastPlan;
    Plan& get(const PlanKey& key);

    static constexpr std::size_t kCapacity = 8;
    std::vector<std::unique_ptr<Plan>> plans_;
    std::unique_ptr<std::array<LastPlan, 4>> lastPlans_;
};

// The extended-precision sines and cosines of an algorithm 1 plan.
const std::vector<long double>& exactSineCosine(Plan& plan);

} // namespace kalvar::estimation_detail
