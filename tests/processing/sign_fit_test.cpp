// Algorithm 4, the sign fit: it reads clean and twisted answers, leaves silence and talk-off
// material undecided, decides only on a clear best fit, and changes nothing of the other
// algorithms or of what the screen is shown.
#include "processing_fixture.h"

#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/settings_fields.h"
#include "processing/sign_fit.h"
#include "processing/stream_receiver.h"
#include "signal/talk_off.h"

namespace kalvar {
namespace {

using test::RecordingObserver;

struct Decoded {
    std::string category, number;
    std::vector<std::string> calls;
    std::vector<WindowEstimate> log;
    Construction algorithm1;
};

// The default answer (category 3, number 2369168) synthesized with the assignments and seed and
// decoded by a serial run.
Decoded decode(const std::vector<std::string>& assignments, std::uint32_t seed, int algorithm = 4) {
    Settings s;
    EXPECT_EQ(settingsFromAssignments(assignments, s), "");
    auto array = std::make_unique<SampleArray>();
    Synthesizer synth(s);
    synth.random.seed(seed);
    synth.synthesizeAnswer(*array);
    EXPECT_TRUE(showSignalViewHeadless(*array, s));
    Receiver rx(s);
    RecordingObserver observer;
    rx.setObserver(&observer);
    rx.serialRun(*array);
    return {rx.readCategory(algorithm), rx.readNumber(algorithm), observer.calls, rx.windowLog, rx.construction[1]};
}

TEST(SignFit, ReadsTheAnswerWithinTheToleranceFrame) {
    struct Case {
        const char* what;
        std::vector<std::string> assignments;
    };
    const std::vector<std::string> frequency = {"devFrequencyOn=1", "deviationRandom=0"};
    const auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"nominal", {}},
        {"phases as drawn off", {"devPhaseOn=0"}},
        {"both tones up", with(frequency, {"devFreq1=0.022", "devFreq2=0.022"})},
        {"tones apart", with(frequency, {"devFreq1=-0.022", "devFreq2=0.022"})},
        {"10 dB twist, no phases", {"devPhaseOn=0", "devAmplitudeOn=1", "deviationRandom=0", "devA1A2Db=10"}},
        {"30 ms combinations", {"answerInterval=0.03"}},
        {"noise at 10 dB", {"devNoiseOn=1", "devSnrDb=10"}},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            std::vector<std::string> a = {"estimateBasis=0", "algorithm4On=1"};
            a.insert(a.end(), c.assignments.begin(), c.assignments.end());
            const Decoded d = decode(a, seed);
            EXPECT_EQ(d.category, "3") << c.what << ", seed " << seed;
            EXPECT_EQ(d.number, "2369168") << c.what << ", seed " << seed;
        }
    }
}

TEST(SignFit, ReadsTwistedAnswersMoreOftenThanTheMagnitudes) {
    // At 6 dB of twist some phase pairs of some combinations give exactly the signs of another
    // pair (1100 + 1300 Hz with the high tone up those of 1300 + 1500 Hz, say); the twist that
    // the answer's other windows show tells them apart, so over a fixed set of seeds the fit
    // must read every answer, where algorithm 1 does not. The default number holds two 6s, the
    // combination hit hardest.
    const std::pair<const char*, int> cases[] = {{"devA1A2Db=6", 40}, {"devA1A2Db=-6", 40}};
    for (const auto& [twist, least] : cases) {
        int fit = 0, magnitudes = 0;
        const int seeds = 40;
        for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
            const Decoded d = decode({"algorithm4On=1", "devAmplitudeOn=1", "deviationRandom=0", twist}, seed);
            fit += d.category == "3" && d.number == "2369168" ? 1 : 0;
            const Decoded one = decode({"devAmplitudeOn=1", "deviationRandom=0", twist}, seed, 1);
            magnitudes += one.category == "3" && one.number == "2369168" ? 1 : 0;
        }
        EXPECT_GE(fit, least) << twist;
        EXPECT_GT(fit, magnitudes) << twist;
    }
}

