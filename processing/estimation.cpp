// The estimation with precomputed references (estimation_plan.h).
//
// A window becomes two bit rows: the samples that enter the sums (every estimateSamples-th,
// up to the end of the signal) and, among them, those at 1. Algorithms 2 and 3 correlate
// +1/-1 levels with +1/-1 (or 0) samples, so each sum is a difference of bit counts: the same
// integer the extended-precision evaluation holds exactly. Algorithm 1 adds precomputed double
// sums of the sines and cosines of four samples at a time. That differs from the sequential
// extended-precision sum by at most 2 n (n + 1) 2^-52 for n used samples; where this could move
// the magnitude across a rounding boundary (or decide the Max(Sin, Cos) comparison the other
// way), the oscillator is summed again sample by sample in extended precision from
// extended-precision references, in the order and with the values of the per-sample form.
#include "processing/estimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "processing/estimation_detail.h"
#include "processing/estimation_plan.h"
#include "processing/receiver.h"
#include "processing/receiver_workspace.h"
#include "signal/mf_code.h"

namespace kalvar {

using namespace estimation_detail;

namespace {

// Stores a magnitude; the array holds 16 bits, so a larger value keeps its low 16 bits.
void storeValue(OscillatorValues& values, int oscillator, long long value) {
    if (oscillator >= 1 && oscillator <= 12) values[static_cast<std::size_t>(oscillator)] = static_cast<std::uint16_t>(value);
}

// Bit count without relying on a population-count instruction of the target.
inline int bitCount(std::uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ULL);
    v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((v * 0x0101010101010101ULL) >> 56);
}

void setBitsBelow(std::vector<std::uint64_t>& row, unsigned count) {
    for (unsigned w = 0; w < count / 64; ++w) row[w] = ~std::uint64_t{0};
    if (count % 64) row[count / 64] = (std::uint64_t{1} << (count % 64)) - 1;
}

// Bit r of the result: byte r of `from` has every bit of mask set (r < count).
void activeBits(const std::uint8_t* from, unsigned count, std::uint16_t mask, std::vector<std::uint64_t>& row) {
    if (mask > 0xFF) return; // no byte has a bit above 7
    unsigned r = 0;
#if defined(__SSE2__)
    const __m128i m = _mm_set1_epi8(static_cast<char>(mask));
    for (; r + 16 <= count; r += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + r));
        const auto bits = static_cast<std::uint64_t>(
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, m), m))));
        row[r / 64] |= bits << (r % 64); // r % 64 is a multiple of 16: the 16 bits fit
    }
#endif
    for (; r < count; ++r) {
        if ((from[r] & mask) == mask) row[r / 64] |= std::uint64_t{1} << (r % 64);
    }
}

void readWindow(std::uint32_t start, int algorithm, const SampleArray& array, const Settings& s, unsigned words,
                WindowBits& w) {
    const unsigned n = s.windowLength;
    w.length = n;
    if (w.used.size() != words) {
        w.used.resize(words);
        w.ones.resize(words);
    }
    for (unsigned i = 0; i < words; ++i) w.used[i] = w.ones[i] = 0;
    w.zeroLevel = (algorithm == 3 || s.zeroSampleIsMinusOne) ? -1 : 0;
    const unsigned stride = sampleStride(s);
    const std::uint32_t last = lastSampleOffset(s);
    // Used samples are r = 1, 1 + stride, ...; the first one beyond the signal ends the window,
    // so only the samples inside the signal count.
    const std::uint64_t available = start <= last ? static_cast<std::uint64_t>(last) - start + 1 : 0;
    const unsigned inRange = static_cast<unsigned>(std::min<std::uint64_t>(available, n));
    if (inRange > 0) activeBits(array.data() + start, inRange, s.activeBitMask, w.ones);
    if (stride == 1) {
        setBitsBelow(w.used, inRange);
    } else {
        for (unsigned r = 0; r < inRange; r += stride) w.used[r / 64] |= std::uint64_t{1} << (r % 64);
    }
    int ones = 0, zeros = 0;
    for (unsigned i = 0; i < words; ++i) {
        w.ones[i] &= w.used[i];
        ones += bitCount(w.ones[i]);
        zeros += bitCount(w.used[i] & ~w.ones[i]);
    }
    w.usedOnes = ones;
    w.usedZeros = zeros;
}

// Sum of x * level over the window for a +1/-1 level row (bit set: +1). With zero level -1
// each used sample adds +1 where it agrees with the level and -1 elsewhere; with zero level 0
// only the samples at 1 add their level.
// Not under the thread sanitizer: the clones' resolver runs while the program is being loaded,
// before the sanitizer's runtime is up, and its instrumented entry crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("popcnt", "default")))
#endif
long long levelSum(const std::uint64_t* used, const std::uint64_t* ones, const std::uint64_t* level,
                   unsigned words, int zeroLevel, int usedCount, int onesCount) {
    int count = 0;
    if (zeroLevel == 0) {
        for (unsigned i = 0; i < words; ++i) count += __builtin_popcountll(ones[i] & level[i]);
        return 2LL * count - onesCount;
    }
    for (unsigned i = 0; i < words; ++i) count += __builtin_popcountll(used[i] & (ones[i] ^ level[i]));
    return usedCount - 2LL * count; // count: used samples that disagree with the level
}

