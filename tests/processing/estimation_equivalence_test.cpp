// The fast estimation against the per-sample evaluation, over a randomized corpus of windows:
// every oscillator value must be the same integer.
#include "processing_fixture.h"

#include <map>
#include <memory>
#include <random>
#include <string>

namespace kalvar {
namespace {

using test::kTestPi;

struct Corpus {
    std::mt19937_64 rng{20240611};

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

    // A sampling rate; some make a reference period a small whole number of samples (6 f, 4 f,
    // 2 f), where sums of exactly representable halves and zeros are likely.
    std::uint16_t rate() {
        static const std::uint16_t rates[] = {15000, 15000, 8000, 30000, 4200, 5400,  6600,  7800, 9000,
                                              10200, 2800,  3600, 1400,  3400, 12000, 11025, 22050};
        if (pick(0, 3) == 0) return static_cast<std::uint16_t>(pick(1000, 30000));
        return rates[pick(0, static_cast<int>(std::size(rates)) - 1)];
    }

    // Fills the signal: a clean or noisy combination, random bits, bursts, or constant levels.
    void fill(SampleArray& a, std::uint16_t count, std::uint16_t rate, std::uint16_t activeMask) {
        a.clear();
        a.setCount(count);
        a.setRate(rate);
        const int kind = pick(0, 5);
        const int c = pick(1, 12);
        const Settings s;
        const double f1 = s.toneLowHz[c] * real(0.97, 1.03), f2 = s.toneHighHz[c] * real(0.97, 1.03);
        const double p1 = real(0, 2 * kTestPi), p2 = real(0, 2 * kTestPi);
        const double noise = kind == 1 ? real(0.2, 2.0) : 0.0;
        const double threshold = real(-0.3, 0.3);
        std::normal_distribution<double> gauss(0.0, 1.0);
        const int period = pick(2, 12);
        for (int k = 1; k <= count; ++k) {
            bool one = false;
            switch (kind) {
            case 0:
            case 1:
                one = std::sin(2 * kTestPi * f1 * k / rate + p1) + std::sin(2 * kTestPi * f2 * k / rate + p2) +
                          noise * gauss(rng) >
                      threshold;
                break;
            case 2: one = pick(0, 1) == 1; break;
            case 3: one = (k / period) % 2 == 0; break;
            case 4: one = (k % period) == 0; break;
            default: one = kind == 5 && (k & 1024); break;
            }
            // Other bits of the byte vary; only the active bit (all bits of the mask) counts.
            std::uint8_t byte = static_cast<std::uint8_t>(pick(0, 255));
            byte = one ? static_cast<std::uint8_t>(byte | activeMask) : static_cast<std::uint8_t>(byte & ~activeMask);
            a.sample(k) = byte;
        }
    }
};

class EstimationEquivalence : public ::testing::TestWithParam<int> {};

// For each algorithm, at least 10000 windows for every value of every option.
TEST_P(EstimationEquivalence, FastFormGivesThePerSampleValues) {
    const int algorithm = GetParam();
    Corpus corpus;
    corpus.rng.seed(20240611 + algorithm);
    auto array = std::make_unique<SampleArray>();
    // One receiver for the whole corpus, bound to a settings record that every signal starts
    // afresh.
    Settings s;
    auto rx = std::make_unique<Receiver>(s);
    constexpr int kWindowsPerAlgorithm = 41000;
    const std::uint64_t fallbacksBefore = rx->estimationFallbackCount();
    {
        std::map<std::string, int> tally;
        int compared = 0;
        while (compared < kWindowsPerAlgorithm) {
            // A new signal and settings; then a handful of windows of it.
            s = Settings{};
            const std::uint16_t rate = corpus.rate();
            s.activeBit = static_cast<std::uint8_t>(corpus.pick(0, 7));
            s.activeBitMask = static_cast<std::uint16_t>(1u << s.activeBit);
            const int windowSamples = corpus.pick(0, 9) == 0 ? corpus.pick(300, 1200) : corpus.pick(1, 320);
            const std::uint16_t count = static_cast<std::uint16_t>(
                std::min(kMaxSamples + 0, windowSamples * corpus.pick(2, 6) + corpus.pick(0, 50)));
            corpus.fill(*array, count, rate, s.activeBitMask);
            s.sampleRate = rate;
            s.sampleCount = count;
            s.signalInterval = static_cast<double>(count) / rate;
            s.estimateInterval = static_cast<float>(static_cast<double>(windowSamples) / rate);
            updateDerivedValues(s);

            for (int w = 0; w < 50; ++w) {
                // The options change from window to window, so that each value of each option
                // meets at least 10000 windows.
                const int slot = compared;
                s.estimateResultForm = static_cast<std::int16_t>(1 + slot % 2);
                s.zeroSampleIsMinusOne = (slot / 2) % 2 == 0;
                s.estimateDiscretization = static_cast<std::int16_t>((slot / 4) % 4); // 0 neither, 1, 2, 3 both
                s.estimateSamples = static_cast<std::uint8_t>(1 + (slot / 16) % 4);
                if (s.estimateSamples == 4) s.estimateSamples = static_cast<std::uint8_t>(corpus.pick(4, 9));
                // Mostly whole windows, sometimes cut at the signal's end or starting anywhere.
                std::uint32_t start = 4 + static_cast<std::uint32_t>(corpus.pick(0, std::max(0, count - 1)));
                if (w % 5 != 0 && s.windowCount > 0) {
                    start = 4 + static_cast<std::uint32_t>(corpus.pick(0, s.windowCount - 1)) * s.windowLength;
                }
                rx->estimateWindowReference(start, algorithm, *array);
                const auto reference = rx->oscillatorValues;
                rx->estimateOscillators(start, algorithm, *array);
                ASSERT_EQ(rx->oscillatorValues, reference)
                    << "algorithm " << algorithm << " rate " << rate << " N " << s.windowLength << " start " << start
                    << " form " << s.estimateResultForm << " levels " << s.zeroSampleIsMinusOne << " disc "
                    << s.estimateDiscretization << " stride " << int(s.estimateSamples);
                ++compared;
                ++tally["form " + std::to_string(s.estimateResultForm)];
                ++tally[s.zeroSampleIsMinusOne ? "levels -1,+1" : "levels 0,1"];
                ++tally["discretization " + std::to_string(s.estimateDiscretization)];
                ++tally["samples " + std::to_string(std::min<int>(s.estimateSamples, 4))];
            }
        }
        for (const auto& [option, windows] : tally) {
            EXPECT_GE(windows, 10000) << "algorithm " << algorithm << ", " << option;
        }
    }
    const std::uint64_t fallbacks = rx->estimationFallbackCount() - fallbacksBefore;
    RecordProperty("fallbacks", static_cast<int>(fallbacks));
    if (algorithm == 1) {
        EXPECT_GT(fallbacks, 0u) << "the corpus also reaches the extended-precision sums";
    } else {
        EXPECT_EQ(fallbacks, 0u) << "integer sums need no second evaluation";
    }
}

INSTANTIATE_TEST_SUITE_P(EachAlgorithm, EstimationEquivalence, ::testing::Values(1, 2, 3));

} // namespace
} // namespace kalvar