TEST(SignFit, TwistedPairsThatMagnitudesConfuseAreToldApart) {
    // 900 Hz 6 dB above 700 Hz puts the limiter's 2f1 - f2 product on 1100 Hz, about as strong as
    // the 700 Hz tone; the fit still finds 700 + 900 and never 900 + 1100, over many phases.
    SignFit fit;
    Settings s;
    fit.prepare(15000.0, 150, 1, s.toneLowHz, s.toneHighHz);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> phase(0.0, 2 * test::kTestPi);
    int right = 0;
    const int trials = 200;
    for (int t = 0; t < trials; ++t) {
        const double p1 = phase(random), p2 = phase(random);
        std::vector<float> signs(150);
        for (int n = 0; n < 150; ++n) {
            const double x = 0.5 * std::sin(2 * test::kTestPi * 700.0 * n / 15000.0 + p1) +
                             std::sin(2 * test::kTestPi * 900.0 * n / 15000.0 + p2);
            signs[static_cast<std::size_t>(n)] = x > 0 ? 1.0f : -1.0f;
        }
        std::array<double, 13> cost{};
        fit.costs(signs, 150, cost);
        int best = 1;
        for (int k = 2; k <= 12; ++k)
            best = cost[static_cast<std::size_t>(k)] < cost[static_cast<std::size_t>(best)] ? k : best;
        right += best == 1 ? 1 : 0;
    }
    EXPECT_GE(right, trials - trials / 50);
}

// The signs of one window of 150 samples at 15000 Hz of two tones at phases p1, p2, the low one
// twistDb above the high one.
std::vector<float> pairSigns(double low, double high, double twistDb, double p1, double p2) {
    std::vector<float> signs(150);
    const double a = std::pow(10.0, twistDb / 20.0);
    for (int n = 0; n < 150; ++n) {
        const double x = a * std::sin(2 * test::kTestPi * low * n / 15000.0 + p1) +
                         std::sin(2 * test::kTestPi * high * n / 15000.0 + p2);
        signs[static_cast<std::size_t>(n)] = x > 0 ? 1.0f : -1.0f;
    }
    return signs;
}

int cheapest(const std::array<double, 13>& cost) {
    int best = 1;
    for (int k = 2; k <= 12; ++k)
        best = cost[static_cast<std::size_t>(k)] < cost[static_cast<std::size_t>(best)] ? k : best;
    return best;
}

TEST(SignFit, TheLinesTwistTellsMirroredPairsApart) {
    // With one tone 6 dB above the other, a share of the phases gives exactly the signs of the
    // pair with the same strong tone and the weak one mirrored around it; the fits alone then
    // read that pair. Knowing which tone of the line is the stronger, every phase reads right.
    SignFit fit;
    Settings s;
    fit.prepare(15000.0, 150, 1, s.toneLowHz, s.toneHighHz);
    struct Case {
        int combination;
        double twistDb;
        int mirror; // what the fits alone read for some phases
    };
    const Case cases[] = {{5, -6, 12}, {6, -6, 10}, {2, -6, 9}, {10, 6, 6}};
    const int grid = 24;
    for (const Case& c : cases) {
        LineTwist line;
        for (int w = 0; w < 2; ++w) line.advance(LineTwist::ClearFit{11, c.twistDb});
        ASSERT_EQ(line.sign(), c.twistDb > 0 ? 1 : -1);
        int mirrored = 0, wrongWeighed = 0;
        for (int i = 0; i < grid; ++i) {
            for (int j = 0; j < grid; ++j) {
                const auto k = static_cast<std::size_t>(c.combination);
                const auto signs = pairSigns(s.toneLowHz[k], s.toneHighHz[k], c.twistDb, 2 * test::kTestPi * i / grid,
                                             2 * test::kTestPi * (j + 0.5) / grid);
                std::array<double, 13> cost{};
                fit.costs(signs, 150, cost);
                mirrored += cheapest(cost) == c.mirror ? 1 : 0;
                line.weigh(cost, fit.twists());
                wrongWeighed += cheapest(cost) != c.combination ? 1 : 0;
            }
        }
        EXPECT_GT(mirrored, 0) << c.combination << " at " << c.twistDb << " dB";
        EXPECT_EQ(wrongWeighed, 0) << c.combination << " at " << c.twistDb << " dB";
    }
}

