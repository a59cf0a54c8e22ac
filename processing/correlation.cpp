// The shared pieces of the correlating receivers (correlation.h).
#include "processing/correlation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "signal/mf_code.h"

namespace kalvar::estimation_detail {

namespace {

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

} // namespace

void readWindow(const WindowInput& in, int zeroLevel, unsigned words, WindowBits& w) {
    const Settings& s = in.settings;
    const std::uint32_t start = in.start;
    const unsigned n = s.windowLength;
    w.length = n;
    if (w.used.size() != words) {
        w.used.resize(words);
        w.ones.resize(words);
    }
    for (unsigned i = 0; i < words; ++i) w.used[i] = w.ones[i] = 0;
    w.zeroLevel = zeroLevel;
    const unsigned stride = sampleStride(s);
    const std::uint32_t last = lastSampleOffset(s);
    // Used samples are r = 1, 1 + stride, ...; the first one beyond the signal ends the window,
    // so only the samples inside the signal count.
    const std::uint64_t available = start <= last ? static_cast<std::uint64_t>(last) - start + 1 : 0;
    const unsigned inRange = static_cast<unsigned>(std::min<std::uint64_t>(available, n));
    if (inRange > 0) activeBits(in.array.data() + start, inRange, s.activeBitMask, w.ones);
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

namespace {

// Sum of x * level over the window for a +1/-1 level row (bit set: +1). With zero level -1
// each used sample adds +1 where it agrees with the level and -1 elsewhere; with zero level 0
// only the samples at 1 add their level.
// Not under the thread sanitizer: the clones' resolver runs while the program is being loaded,
// before the sanitizer's runtime is up, and its instrumented entry crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("popcnt", "default")))
#endif
long long
levelSumOfRows(const std::uint64_t* used, const std::uint64_t* ones, const std::uint64_t* level, unsigned words,
               int zeroLevel, int usedCount, int onesCount) {
    int count = 0;
    if (zeroLevel == 0) {
        for (unsigned i = 0; i < words; ++i) count += __builtin_popcountll(ones[i] & level[i]);
        return 2LL * count - onesCount;
    }
    for (unsigned i = 0; i < words; ++i) count += __builtin_popcountll(used[i] & (ones[i] ^ level[i]));
    return usedCount - 2LL * count; // count: used samples that disagree with the level
}

} // namespace

long long levelSum(const WindowBits& w, const std::vector<std::uint64_t>& level) {
    return levelSumOfRows(w.used.data(), w.ones.data(), level.data(), static_cast<unsigned>(level.size()), w.zeroLevel,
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

void levelRowsRange(const WindowInput& in, ReferenceKind kind, PlanBuilder build, int zeroLevel, bool fourRows,
                    int first, int last, WindowValues out) {
    const Settings& s = in.settings;
    Workspace& work = in.work;
    Plan& plan = work.plans.planFor(kind, s, build);
    WindowBits& w = work.window;
    readWindow(in, zeroLevel, plan.words, w);
    const int form = s.estimateResultForm;
    for (int osc = first; osc <= last; ++osc) {
        if (form == kFormSinPlusCos || form == kFormMaxSinCos) {
            const auto& rows = plan.levelBits[osc];
            const long long b = fourRows ? levelSum(w, rows[2]) : 0;
            const long long c = fourRows ? levelSum(w, rows[3]) : 0;
            out.lastCorrelation = integerResult(levelSum(w, rows[0]), b, c, levelSum(w, rows[1]), form);
        }
        // A result form without a rule keeps the previous correlation.
        storeValue(out.values, osc, out.lastCorrelation);
    }
}

std::uint8_t tonePairDecision(const OscillatorValues& values) {
    const auto [p1, w1] = argmaxExcluding(values, kExcludeNothing, kExcludeNothing);
    const auto [p2, w2] = argmaxExcluding(values, p1, p1);
    const auto [p3, w3] = argmaxExcluding(values, p1, p2);
    (void)w1;
    (void)p3;
    if (w2 == w3) return 0;
    return pairToCombination(p1, p2);
}

bool tonePairCarries(const OscillatorValues& values, double usedSamples, double gate) {
    const auto strongest = argmaxExcluding(values, kExcludeNothing, kExcludeNothing);
    const auto second = argmaxExcluding(values, strongest.first, strongest.first);
    const double g = gate * usedSamples;
    return second.second >= g || (strongest.second >= 1.5 * g && second.second >= g * (2.0 / 3.0));
}

} // namespace kalvar::estimation_detail