long long levelSum(const WindowBits& w, const std::vector<std::uint64_t>& level) {
    return levelSum(w.used.data(), w.ones.data(), level.data(), static_cast<unsigned>(level.size()), w.zeroLevel,
                    w.usedOnes + w.usedZeros, w.usedOnes);
}

int sampleLevel(const WindowBits& w, unsigned r) {
    const std::uint64_t bit = std::uint64_t{1} << (r % 64);
    if (!(w.used[r / 64] & bit)) return 0;
    return (w.ones[r / 64] & bit) ? 1 : w.zeroLevel;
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

// The result form on integer sums. The square root of an integer is never within an ulp of a
// half-integer ((r + 1/2)^2 is no integer), so rounding it equals rounding the exact root:
// r = floor(sqrt(m)), and r + 1 when m > r^2 + r.
long long integerResult(long long a, long long b, long long c, long long d, int form) {
    if (form == kFormMaxSinCos) return std::llabs(a) > std::llabs(d) ? std::llabs(a) : std::llabs(d);
    const unsigned long long m = static_cast<unsigned long long>(a * a + d * d + b * b + c * c);
    auto r = static_cast<unsigned long long>(std::sqrt(static_cast<double>(m)));
    while (r * r > m) --r;
    while ((r + 1) * (r + 1) <= m) ++r;
    return static_cast<long long>(m > r * r + r ? r + 1 : r);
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

// Algorithm 1 summed sample by sample in extended precision, in the order and with the values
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

// The oscillator's magnitude through the plan, into values and lastCorrelation.
void correlateWithPlan(int oscillator, int algorithm, Plan& plan, const WindowBits& w, const double* sums,
                       const Settings& s, Workspace& work, OscillatorValues& values, long long& lastCorrelation) {
    const int form = s.estimateResultForm;
    if (form != kFormSinPlusCos && form != kFormMaxSinCos) {
        storeValue(values, oscillator, lastCorrelation);
        return;
    }
    long long value = 0;
    if (algorithm == 1) {
        const double used = w.usedOnes + w.usedZeros;
        const double err = 2 * used * (used + 1) * 0x1p-52;
        if (!settledMagnitude(sums[2 * (oscillator - 1)], sums[2 * (oscillator - 1) + 1], err, form, value)) {
            ++work.fallbacks;
            value = exactMagnitude(plan, w, oscillator, form);
        }
    } else {
        const auto& rows = plan.levelBits[oscillator];
        const long long a = levelSum(w, rows[0]);
        const long long d = levelSum(w, rows[1]);
        long long b = 0, c = 0;
        if (algorithm == 3) {
            b = levelSum(w, rows[2]);
            c = levelSum(w, rows[3]);
        }
        value = integerResult(a, b, c, d, form);
    }
    lastCorrelation = value;
    storeValue(values, oscillator, value);
}

bool knownAlgorithm(int algorithm) { return algorithm >= 1 && algorithm <= 3; }

} // namespace

Receiver::Receiver(Settings& settings)
    : settings_(&settings), observer_(&silentObserver()), workspace_(std::make_unique<Workspace>()) {}

Receiver::~Receiver() = default;

void Receiver::setObserver(ProcessingObserver* observer) { observer_ = observer ? observer : &silentObserver(); }

std::uint64_t Receiver::estimationFallbackCount() const { return workspace_->fallbacks; }

void Receiver::releaseEstimationTables() { workspace_->plans.clear(); }

// All oscillators first..last of one window through the plan.
void Receiver::correlateRange(std::uint32_t start, int algorithm, int first, int last, const SampleArray& array) {
    const Settings& s = settings();
    Workspace& work = *workspace_;
    Plan& plan = work.plans.planFor(algorithm, s);
    WindowBits& w = work.window;
    readWindow(start, algorithm, array, s, plan.words, w);
    double sums[2 * kMaxOscillators] = {};
    if (algorithm == 1 && (s.estimateResultForm == kFormSinPlusCos || s.estimateResultForm == kFormMaxSinCos)) sineCosineSums(plan, w, sums);
    for (int osc = first; osc <= last; ++osc)
        correlateWithPlan(osc, algorithm, plan, w, sums, s, work, oscillatorValues, lastCorrelation);
}

void Receiver::fitSigns(std::uint32_t start, const SampleArray& array) {
    const Settings& s = settings();
    Workspace& work = *workspace_;
    const unsigned n = s.windowLength;
    const unsigned stride = sampleStride(s);
    const std::uint32_t last = lastSampleOffset(s);
    const std::uint16_t mask = s.activeBitMask;
    std::vector<float>& signs = work.signs;
    signs.clear();
    // The used samples inside the signal; the first one beyond it ends the window.
    for (unsigned r = 0; r < n; r += stride) {
        if (static_cast<std::uint64_t>(start) + r > last) break;
        signs.push_back((array.data()[start + r] & mask) == mask ? 1.0f : -1.0f);
    }
    work.signFit.prepare(static_cast<double>(s.sampleRate), n, stride, s.toneLowHz, s.toneHighHz);
    std::array<double, 13> cost{};
    work.signFit.costs(signs, static_cast<unsigned>(signs.size()), cost);
    const int count = oscillatorCount(4, s);
    work.windowTwist = LineTwist::clearTwist(cost, work.signFit.twists(), count);
    work.lineTwist.weigh(cost, work.signFit.twists());
    for (int k = 1; k <= count; ++k) {
        double share = cost[0] > 0.0 ? 1.0 - cost[static_cast<std::size_t>(k)] / cost[0] : 0.0;
        if (!std::isfinite(share)) share = 0.0; // no usable reference (a tone table or rate of 0)
        const double v = std::nearbyint(kSignFitScale * std::clamp(share, 0.0, 1.0));
        oscillatorValues[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(v);
        lastCorrelation = static_cast<long long>(v);
    }
}

void Receiver::noteLineTwist() {
    Workspace& work = *workspace_;
    work.lineTwist.advance(work.windowTwist);
    work.windowTwist.reset();
}

void Receiver::forgetLineTwist() {
    workspace_->lineTwist.forget();
    workspace_->windowTwist.reset();
}

void Receiver::correlate(std::uint32_t start, int oscillator, int algorithm, const SampleArray& array) {
    if (algorithm == 4) {
        // One fit values every combination at once.
        correlateReference(start, oscillator, algorithm, array);
        return;
    }
    if (!knownAlgorithm(algorithm) || oscillator < 1 || oscillator > oscillatorCount(algorithm, settings())) {
        correlateReference(start, oscillator, algorithm, array);
        return;
    }
    correlateRange(start, algorithm, oscillator, oscillator, array);
}

void Receiver::estimateOscillators(std::uint32_t start, int algorithm, const SampleArray& array) {
    for (int i = 1; i <= 12; ++i) oscillatorValues[static_cast<std::size_t>(i)] = 0;
    const int count = oscillatorCount(algorithm, settings());
    oscillatorValues[0] = static_cast<std::uint16_t>(count);
    if (count == 0) return;
    if (algorithm == 4) {
        fitSigns(start, array);
        return;
    }
    if (!knownAlgorithm(algorithm)) {
        for (int osc = 1; osc <= count; ++osc) correlateReference(start, osc, algorithm, array);
        return;
    }
    correlateRange(start, algorithm, 1, count, array);
}

void Receiver::estimateWindow(std::uint32_t start, int algorithm, const SampleArray& array) {
    Settings& s = settings();
    estimateOscillators(start, algorithm, array);
    if (algorithm == 4) noteLineTwist();
    if (s.showFrequencyDiagram) {
        const std::int16_t x = algorithm == 1 ? 21 : (algorithm == 2 ? 181 : 341);
        // Algorithm 4 has no place on the screen.
        if (algorithm != 4) observer().drawFrequencyDiagram(x, 451, 25, 11, 100, static_cast<std::uint8_t>(algorithm));
    }
    if (knownAlgorithm(algorithm) || algorithm == 4) {
        currentDecision[static_cast<std::size_t>(algorithm)] = decideCombination(algorithm);
        recordDecision(algorithm, windowNumber);
    }
    s.processingDone = true;
    s.numberDecoded = false;
}

std::pair<int, std::uint16_t> argmaxExcluding(const OscillatorValues& values, int a, int b) {
    int best = 0;
    std::uint16_t value = 0;
    for (int i = 1; i <= 12; ++i) {
        if (i == a || i == b) continue;
        if (values[static_cast<std::size_t>(i)] > value) {
            best = i;
            value = values[static_cast<std::size_t>(i)];
        }
    }
    return {best, value};
}

std::uint8_t decideCombination(int algorithm, const OscillatorValues& values) {
    const auto [p1, w1] = argmaxExcluding(values, kExcludeNothing, kExcludeNothing);
    const auto [p2, w2] = argmaxExcluding(values, p1, p1);
    if (algorithm == 3) return p1 != p2 ? static_cast<std::uint8_t>(p1) : 0;
    // A window that no combination explains even a tenth of the way (a steady level) is undecided.
    if (algorithm == 4) return w1 != w2 && w1 >= kSignFitScale / 10 ? static_cast<std::uint8_t>(p1) : 0;
    const auto [p3, w3] = argmaxExcluding(values, p1, p2);
    (void)p3;
    if (w2 == w3) return 0;
    return pairToCombination(p1, p2);
}

} // namespace kalvar