TEST(SignFit, TheLinesTwistNeedsClearAgreeingWindows) {
    // Each window's clear fit, if any: its combination and twist. A fit is noted only beside the
    // window before or after it clearing with the same pair and the same tone the stronger one.
    using Fit = std::optional<LineTwist::ClearFit>;
    struct Case {
        const char* what;
        std::vector<Fit> fits; // per window
        int sign;
    };
    const Fit none;
    const auto fit = [](int combination, double twistDb) { return Fit(LineTwist::ClearFit{combination, twistDb}); };
    std::vector<Fit> faded = {fit(11, -6.0), fit(11, -6.0), fit(11, -6.0)};
    faded.resize(faded.size() + 60, none);
    const Case cases[] = {
        {"nothing noted", {}, 0},
        {"one window", {fit(11, 6.0)}, 0},
        {"two windows of one combination", {fit(11, 6.0), fit(11, 6.0)}, 1},
        {"two windows down", {fit(5, -6.0), fit(5, -4.0)}, -1},
        {"two windows of different combinations", {fit(11, 6.0), fit(8, 6.0)}, 0},
        {"one pair, its tones the other way round", {fit(6, -6.0), fit(6, 5.0)}, 0},
        {"windows between quiet ones", {fit(11, -6.0), none, fit(11, -6.0), none, fit(11, -6.0)}, 0},
        {"a lone window against the line", {fit(11, -6.0), fit(11, -6.0), fit(3, 6.0), fit(8, -6.0), fit(8, -6.0)}, -1},
        {"disagreeing pairs",
         {fit(11, 6.0), fit(11, 6.0), fit(8, -6.0), fit(8, -6.0), fit(5, 6.0), fit(5, 6.0), fit(7, -6.0), fit(7, -6.0)},
         0},
        {"mostly up",
         {fit(11, 6.0), fit(11, 6.0), fit(8, 6.0), fit(8, 6.0), fit(5, 6.0), fit(5, 6.0), fit(7, -6.0), fit(7, -6.0)},
         0},
        {"small twists", {fit(11, 1.0), fit(11, 1.5), fit(11, 1.0), fit(11, 2.0)}, 0},
        {"faded after 60 quiet windows", faded, 0},
    };
    for (const Case& c : cases) {
        LineTwist line;
        for (const Fit& f : c.fits) line.advance(f);
        EXPECT_EQ(line.sign(), c.sign) << c.what;
        line.forget();
        EXPECT_EQ(line.sign(), 0) << c.what;
        // What came before forget() pairs with nothing after it.
        if (!c.fits.empty()) line.advance(c.fits.back());
        EXPECT_EQ(line.sign(), 0) << c.what;
    }

    // Which windows are clear: the best cost at most a quarter of J0 and every other at least
    // 5 above it.
    struct Clear {
        const char* what;
        double best, second;
        bool clear;
    };
    const Clear clears[] = {
        {"a clear best", 1.0, 6.5, true},
        {"second too near", 1.0, 5.5, false},
        {"best too costly", 40.0, 140.0, false},
    };
    for (const Clear& c : clears) {
        std::array<double, 13> cost{}, twist{};
        cost.fill(150.0);
        cost[7] = c.best;
        cost[3] = c.second;
        twist[7] = -5.0;
        const auto noted = LineTwist::clearFit(cost, twist, 12);
        EXPECT_EQ(noted.has_value(), c.clear) << c.what;
        if (noted) {
            EXPECT_EQ(noted->combination, 7) << c.what;
            EXPECT_EQ(noted->twistDb, -5.0) << c.what;
        }
    }
}

TEST(SignFit, ReadsTheFramesCornerAtAnyPlaceOnTheWindowGrid) {
    // All limits at once, the weak tone 6 dB down: both tones 2.2 % towards each other, 30 ms
    // combinations, noise at 20 dB. Wherever a combination falls on the 10 ms windows it fills
    // only two of them, which is all a twist note may rest on; the number holds 3, 6 and 1, each
    // of whose signs the limiter makes those of its mirrored pair for a share of the phases.
    const std::vector<std::string> corner = {
        "algorithm4On=1",   "devFrequencyOn=1", "deviationRandom=0",   "devFreq1=0.022143", "devFreq2=-0.022143",
        "devAmplitudeOn=1", "devA1A2Db=-6",     "answerInterval=0.03", "devNoiseOn=1",      "devSnrDb=20"};
    int wrong = 0, decoded = 0;
    for (int delay = 0; delay < 150; delay += 10) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            std::vector<std::string> a = corner;
            a.push_back("answerStartSample=" + std::to_string(300 + delay));
            const Decoded d = decode(a, seed);
            ++decoded;
            if (d.category != "3" || d.number != "2369168") {
                ++wrong;
                ADD_FAILURE() << "answer " << delay << " samples after the grid, seed " << seed << ": " << d.category
                              << " " << d.number;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << decoded;
}

TEST(SignFit, EverySerialRunStartsWithoutALineTwist) {
    // A receiver that read an answer with the low tones up reads the next one, with the high
    // tones up, value for value as a fresh receiver does.
    const std::vector<std::string> up = {"estimateBasis=0", "algorithm4On=1", "devAmplitudeOn=1", "deviationRandom=0",
                                         "devA1A2Db=10"};
    std::vector<std::string> down = up;
    down.back() = "devA1A2Db=-6";
    const auto synthesized = [](const std::vector<std::string>& assignments, Settings& s) {
        EXPECT_EQ(settingsFromAssignments(assignments, s), "");
        auto array = std::make_unique<SampleArray>();
        Synthesizer synth(s);
        synth.random.seed(3);
        synth.synthesizeAnswer(*array);
        EXPECT_TRUE(showSignalViewHeadless(*array, s));
        return array;
    };
    Settings s;
    const auto first = synthesized(up, s);
    Receiver rx(s);
    rx.serialRun(*first);
    const auto second = synthesized(down, s);
    rx.serialRun(*second);
    Settings fresh;
    const auto again = synthesized(down, fresh);
    Receiver other(fresh);
    other.serialRun(*again);
    ASSERT_EQ(rx.windowLog.size(), other.windowLog.size());
    for (std::size_t i = 0; i < rx.windowLog.size(); ++i)
        EXPECT_EQ(rx.windowLog[i].values, other.windowLog[i].values) << i;
    EXPECT_EQ(rx.readNumber(4), "2369168");
}

TEST(SignFit, DecidesOnlyOnAClearBestFit) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::uint16_t>> values;
        std::uint8_t decision;
    };
    const Case cases[] = {
        {"one combination fits", {{5, 9800}, {3, 8100}}, 5},
        {"a tie", {{5, 9800}, {3, 9800}}, 0},
        {"nothing fits a tenth of the way", {{5, 999}, {3, 500}}, 0},
        {"just a tenth of the way", {{7, 1000}, {3, 500}}, 7},
        {"all zero", {}, 0},
    };
    for (const Case& c : cases) {
        OscillatorValues v{};
        v[0] = 12;
        for (const auto& [k, value] : c.values) v[static_cast<std::size_t>(k)] = value;
        EXPECT_EQ(decideCombination(4, v), c.decision) << c.what;
    }
}

