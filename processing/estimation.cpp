// The estimation with precomputed references.
//
// For a given window length, reference counts and sampling model the references do not depend
// on the samples, so each is computed once into a plan: the sine and cosine values of
// algorithm 1 (as doubles, interleaved per sample), and the square-wave levels of algorithms 2
// and 3 (as +1/-1). A window is turned into one level per sample (0 for a sample the stride
// skips or that lies beyond the signal), and each sum is a dot product with the plan.
//
// Algorithms 2 and 3 sum integers, which the extended-precision evaluation also holds exactly,
// so their values are the same by construction. Algorithm 1 sums in double precision in any
// order; the difference to the sequential extended-precision sum is at most n(n + 1) 2^-52 for n
// used samples. Where that could move the magnitude across a rounding boundary (or decide the
// Max(Sin, Cos) comparison differently), the oscillator is summed again sample by sample in
// extended precision from the extended-precision references, exactly as the per-sample form
// sums.
#include "processing/estimation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "processing/construction.h"
#include "processing/estimation_detail.h"
#include "processing/observer.h"
#include "processing/runs.h"
#include "signal/mf_code.h"

namespace kalvar {

std::array<std::uint16_t, 13> oscillatorValues{};
std::array<std::uint8_t, 4> currentDecision{};

namespace estimation_detail {

long long lastCorrelation = 0;

void storeOscillatorValue(int oscillator, long long value) {
    if (oscillator >= 1 && oscillator <= 12) oscillatorValues[oscillator] = static_cast<std::uint16_t>(value);
}

} // namespace estimation_detail

using namespace estimation_detail;

namespace {

constexpr int kMaxOscillators = 12;

std::uint64_t fallbackCount = 0;

struct PlanKey {
    int algorithm = 0;
    unsigned length = 0;
    int discretization = 0; // only algorithm 2 depends on it
    int count = 0;
    std::array<ReferenceCounts, kMaxOscillators + 1> counts{};

