#include "processing_fixture.h"

#include <memory>

namespace kalvar {
namespace {

using test::fillSamples;
using test::kTestPi;
using test::ProcessingTest;

class Estimation : public ProcessingTest {
protected:
    // Both forms of the estimate of one window; they must agree.
    std::array<std::uint16_t, 13> estimate(std::uint32_t start, int algorithm) {
        rx.estimateWindowReference(start, algorithm, sampleArray);
        const auto reference = rx.oscillatorValues;
        rx.estimateOscillators(start, algorithm, sampleArray);
        EXPECT_EQ(rx.oscillatorValues, reference) << "fast and per-sample forms differ";
        return reference;
    }
};

// 700 + 1300 Hz at 15000 samples/s, 150-sample windows (F = 7 and 13).
TEST_F(Estimation, CleanCombinationFourIsDecidedByAlgorithmOne) {
    fillSamples(sampleArray, 1500, 15000, [](int k) {
        return std::sin(2 * kTestPi * 700 * k / 15000) + std::sin(2 * kTestPi * 1300 * k / 15000 + 0.3) > 0;
    });
    test::takeHeader(settings, sampleArray);
    ASSERT_EQ(settings.windowLength, 150);
    const auto v = estimate(4 + 300, 1);
    EXPECT_EQ(v[0], 6);
    auto [p1, w1] = argmaxExcluding(rx.oscillatorValues, 100, 100);
    auto [p2, w2] = argmaxExcluding(rx.oscillatorValues, p1, p1);
    EXPECT_EQ(std::min(p1, p2), 1);
    EXPECT_EQ(std::max(p1, p2), 4);
    EXPECT_GT(w2, 2 * argmaxExcluding(rx.oscillatorValues, p1, p2).second);
    EXPECT_EQ(rx.decideCombination(1), 4);
}

TEST_F(Estimation, AllZeroWindowWithZeroLevelGivesNothing) {
    fillSamples(sampleArray, 300, 15000, [](int) { return false; });
    test::takeHeader(settings, sampleArray);
    settings.zeroSampleIsMinusOne = false;
    for (int algorithm : {1, 2}) {
        const auto v = estimate(4, algorithm);
        for (int i = 1; i <= 12; ++i) EXPECT_EQ(v[i], 0) << algorithm << ":" << i;
        EXPECT_EQ(rx.decideCombination(algorithm), 0);
    }
}

// estimateSamples 3 with N = 10: samples 1, 4, 7 and 10 of the window enter the sums. With
// the 0/1 levels and the square waves, one single 1 at a used position gives every
// oscillator the value 1 under Max(Sin, Cos), and 0 elsewhere.
TEST_F(Estimation, EveryThirdSampleIsUsed) {
    settings.estimateSamples = 3;
    settings.zeroSampleIsMinusOne = false;
    settings.estimateResultForm = 2;
    for (int p = 1; p <= 10; ++p) {
        fillSamples(sampleArray, 100, 1000, [p](int k) { return k == 20 + p; });
        test::takeHeader(settings, sampleArray);
        ASSERT_EQ(settings.windowLength, 10);
        const bool used = p == 1 || p == 4 || p == 7 || p == 10;
        const auto v = estimate(4 + 20, 2);
        for (int osc = 1; osc <= 6; ++osc) EXPECT_EQ(v[osc], used ? 1 : 0) << "sample " << p << " osc " << osc;
    }
}

TEST_F(Estimation, AlgorithmOneAfterAlgorithmThreeSeesNoLeftovers) {
    fillSamples(sampleArray, 1500, 15000, [](int k) { return (k / 7) % 2 == 0; });
    test::takeHeader(settings, sampleArray);
    const auto v3 = estimate(4, 3);
    EXPECT_EQ(v3[0], 12);
    EXPECT_GT(v3[12] + v3[11] + v3[10], 0);
    const auto v1 = estimate(4, 1);
    EXPECT_EQ(v1[0], 6);
    for (int i = 7; i <= 12; ++i) EXPECT_EQ(v1[i], 0) << i;
}

// The regular square waves, as the sampling model describes them: the sine wave restarts when
// its counter reaches the whole number nearest to q (a period of that number minus one), the
// cosine wave when its counter passes q, starting from round(q / 4) - 1; each is high for the
// first round(q / 2) counts.
std::vector<int> regularSine(double q, int n) {
    const long nearest = std::lround(q); // q is never a tie below
    const long high = std::lround(std::nearbyint(q / 2));
    std::vector<int> v;
    long c = 0;
    for (int r = 1; r <= n; ++r) {
        c += 1;
        if (c == nearest) c = 1;
        v.push_back(c <= high ? 1 : -1);
    }
    return v;
}
std::vector<int> regularCosine(double q, int n) {
    const long high = std::lround(std::nearbyint(q / 2));
    std::vector<int> v;
    long c = static_cast<long>(std::nearbyint(q / 4)) - 1;
    for (int r = 1; r <= n; ++r) {
        c += 1;
        if (static_cast<double>(c) > q) c = 1;
        v.push_back(c <= high ? 1 : -1);
    }
    return v;
}

TEST_F(Estimation, RegularSquareWavesOfAlgorithmTwo) {
    struct Case {
        int oscillator; // tone
        double q;       // 150 / F
    };
    const Case cases[] = {{5, 10.0}, {1, 150.0 / 7}, {3, 150.0 / 11}, {6, 150.0 / 17}};
    settings.estimateDiscretization = 2;
    settings.estimateResultForm = 2;
    for (const auto& c : cases) {
        for (const bool cosine : {false, true}) {
            SCOPED_TRACE(testing::Message() << "oscillator " << c.oscillator << (cosine ? " cosine" : " sine"));
            const auto wave = cosine ? regularCosine(c.q, 150) : regularSine(c.q, 150);
            fillSamples(sampleArray, 150, 15000, [&](int k) { return wave[k - 1] > 0; });
            test::takeHeader(settings, sampleArray);
            const auto v = estimate(4, 2);
            EXPECT_EQ(v[c.oscillator], 150) << "the window matches the reference wave sample for sample";
        }
    }
    // With q = 10 the sine wave has a period of 9 samples, 5 high and 4 low.
    const auto w = regularSine(10.0, 18);
    EXPECT_EQ(w, (std::vector<int>{1, 1, 1, 1, 1, -1, -1, -1, -1, 1, 1, 1, 1, 1, -1, -1, -1, -1}));
    const auto cw = regularCosine(10.0, 12);
    EXPECT_EQ(cw, (std::vector<int>{1, 1, 1, 1, -1, -1, -1, -1, -1, 1, 1, 1}));
}

TEST_F(Estimation, RealSquareWavesFollowTheSignOfTheSine) {
    settings.estimateDiscretization = 1;
    settings.estimateResultForm = 2;
    // sgn(0) is -1: at the zero crossings of the 1500 Hz sine the reference level is low.
    fillSamples(sampleArray, 150, 15000, [](int k) {
        const long double v = std::sin(2 * 3.141592653589793238462643383279502884L * k / 150 * 15);
        return v > 0;
    });
    test::takeHeader(settings, sampleArray);
    const auto v = estimate(4, 2);
    EXPECT_EQ(v[5], 150);
}

// Algorithm 3 correlates with the four products of the square waves at half the sum and half
// the difference of the combination's tones; a clean combination gives its own oscillator the
// largest value.
TEST_F(Estimation, AlgorithmThreeFindsTheCombination) {
    for (int c : {1, 4, 9, 11, 12}) {
        SCOPED_TRACE(c);
        const double f1 = settings.toneLowHz[c], f2 = settings.toneHighHz[c];
        fillSamples(sampleArray, 1500, 15000, [&](int k) {
            return std::sin(2 * kTestPi * f1 * k / 15000) + std::sin(2 * kTestPi * f2 * k / 15000) > 0;
        });
        test::takeHeader(settings, sampleArray);
        estimate(4 + 600, 3);
        EXPECT_EQ(rx.decideCombination(3), c);
    }
}

TEST_F(Estimation, WindowRunningPastTheSignalIsCut) {
    fillSamples(sampleArray, 1000, 15000, [](int k) { return (k / 5) % 2 == 0; });
    test::takeHeader(settings, sampleArray);
    settings.sampleCount = 400; // the signal ends inside the third window
    for (int algorithm : {1, 2, 3}) {
        const auto partial = estimate(4 + 300, algorithm); // samples 301..400 of 301..450
        EXPECT_GT(partial[1] + partial[2] + partial[3] + partial[4] + partial[5] + partial[6], 0);
        const auto beyond = estimate(4 + 450, algorithm);
        for (int i = 1; i <= 12; ++i) EXPECT_EQ(beyond[i], 0) << algorithm << ":" << i;
    }
}

TEST_F(Estimation, PeriodCountBelowOneIsGuarded) {
    fillSamples(sampleArray, 100, 15000, [](int k) { return k % 3 == 0; });
    test::takeHeader(settings, sampleArray);
    settings.estimateInterval = 0.0001f; // 700 Hz: 0.07 periods per window
    updateDerivedValues(settings);
    ASSERT_GE(settings.windowLength, 1);
    for (int disc : {1, 2}) {
        settings.estimateDiscretization = static_cast<std::int16_t>(disc);
        for (int algorithm : {1, 2, 3}) estimate(4, algorithm);
    }
}

TEST_F(Estimation, UnknownResultFormRepeatsThePreviousValue) {
    fillSamples(sampleArray, 150, 15000, [](int k) { return (k / 4) % 3 == 0; });
    test::takeHeader(settings, sampleArray);
    rx.correlate(4, 6, 1, sampleArray);
    const std::uint16_t last = rx.oscillatorValues[6];
    settings.estimateResultForm = 3;
    rx.estimateOscillators(4, 1, sampleArray);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(rx.oscillatorValues[i], last) << i;
}

TEST_F(Estimation, EstimateWindowDecidesRecordsAndSetsTheFlags) {
    auto rec = std::make_unique<test::RecordingObserver>();
    rx.setObserver(rec.get());
    fillSamples(sampleArray, 1500, 15000, [](int k) {
        return std::sin(2 * kTestPi * 900 * k / 15000) + std::sin(2 * kTestPi * 1500 * k / 15000) > 0;
    });
    test::takeHeader(settings, sampleArray);
    settings.numberDecoded = true;
    rx.windowNumber = 7;
    rx.estimateWindow(4, 1, sampleArray);
    EXPECT_EQ(rx.currentDecision[1], 8);
    EXPECT_EQ(rx.construction[1].runCount, 1);
    EXPECT_EQ(rx.construction[1].decisionRuns[1].combination, 8);
    EXPECT_EQ(rx.construction[1].decisionRuns[1].window, 7);
    EXPECT_TRUE(settings.processingDone);
    EXPECT_FALSE(settings.numberDecoded);
    settings.algorithm3On = true;
    rx.estimateWindow(4, 3, sampleArray);
    rx.estimateWindow(4, 2, sampleArray);
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"drawFrequencyDiagram(21,451,25,11,100,1)",
                                                    "drawFrequencyDiagram(341,451,25,11,100,3)",
                                                    "drawFrequencyDiagram(181,451,25,11,100,2)"}));
    settings.showFrequencyDiagram = false;
    rx.estimateWindow(4, 1, sampleArray);
    EXPECT_EQ(rec->calls.size(), 3u);
}

} // namespace
} // namespace kalvar
