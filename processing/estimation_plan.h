// Precomputed references of the estimation (internal to the processing library).
//
// For one kind of reference, window length, set of reference counts and sampling model, the
// references do not depend on the samples. A plan holds them in the forms the fast sums use;
// each correlating receiver builds its own (sine_cosine.cpp, square_wave.cpp, half_sum.cpp):
// - sine and cosine: the sine and cosine of every sample as doubles, interleaved per sample
//   (sineCosine), and for windows up to kGroupedLength samples the sums of every subset of each
//   group of four samples (groupSums) and the same sums with the samples outside the subset
//   negated (signedGroupSums);
// - square waves and half sums: the square-wave levels as bits (1 for +1), one bit row per sum.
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
    ReferenceKind kind = ReferenceKind::SineCosine;
    unsigned length = 0;
    int discretization = 0; // only the square waves depend on it
    int count = 0;
    std::array<ReferenceCounts, kMaxOscillators + 1> counts{};

    bool operator==(const PlanKey& o) const;
};

struct Plan {
    PlanKey key;
    unsigned words = 0; // 64-bit words of a window's bit rows

    // Sine and cosine. Sample r (0-based), oscillator o (1-based), K = count:
    // sin at sineCosine[r * 2K + 2(o - 1)], cos right after.
    std::vector<double> sineCosine;
    // Group g, subset m (bit b = sample 4g + b): the 2K sums at [(g * 16 + m) * 2K].
    std::vector<double> groupSums;
    std::vector<double> signedGroupSums;
    std::vector<std::uint8_t> groupMask; // the samples a group holds (the last may hold fewer)
    // Built on first use: sines and cosines in extended precision, layout of sineCosine.
    std::vector<long double> exactSineCosine;

    // Square waves and half sums: per oscillator, bit rows of the sums A, D (and B, C for the
    // half sums).
    std::vector<std::uint64_t> levelBits[kMaxOscillators + 1][4];

    bool grouped() const { return !groupSums.empty(); }
};

// Fills a new plan's references from its key (and words).
using PlanBuilder = void (*)(Plan& plan);

// A receiver's plans: a few stay cached (a run alternates between at most three kinds), and the
// last plan of each kind is remembered with the settings it was made from, so the key is
// computed again only when one of them changes.
class PlanCache {
public:
    PlanCache();
    ~PlanCache();

    // The plan of that kind under the given settings (built by `build` on first use, then
    // cached).
    Plan& planFor(ReferenceKind kind, const Settings& s, PlanBuilder build);
    void clear();

private:
    struct LastPlan;
    Plan& get(const PlanKey& key, PlanBuilder build);

    static constexpr std::size_t kCapacity = 8;
    std::vector<std::unique_ptr<Plan>> plans_;
    std::unique_ptr<std::array<LastPlan, 4>> lastPlans_;
};

// The extended-precision sines and cosines of a sine and cosine plan.
const std::vector<long double>& exactSineCosine(Plan& plan);

} // namespace kalvar::estimation_detail