    bool operator==(const PlanKey& o) const {
        if (algorithm != o.algorithm || length != o.length || discretization != o.discretization || count != o.count)
            return false;
        for (int i = 1; i <= count; ++i) {
            if (counts[i].F != o.counts[i].F || counts[i].G != o.counts[i].G) return false;
        }
        return true;
    }
};

struct Plan {
    PlanKey key;
    // Algorithm 1: per sample r (0-based) and oscillator o: sin at [r * 2K + 2o], cos at +1,
    // K = count.
    std::vector<double> sineCosine;
    // Algorithms 2 and 3: per oscillator o, per sample: levels for the sums A, D (and B, C).
    std::vector<std::int8_t> levels[kMaxOscillators + 1][4];
    // Algorithm 1, built on the first use: the same sines and cosines in extended precision,
    // for the oscillators whose rounding the fast sums leave open.
    std::vector<long double> exactSineCosine;
};

PlanKey planKeyFor(int algorithm, const Settings& s) {
    PlanKey k;
    k.algorithm = algorithm;
    k.length = s.windowLength;
    k.discretization = algorithm == 2 ? (s.estimateDiscretization & 3) : 0;
    k.count = oscillatorCount(algorithm, s);
    for (int o = 1; o <= k.count; ++o) k.counts[o] = referenceCounts(o, algorithm, s);
    return k;
}

// The square-wave levels of algorithm 2 at every sample, stepped exactly as the per-sample form.
void buildSquareLevels(const PlanKey& key, const ReferenceCounts& c, std::vector<std::int8_t>& sinLevels,
                       std::vector<std::int8_t>& cosLevels) {
    const unsigned n = key.length;
    const long double q = static_cast<long double>(n) / c.F;
    int levelSin = 1, levelCos = 1;
    long long counterSin = 0;
    long long counterCos = roundedInteger(q / 4) - 1;
    const long long halfPeriod = roundedInteger(q / 2);
    const bool regular = (key.discretization & 2) != 0;
    const bool real = (key.discretization & 1) != 0;
    sinLevels.resize(n);
    cosLevels.resize(n);
    for (unsigned r = 1; r <= n; ++r) {
        if (regular) {
            counterSin += 1;
            counterCos += 1;
            if (std::fabs(counterSin + 1 - q) > std::fabs(counterSin - q)) {
                counterSin = 1;
                levelSin = 1;
            }
            if (counterCos > q) {
                counterCos = 1;
                levelCos = 1;
            }
            if (halfPeriod < counterSin) levelSin = -1;
            if (halfPeriod < counterCos) levelCos = -1;
        }
        if (real) {
            const long double theta = referenceAngle(r, n, c.F);
            levelSin = sgn(referenceSine(theta));
            levelCos = sgn(referenceCosine(theta));
        }
        sinLevels[r - 1] = static_cast<std::int8_t>(levelSin);
        cosLevels[r - 1] = static_cast<std::int8_t>(levelCos);
    }
}

std::unique_ptr<Plan> buildPlan(const PlanKey& key) {
    auto plan = std::make_unique<Plan>();
    plan->key = key;
    const unsigned n = key.length;
    const int k = key.count;
    if (key.algorithm == 1) {
        plan->sineCosine.resize(static_cast<std::size_t>(n) * 2 * k);
        for (int o = 1; o <= k; ++o) {
            for (unsigned r = 1; r <= n; ++r) {
                const long double theta = referenceAngle(r, n, key.counts[o].F);
                const std::size_t at = static_cast<std::size_t>(r - 1) * 2 * k + 2 * (o - 1);
                plan->sineCosine[at] = static_cast<double>(referenceSine(theta));
                plan->sineCosine[at + 1] = static_cast<double>(referenceCosine(theta));
            }
        }
    } else if (key.algorithm == 2) {
        for (int o = 1; o <= k; ++o) buildSquareLevels(key, key.counts[o], plan->levels[o][0], plan->levels[o][1]);
    } else if (key.algorithm == 3) {
        for (int o = 1; o <= k; ++o) {
            auto& lv = plan->levels[o];
            for (auto& v : lv) v.resize(n);
            for (unsigned r = 1; r <= n; ++r) {
                const long double theta = referenceAngle(r, n, key.counts[o].F);
                const long double phi = referenceAngle(r, n, key.counts[o].G);
                const int s1 = sgn(referenceSine(theta)), c1 = sgn(referenceCosine(theta));
                const int s2 = sgn(referenceSine(phi)), c2 = sgn(referenceCosine(phi));
                lv[0][r - 1] = static_cast<std::int8_t>(s2 * s1); // A
                lv[1][r - 1] = static_cast<std::int8_t>(c2 * c1); // D
                lv[2][r - 1] = static_cast<std::int8_t>(c2 * s1); // B
                lv[3][r - 1] = static_cast<std::int8_t>(s2 * c1); // C
            }
        }
    }
    return plan;
}

// The sines and cosines of algorithm 1 in extended precision, in the layout of sineCosine.
const std::vector<long double>& exactSineCosine(Plan& plan) {
    if (plan.exactSineCosine.empty()) {
        const unsigned n = plan.key.length;
        const int k = plan.key.count;
        plan.exactSineCosine.resize(static_cast<std::size_t>(n) * 2 * k);
        for (int o = 1; o <= k; ++o) {
            for (unsigned r = 1; r <= n; ++r) {
                const long double theta = referenceAngle(r, n, plan.key.counts[o].F);
                const std::size_t at = static_cast<std::size_t>(r - 1) * 2 * k + 2 * (o - 1);
                plan.exactSineCosine[at] = referenceSine(theta);
                plan.exactSineCosine[at + 1] = referenceCosine(theta);
            }
        }
    }
    return plan.exactSineCosine;
}

// A few plans stay cached (a run alternates between at most three algorithms).
class PlanCache {
public:
    Plan& get(const PlanKey& key) {
        for (auto& p : plans_) {
            if (p->key == key) return *p;
        }
        if (plans_.size() >= kCapacity) plans_.erase(plans_.begin());
        plans_.push_back(buildPlan(key));
        return *plans_.back();
    }

private:
    static constexpr std::size_t kCapacity = 12;
    std::vector<std::unique_ptr<Plan>> plans_;
};

PlanCache& planCache() {
    static PlanCache cache;
    return cache;
}

// The levels of one window: +1, -1 or 0 per sample, 0 for skipped samples and those beyond
// the signal.
struct WindowLevels {
    std::vector<std::int8_t> level;
    std::vector<double> value; // the same as doubles (algorithm 1)
    unsigned used = 0;         // samples that enter the sums
};

void readWindow(std::uint32_t start, int algorithm, const SampleArray& array, const Settings& s,
                WindowLevels& w, bool asDoubles) {
    const unsigned n = s.windowLength;
    w.level.assign(n, 0);
    w.used = 0;
    const unsigned stride = sampleStride(s);
    const std::uint32_t last = lastSampleOffset(s);
    const std::uint16_t mask = s.activeBitMask;
    const std::int8_t zero = (algorithm == 3 || s.zeroSampleIsMinusOne) ? -1 : 0;
    const std::uint8_t* bytes = array.data();
    // Used samples are r = 1, 1 + stride, ...; the first one beyond the signal ends the window.
    for (unsigned r = 1; r <= n; r += stride) {
        const std::uint64_t i = static_cast<std::uint64_t>(start) + r - 1;
        if (i > last) break;
        w.level[r - 1] = sampleIsOne(bytes[i], mask) ? 1 : zero;
        ++w.used;
    }
    if (asDoubles) {
        w.value.resize(n);
        for (unsigned r = 0; r < n; ++r) w.value[r] = w.level[r];
    }
}

WindowLevels& windowScratch() {
    static WindowLevels w;
    return w;
}

long long integerDot(const std::int8_t* x, const std::int8_t* ref, unsigned n) {
    int sum = 0;
    for (unsigned r = 0; r < n; ++r) sum += x[r] * ref[r];
    return sum;
}

// Rounds v when every value within err of it rounds the same way.
bool settledRound(double v, double err, long long& out) {
    const double lower = std::floor(v);
    if (std::fabs(v - (lower + 0.5)) <= err) return false;
    out = static_cast<long long>(v - lower < 0.5 ? lower : lower + 1.0);
    return true;
}

// The magnitude of algorithm 1 from the fast sums when the error bound settles it.
bool settledMagnitude(double a, double d, double err, int form, long long& out) {
    if (form == 1) {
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

// Dot products of the window with every sine and cosine of the plan: sums[2o], sums[2o + 1].
void sineCosineSums(const Plan& plan, const double* x, unsigned n, double* sums) {
    const int k = plan.key.count;
    const double* table = plan.sineCosine.data();
    if (k == 6) {
        double acc[12] = {};
        for (unsigned r = 0; r < n; ++r) {
            const double xr = x[r];
            const double* row = table + static_cast<std::size_t>(r) * 12;
            for (int j = 0; j < 12; ++j) acc[j] += xr * row[j];
        }
        std::memcpy(sums, acc, sizeof acc);
        return;
    }
    for (int j = 0; j < 2 * k; ++j) sums[j] = 0.0;
    for (unsigned r = 0; r < n; ++r) {
        const double xr = x[r];
        const double* row = table + static_cast<std::size_t>(r) * 2 * k;
        for (int j = 0; j < 2 * k; ++j) sums[j] += xr * row[j];
    }
}

// Algorithm 1 summed sample by sample in extended precision, in the order and with the values
// of the per-sample form: the same sums, so the same magnitude. A sample at level 0 adds a
// zero and is skipped.
long long exactMagnitude(Plan& plan, const WindowLevels& w, int oscillator, int form) {
    const std::vector<long double>& table = exactSineCosine(plan);
    const unsigned n = plan.key.length;
    const std::size_t stride = 2 * static_cast<std::size_t>(plan.key.count);
    const long double* at = table.data() + 2 * (oscillator - 1);
    long double a = 0.0L, d = 0.0L;
    for (unsigned r = 0; r < n; ++r, at += stride) {
        const int x = w.level[r];
        if (x == 0) continue;
        a += x * at[0];
        d += x * at[1];
    }
    long long value = 0;
    resultOfSums(a, 0.0L, 0.0L, d, form, value);
    return value;
}

void correlateWithPlan(int oscillator, int algorithm, Plan& plan, const WindowLevels& w, const double* sums,
                       const Settings& s) {
    const int form = s.estimateResultForm;
    if (form != 1 && form != 2) {
        storeOscillatorValue(oscillator, lastCorrelation);
        return;
    }
    const unsigned n = plan.key.length;
    long long value = 0;
    if (algorithm == 1) {
        const double used = w.used;
        const double err = used * (used + 1) * 0x1p-52;
        if (!settledMagnitude(sums[2 * (oscillator - 1)], sums[2 * (oscillator - 1) + 1], err, form, value)) {
            ++fallbackCount;
            value = exactMagnitude(plan, w, oscillator, form);
        }
    } else {
        const auto& lv = plan.levels[oscillator];
        const long double a = static_cast<long double>(integerDot(w.level.data(), lv[0].data(), n));
        const long double d = static_cast<long double>(integerDot(w.level.data(), lv[1].data(), n));
        long double b = 0.0L, c = 0.0L;
        if (algorithm == 3) {
            b = static_cast<long double>(integerDot(w.level.data(), lv[2].data(), n));
            c = static_cast<long double>(integerDot(w.level.data(), lv[3].data(), n));
        }
        resultOfSums(a, b, c, d, form, value);
    }
    lastCorrelation = value;
    storeOscillatorValue(oscillator, value);
}

bool knownAlgorithm(int algorithm) { return algorithm >= 1 && algorithm <= 3; }

} // namespace

std::uint64_t estimationFallbackCount() { return fallbackCount; }

void correlate(std::uint32_t start, int oscillator, int algorithm, const SampleArray& array, const Settings& s) {
    if (!knownAlgorithm(algorithm) || oscillator < 1 || oscillator > oscillatorCount(algorithm, s)) {
        correlateReference(start, oscillator, algorithm, array, s);
        return;
    }
    Plan& plan = planCache().get(planKeyFor(algorithm, s));
    WindowLevels& w = windowScratch();
    readWindow(start, algorithm, array, s, w, algorithm == 1);
    double sums[2 * kMaxOscillators] = {};
    if (algorithm == 1) sineCosineSums(plan, w.value.data(), plan.key.length, sums);
    correlateWithPlan(oscillator, algorithm, plan, w, sums, s);
}

void estimateOscillators(std::uint32_t start, int algorithm, const SampleArray& array, const Settings& s) {
    for (int i = 1; i <= 12; ++i) oscillatorValues[i] = 0;
    const int count = oscillatorCount(algorithm, s);
    oscillatorValues[0] = static_cast<std::uint16_t>(count);
    if (count == 0) return;
    if (!knownAlgorithm(algorithm)) {
        for (int osc = 1; osc <= count; ++osc) correlateReference(start, osc, algorithm, array, s);
        return;
    }
    Plan& plan = planCache().get(planKeyFor(algorithm, s));
    WindowLevels& w = windowScratch();
    readWindow(start, algorithm, array, s, w, algorithm == 1);
    double sums[2 * kMaxOscillators] = {};
    if (algorithm == 1 && (s.estimateResultForm == 1 || s.estimateResultForm == 2)) {
        sineCosineSums(plan, w.value.data(), plan.key.length, sums);
    }
    for (int osc = 1; osc <= count; ++osc) correlateWithPlan(osc, algorithm, plan, w, sums, s);
}

void estimateWindow(std::uint32_t start, int algorithm, const SampleArray& array, Settings& s) {
    estimateOscillators(start, algorithm, array, s);
    if (s.showFrequencyDiagram) {
        const std::int16_t x = algorithm == 1 ? 21 : (algorithm == 2 ? 181 : 341);
        processingObserver().drawFrequencyDiagram(x, 451, 25, 11, 100, static_cast<std::uint8_t>(algorithm));
    }
    if (knownAlgorithm(algorithm)) {
        currentDecision[algorithm] = decideCombination(algorithm);
        recordDecision(algorithm, windowNumber);
    }
    s.processingDone = true;
    s.numberDecoded = false;
}

std::pair<int, std::uint16_t> argmaxExcluding(int a, int b) {
    int best = 0;
    std::uint16_t value = 0;
    for (int i = 1; i <= 12; ++i) {
        if (i == a || i == b) continue;
        if (oscillatorValues[i] > value) {
            best = i;
            value = oscillatorValues[i];
        }
    }
    return {best, value};
}

std::uint8_t decideCombination(int algorithm) {
    const auto [p1, w1] = argmaxExcluding(kExcludeNothing, kExcludeNothing);
    const auto [p2, w2] = argmaxExcluding(p1, p1);
    (void)w1;
    if (algorithm == 3) return p1 != p2 ? static_cast<std::uint8_t>(p1) : 0;
    const auto [p3, w3] = argmaxExcluding(p1, p2);
    (void)p3;
    if (w2 == w3) return 0;
    return pairToCombination(p1, p2);
}

} // namespace kalvar