TEST(SignFit, LeavesTheOtherAlgorithmsAndTheScreenAsTheyWere) {
    const std::vector<std::string> twist = {"devAmplitudeOn=1", "deviationRandom=0", "devA1A2Db=6"};
    std::vector<std::string> with = twist;
    with.push_back("algorithm4On=1");
    const Decoded before = decode(twist, 5, 1);
    const Decoded after = decode(with, 5, 1);
    EXPECT_EQ(after.calls, before.calls); // algorithm 4 draws nothing
    EXPECT_EQ(after.number, before.number);
    EXPECT_EQ(after.algorithm1.result, before.algorithm1.result);
    std::vector<WindowEstimate> ofAlgorithm1;
    for (const WindowEstimate& w : after.log)
        if (w.algorithm == 1) ofAlgorithm1.push_back(w);
    ASSERT_EQ(ofAlgorithm1.size(), before.log.size());
    for (std::size_t i = 0; i < before.log.size(); ++i) {
        EXPECT_EQ(ofAlgorithm1[i].decision, before.log[i].decision) << i;
        EXPECT_EQ(ofAlgorithm1[i].values, before.log[i].values) << i;
    }
}

TEST(SignFit, SilenceIsUndecided) {
    const Decoded d = decode({"estimateBasis=0", "algorithm4On=1"}, 1);
    // The block ends in some 340 ms of silence after the answer: its windows read "?".
    ASSERT_EQ(d.log.size(), 92u);
    for (std::size_t i = 60; i < d.log.size(); ++i) EXPECT_EQ(d.log[i].decision, 0) << i;
}

TEST(SignFit, StreamReceiverTakesNoTalkOffMaterialForAnAnswer) {
    Settings s;
    ASSERT_EQ(settingsFromAssignments({"estimateBasis=0", "algorithm4On=1"}, s), "");
    struct Case {
        TalkOffKind kind;
        double levelDb;
    };
    const Case cases[] = {{TalkOffKind::SpeechLikeNoise, -10}, {TalkOffKind::SpeechLikeNoise, -25},
                          {TalkOffKind::DtmfDigits, -10},      {TalkOffKind::WhiteNoise, -25},
                          {TalkOffKind::Clicks, -10},          {TalkOffKind::DialTone, -10}};
    for (const Case& c : cases) {
        TalkOffOptions options;
        options.kind = c.kind;
        options.levelDb = c.levelDb;
        options.seed = 11;
        TalkOffSource source(options);
        StreamReceiver rx(s);
        int answers = 0;
        const auto sink = [&answers](const StreamAnswer&) { ++answers; };
        std::vector<std::uint8_t> block(15000);
        for (int second = 0; second < 20; ++second) {
            source.generateBits(std::span<std::uint8_t>(block));
            rx.feed(block, sink);
        }
        rx.finish(sink);
        EXPECT_EQ(answers, 0) << talkOffName(c.kind) << " at " << c.levelDb << " dB";
    }
}

} // namespace
} // namespace kalvar
