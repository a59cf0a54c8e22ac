// Receiver sweeps: ranges, the sent answer and its windows, the statistics, the worker pool, and
// kalvar-cli sweep driven as a program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <set>
#include <tuple>

#include "../storage/scratch_folder.h"
#include "program_run.h"
#include "cli/sweep/sweep_plan.h"
#include "cli/sweep/sweep_pool.h"
#include "cli/sweep/sweep_report.h"
#include "cli/sweep/sweep_trial.h"
#include "cli/sweep/talk_off_sweep.h"
#include "base/settings_fields.h"
#include "processing/reference/spandsp_receiver.h"
#include "processing/stream_receiver.h"
#include "signal/line_model.h"
#include "base/answer_structure.h"
#include "signal/mf_code.h"
#include "signal/random.h"
#include "signal/synthesis.h"
#include "workbench/workbench.h"

namespace kalvar::cli {
namespace {

// --- Ranges ------------------------------------------------------------------------------

TEST(SweepAxis, RangesAndListsGiveTheValuesAsTexts) {
    // The text is what follows --vary on the command line. The expected values are texts too, not
    // numbers, so the comparison also checks how many decimals are printed.
    struct Case {
        const char* text;
        std::vector<std::string> values;
    };
    // The longest decimal part among the three numbers of a range sets the decimals of its values:
    // with the end 0.35, the step 0.1 prints as 0.10, and 0.40 is left out because it lies past
    // the end. Zero is printed as a bare 0 in either case. A list keeps its entries as written,
    // apart from the spaces around them.
    const std::vector<Case> cases = {
        {"devSnrDb=30:0:-10", {"30", "20", "10", "0"}},
        // The sum's residue never shows: the decimals are those the range was written with.
        {"devFreq1=-0.01:0.01:0.005", {"-0.010", "-0.005", "0", "0.005", "0.010"}},
        // 0 + 3 * 0.1 lies a hair above 0.3: the end is still included.
        {"devLevel=0:0.3:0.1", {"0", "0.1", "0.2", "0.3"}},
        {"devLevel=0:0.35:0.1", {"0", "0.10", "0.20", "0.30"}},
        {"sampleRate=10000:20000:5000", {"10000", "15000", "20000"}},
        {"devA1A2Db=-6, 0 ,6", {"-6", "0", "6"}},
        {"devTime=0.2", {"0.2"}},
        {"devSnrDb=5:5:1", {"5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SweepAxis axis;
        // An empty text means success and anything else is the reason for refusal. The ASSERT ends
        // the test here, because the values mean nothing after a refusal.
        ASSERT_EQ(parseAxis(c.text, axis), "");
        EXPECT_EQ(axis.values, c.values);
    }
}

TEST(SweepAxis, BadRangesAreRefusedWithTheirReason) {
    // The reason is the beginning of the expected message, so a case may stop before the part that
    // repeats the numbers or gives advice.
    struct Case {
        const char* text;
        const char* reason;
    };
    // Some of these ranges are well formed and are refused only for their field: text fields have
    // no steps, and derived values and program state are not for the user to set. The range
    // 0:1:0.0001 would have 10001 values, ten times the limit for one setting.
    const std::vector<Case> cases = {
        {"nosuch=1:2:1", "unknown settings field \"nosuch\""},
        {"devSnrDb=", "devSnrDb: empty range"},
        {"devSnrDb=30:0:2", "devSnrDb: step 2 has the wrong sign to go from 30 to 0"},
        {"devSnrDb=0:30:-1", "devSnrDb: step -1 has the wrong sign"},
        {"devSnrDb=0:30:0", "devSnrDb: step 0 never reaches 30"},
        {"devSnrDb=0:30", "devSnrDb: \"0:30\" is not FROM:TO:STEP"},
        {"devSnrDb=0:x:1", "devSnrDb: \"x\" in \"0:x:1\" is not a number"},
        {"devSnrDb=1,,2", "devSnrDb: empty value"},
        {"devSnrDb=0:1:0.0001", "devSnrDb: \"0:1:0.0001\" has more than 1000 values"},
        {"saveFileName=1:2:1", "saveFileName is a text field"},
        {"answerStructureText=1:2:1", "answerStructureText is a text field"},
        {"windowLength=100:200:50", "windowLength is derived from"},
        {"processingDone=0:1:1", "processingDone is program state"},
        {"devSnrDb", "--vary devSnrDb: expected FIELD=FROM:TO:STEP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SweepAxis axis;
        const std::string reason = parseAxis(c.text, axis);
        // Searching backwards from position 0 can match only at position 0, so this is a test for
        // the beginning of the text. The whole message is printed on failure.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    }
}

TEST(SweepSettings, DerivedSwitchesSetTheirGroupsBit) {
    // The switches belong to three groups that are stored as numbers. Noise on and phase off must
    // leave exactly 32 in the mask, so phase has to be on after the reset and has to be cleared
    // without touching the noise bit. Adding algorithm 2 to the default algorithm 1 gives 1 + 2 =
    // 3.
    Settings s;
    resetSettings(s);
    ASSERT_EQ(applySetting("devNoiseOn=1", s), "");
    ASSERT_EQ(applySetting("devPhaseOn=0", s), "");
    ASSERT_EQ(applySetting("algorithm2On=1", s), "");
    ASSERT_EQ(applySetting("deviationRandom=1", s), "");
    EXPECT_EQ(s.deviationMask, 32);
    EXPECT_EQ(s.estimateBasis, 3);
    EXPECT_EQ(s.deviationKind, 2);
    // The switches are compared only after the derived values are worked out, so the test shows
    // that the numbers above and the switches agree in both directions.
    deriveAllValues(s);
    EXPECT_TRUE(s.devNoiseOn);
    EXPECT_FALSE(s.devPhaseOn);
    EXPECT_TRUE(s.algorithm2On);
    EXPECT_TRUE(s.deviationRandom);
    EXPECT_EQ(applySetting("devNoiseOn=2", s), "devNoiseOn: \"2\" is not 0 or 1");
    EXPECT_EQ(applySetting("devSnrDb=3.5", s), "") << "every other field as --set takes it";
    EXPECT_FLOAT_EQ(s.devSnrDb, 3.5f);
}

TEST(SweepPlanPoints, GridRunsTheLastAxisFastestAndEveryPointIsChecked) {
    SweepPlan plan;
    plan.axes = {{"devFreq1", {"-0.01", "0.01"}}, {"devFreq2", {"0", "0.02", "0.04"}}};
    ASSERT_EQ(buildPoints(plan, {"devFrequencyOn=1", "devFreq2=0.5"}), "");
    ASSERT_EQ(plan.points.size(), 6u);
    EXPECT_EQ(plan.points[1].values, (std::vector<std::string>{"-0.01", "0.02"}));
    EXPECT_EQ(plan.points[3].values, (std::vector<std::string>{"0.01", "0"}));
    const Settings& s = plan.points[5].settings;
    EXPECT_TRUE(s.devFrequencyOn);
    EXPECT_FLOAT_EQ(s.devFreq1, 0.01f);
    EXPECT_FLOAT_EQ(s.devFreq2, 0.04f) << "the varied value comes after --set";
    EXPECT_EQ(plan.points[0].sent, (Packet{3, 8, 6, 1, 9, 6, 3, 2})) << "the default answer's packet";

    // One bad point refuses the whole sweep, naming it.
    SweepPlan longer;
    longer.axes = {{"answerInterval", {"0.04", "0.07"}}};
    EXPECT_EQ(buildPoints(longer, {}).rfind("at answerInterval=0.07: the answer runs to sample 15149", 0), 0u)
        << "a window less one sample of room for the arrival time";
    longer.aligned = true;
    EXPECT_EQ(buildPoints(longer, {}).rfind("at answerInterval=0.07: the answer runs to sample 15000", 0), 0u);
    SweepPlan noPacket;
    EXPECT_EQ(buildPoints(noPacket, {"answerStructureText=3,8,6"}).rfind("the answer holds no packet", 0), 0u);
    noPacket.randomNumbers = true;
    EXPECT_EQ(buildPoints(noPacket, {"answerStructureText=3,8,6"}), "") << "random numbers bring their own answer";
    SweepPlan none;
    EXPECT_EQ(buildPoints(none, {"estimateBasis=0"}), "no algorithm is switched on");

    // A grid too large for memory is refused before any point is made.
    SweepPlan huge;
    SweepAxis first, second;
    ASSERT_EQ(parseAxis("devFreq1=0:0.999:0.001", first), "");
    ASSERT_EQ(parseAxis("devFreq2=0:0.999:0.001", second), "");
    huge.axes = {first, second};
    EXPECT_EQ(buildPoints(huge, {}), "a grid of 1000 x 1000 = 1000000 points is more than the 10000 a sweep takes");
    EXPECT_TRUE(huge.points.empty());
}

// --- The sent answer ---------------------------------------------------------------------

TEST(SweepAnswer, FixedAnswerPacketResolvesRepeats) {
    Settings s;
    resetSettings(s);
    Packet p{};
    ASSERT_TRUE(packetOfAnswer(s, p));
    EXPECT_EQ(p, (Packet{3, 8, 6, 1, 9, 6, 3, 2}));
    // In these lists 11 is the separator S and 12 the repeat R. After the first S come 3, R, 5, 1,
    // 9, 6, R, 2: the first R reads as the 5 after it and the second as the 2, which gives 3 5 5 1
    // 9 6 2 2.
    ASSERT_TRUE(applyAnswerStructure("0,11,3,12,5,1,9,6,12,2,11", s));
    ASSERT_TRUE(packetOfAnswer(s, p));
    EXPECT_EQ(p, (Packet{3, 5, 5, 1, 9, 6, 2, 2})) << "an R stands for the combination after it";
    ASSERT_TRUE(applyAnswerStructure("3,8,6,1,9,6,3,2,11", s));
    EXPECT_FALSE(packetOfAnswer(s, p)) << "nothing after the S";
    // Here the packet would have its eight places, but the last one is an R, whose value could
    // only come from an element that does not exist.
    ASSERT_TRUE(applyAnswerStructure("11,3,8,6,1,9,6,3,12", s));
    EXPECT_FALSE(packetOfAnswer(s, p)) << "an R with nothing after it";
}

TEST(SweepAnswer, RandomPacketsSendRForRepeatsAndNeverTwoEqualNeighbours) {
    int withRepeat = 0, withTwoR = 0;
    // The seeds are fixed, so each run sees the same 3000 packets and the shares checked at the
    // end cannot vary from run to run.
    for (std::uint64_t seed = 0; seed < 3000; ++seed) {
        const RandomAnswer a = randomAnswer(trialSeeds(7, 0, static_cast<std::uint32_t>(seed)).numbers);
        SCOPED_TRACE(seed);
        int rs = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            ASSERT_GE(a.packet[k], 1);
            ASSERT_LE(a.packet[k], 10);
            if (k < 7) {
                // Only the first seven elements have a right neighbour. Together with the reading
                // rule below, this forces the form of longer runs: 5 5 5 must be sent as 5 R 5,
                // since R R 5 and R 5 5 both have equal neighbours.
                ASSERT_NE(a.sent[k], a.sent[k + 1]);
            }
            // As the construction reads it: an R takes the value of the element after it.
            const std::uint8_t read = a.sent[k] == kCombinationRepeat ? a.sent[k + 1] : a.sent[k];
            ASSERT_EQ(read, a.packet[k]);
            rs += a.sent[k] == kCombinationRepeat;
        }
        // An R borrows its value from the element after it, so the last place must hold a real
        // digit.
        ASSERT_NE(a.sent[7], kCombinationRepeat);
        // Counts packets with at least one R, not the R's themselves, because the expected share
        // is that of packets. With 3000 packets the standard error is about 0.009, so the
        // tolerance of 0.05 is more than five times as wide.
        withRepeat += rs > 0;
        withTwoR += rs > 1;
    }
    // 1 - 0.9^7 of the packets hold a repeated neighbour.
    EXPECT_NEAR(withRepeat / 3000.0, 0.52, 0.05);
    EXPECT_GT(withTwoR, 0);

    Settings s;
    resetSettings(s);
    RandomAnswer a;
    // The R is put in the second place so that its position in the finished answer can be told
    // from those of the digits.
    a.sent = {4, kCombinationRepeat, 7, 1, 2, 3, 5, 6};
    putAnswer(a, s);
    // The answer is an S, the eight elements, another S and the eight again: 1 + 8 + 1 + 8 = 18,
    // counted from index 1. The second element therefore lands at index 3, the second S at 10 and
    // the last element at 18. Index 19 must be 0, so that nothing of an earlier, longer answer
    // remains behind the new one.
    EXPECT_EQ(s.answerCombinationCount, 18);
    EXPECT_EQ(s.answerCombinations[1], kCombinationSeparator);
    EXPECT_EQ(s.answerCombinations[3], kCombinationRepeat);
    EXPECT_EQ(s.answerCombinations[10], kCombinationSeparator);
    EXPECT_EQ(s.answerCombinations[18], 6);
    EXPECT_EQ(s.answerCombinations[19], 0);
}

TEST(SweepAnswer, WindowTakesTheCombinationHoldingItsMiddleSample) {
    // This test works on the workbench that workbench() hands out, so it sets the settings,
    // derived values and random seed itself before synthesizing. With a deviation mask of 0 the
    // combinations keep their nominal places.
    resetSettings(workbench().settings);
    workbench().settings.deviationMask = 0;
    deriveAllValues(workbench().settings);
    workbench().synthesizer.random.seed(1);
    workbench().synthesizer.synthesizeAnswer(workbench().sampleArray);
    // The first combination (an S) holds samples 301..900; a window of 150 has its middle 75
    // samples after its first.
    EXPECT_EQ(sentInWindow(workbench().synthesizer.synthesis, 225, 150), 0);
    EXPECT_EQ(sentInWindow(workbench().synthesizer.synthesis, 226, 150), kCombinationSeparator);
    EXPECT_EQ(sentInWindow(workbench().synthesizer.synthesis, 301, 150), kCombinationSeparator);
    EXPECT_EQ(sentInWindow(workbench().synthesizer.synthesis, 825, 150), kCombinationSeparator);
    EXPECT_EQ(sentInWindow(workbench().synthesizer.synthesis, 826, 150), 3) << "the category begins at sample 901";
    EXPECT_EQ(sentInWindow(workbench().synthesizer.synthesis, 8626, 150), 0) << "after the last combination";
}

// --- False-sure and partial trials -----------------------------------------------------------

// An answer of two agreeing packets, while the plan says another packet was sent: the receiver
// gives a wrong number as complete and consistent, so every trial is false-sure, in a serial run
// and in the stream receiver alike. Packets that disagree make a partial answer, never a
// false-sure one.
TEST(SweepFalseSure, AWrongAnswerGivenAsSureIsFalseSureAndDisagreeingPacketsArePartial) {
    const std::string agreeing = "11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3,2";
    const std::string disagreeing = "11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,4,2";
    struct Case {
        const char* what;
        const std::string& answer;
        bool otherSent; // the plan's sent packet differs from the answer's in one digit
        int read;       // packets read, -1 where a serial run and the stream differ
        int falseSure, partial;
    };
    constexpr int kTrials = 3;
    const std::vector<Case> cases = {
        {"the packet sent", agreeing, false, kTrials, 0, 0},
        {"another packet than the one sent", agreeing, true, 0, kTrials, 0},
        {"packets that disagree", disagreeing, false, -1, 0, kTrials},
    };
    Workbench set;
    for (const Case& c : cases) {
        for (const bool stream : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (stream ? ", stream" : ", serial"));
            SweepPlan plan;
            plan.stream = stream;
            ASSERT_EQ(buildPoints(plan, {"deviationMask=0", "answerStructureText=" + c.answer}), "");
            if (c.otherSent) plan.points[0].sent[3] = plan.points[0].sent[3] == 5 ? 6 : 5;
            StreamReceiver receiver(plan.points[0].settings);
            TrialTally tally{};
            for (std::uint32_t t = 0; t < kTrials; ++t) runTrial(set, plan, 0, t, 1, tally, &receiver);
            const AlgorithmTally& a = tally[algorithmSlot(1)];
            EXPECT_EQ(a.trials, std::uint64_t{kTrials});
            if (c.read >= 0) {
                EXPECT_EQ(a.packetsRead, std::uint64_t(c.read));
            }
            EXPECT_EQ(a.falseSure, std::uint64_t(c.falseSure));
            EXPECT_EQ(a.partial, std::uint64_t(c.partial));
        }
    }
}

// What spandsp's combinations must be to count as a complete, consistent answer: two whole
// packets and nothing else, agreeing once each "R" takes the value after it.
TEST(SweepFalseSure, SpandspIsSureOfTwoWholeAgreeingPacketsOnly) {
    const std::vector<std::uint8_t> p1 = {11, 3, 8, 6, 1, 9, 6, 3, 2};
    const auto joined = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Packet read = {3, 8, 6, 1, 9, 6, 3, 2};
    const Packet repeated = {3, 8, 8, 1, 9, 6, 3, 2};
    // The packet they agree on; none where the combinations are not sure.
    const std::vector<std::tuple<const char*, std::vector<std::uint8_t>, std::optional<Packet>>> cases = {
        {"two equal packets", joined(p1, p1), read},
        {"an R where the other packet holds another digit", joined(p1, {11, 3, 12, 6, 1, 9, 6, 3, 2}), std::nullopt},
        {"an R standing for the digit after it", joined({11, 3, 12, 8, 1, 9, 6, 3, 2}, {11, 3, 12, 8, 1, 9, 6, 3, 2}),
         repeated},
        // No exchange sends two equal combinations side by side: they go out as "R".
        {"equal neighbours where the other packet has R",
         joined({11, 3, 12, 8, 1, 9, 6, 3, 2}, {11, 3, 8, 8, 1, 9, 6, 3, 2}), std::nullopt},
        {"one steady tone", joined({11, 3, 3, 3, 3, 3, 3, 3, 3}, {11, 3, 3, 3, 3, 3, 3, 3, 3}), std::nullopt},
        {"packets that differ in a digit", joined(p1, {11, 3, 8, 6, 1, 9, 6, 4, 2}), std::nullopt},
        {"one packet", p1, std::nullopt},
        {"a combination more", joined(joined(p1, p1), {5}), std::nullopt},
        {"a packet cut short by an S", joined(p1, {11, 3, 8, 6, 11, 9, 6, 3, 2}), std::nullopt},
        {"an R at the packet's end", joined({11, 3, 8, 6, 1, 9, 6, 3, 12}, {11, 3, 8, 6, 1, 9, 6, 3, 12}),
         std::nullopt},
        {"a signal no answer sends", joined({11, 3, 8, 6, 1, 9, 6, 3, 13}, {11, 3, 8, 6, 1, 9, 6, 3, 13}),
         std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& [what, combinations, agreed] : cases) {
        SCOPED_TRACE(what);
        Packet packet{};
        EXPECT_EQ(spandspSure(combinations, packet), agreed.has_value());
        if (agreed) {
            EXPECT_EQ(packet, *agreed);
        }
    }
}

TEST(SweepTrialSeeds, DependOnEveryPartAndOnNothingElse) {
    const TrialSeeds a = trialSeeds(1, 2, 3);
    EXPECT_EQ(a.synthesis, trialSeeds(1, 2, 3).synthesis);
    EXPECT_EQ(a.numbers, trialSeeds(1, 2, 3).numbers);
    // Each of these changes one part, except 1, 3, 2, which exchanges the last two. A mix that
    // merely added point and trial would give that one the same seeds as 1, 2, 3.
    for (const TrialSeeds& other : {trialSeeds(2, 2, 3), trialSeeds(1, 3, 2), trialSeeds(1, 2, 4)}) {
        EXPECT_NE(a.synthesis, other.synthesis);
        EXPECT_NE(a.numbers, other.numbers);
    }
}

// A trial's answer arrives at a drawn time: exactly the aligned trial of the same seeds with the
// answer started that many samples later, its line sampled at the drawn part of a sample where
// the line is made. Serial and stream, the comparator alone and the line model, spandsp too.
TEST(SweepArrival, ADrawnTrialIsTheAlignedTrialOfItsDelay) {
    struct Case {
        const char* what;
        std::vector<std::string> assignments;
        bool stream, spandsp;
    };
    const std::vector<Case> cases = {
        {"comparator, serial", {"devNoiseOn=1", "devSnrDb=6"}, false, false},
        {"gapped line, stream", {"lineGapMs=10", "answerInterval=0.06", "signalInterval=2.2"}, true, true},
    };
    std::set<int> delays;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SweepPlan drawn;
        drawn.randomNumbers = true;
        drawn.stream = c.stream;
        drawn.spandsp = c.spandsp && spandspBuiltIn();
        ASSERT_EQ(buildPoints(drawn, c.assignments), "");
        const Settings& base = drawn.points.front().settings;
        Workbench set;
        StreamReceiver stream(base);
        for (std::uint32_t trial = 0; trial < 6; ++trial) {
            const Arrival a = arrivalOf(trialSeeds(5, 0, trial).arrival, base.windowLength);
            ASSERT_LT(a.delaySamples, base.windowLength);
            ASSERT_TRUE(a.fraction >= 0.0f && a.fraction < 1.0f);
            delays.insert(a.delaySamples);
            SweepPlan aligned = drawn;
            aligned.aligned = true;
            std::vector<std::string> moved = c.assignments;
            moved.push_back("answerStartSample=" + std::to_string(base.answerStartSample + a.delaySamples));
            if (lineModelInUse(base)) moved.push_back("lineDelayFraction=" + std::to_string(a.fraction));
            ASSERT_EQ(buildPoints(aligned, moved), "");
            // std::to_string rounds the fraction to 6 places: take the drawn value itself.
            if (lineModelInUse(base)) aligned.points.front().settings.lineDelayFraction = a.fraction;
            TrialTally one{}, other{};
            runTrial(set, drawn, 0, trial, 5, one, &stream);
            runTrial(set, aligned, 0, trial, 5, other, &stream);
            for (std::size_t slot = 0; slot < one.size(); ++slot) {
                EXPECT_EQ(one[slot].trials, other[slot].trials);
                EXPECT_EQ(one[slot].packetsRead, other[slot].packetsRead);
                EXPECT_EQ(one[slot].digitErrors, other[slot].digitErrors);
                EXPECT_EQ(one[slot].falseSure, other[slot].falseSure);
                EXPECT_EQ(one[slot].partial, other[slot].partial);
                EXPECT_EQ(one[slot].confusion, other[slot].confusion);
            }
        }
    }
    EXPECT_GT(delays.size(), 3u) << "the delays are drawn, not fixed";
}

// --- Statistics --------------------------------------------------------------------------

TEST(SweepStatistics, WilsonIntervalsAtKnownValues) {
    struct Case {
        std::uint64_t k, n;
        double low, high;
    };
    const std::vector<Case> cases = {
        {0, 10, 0.0, 0.277533},    {5, 10, 0.236593, 0.763407},   {10, 10, 0.722467, 1.0},
        {500, 500, 0.992376, 1.0}, {1, 1000, 0.000177, 0.005643},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.k) + "/" + std::to_string(c.n));
        const RateInterval r = wilsonInterval(c.k, c.n);
        EXPECT_NEAR(r.low, c.low, 2e-6);
        EXPECT_NEAR(r.high, c.high, 2e-6);
        EXPECT_DOUBLE_EQ(r.rate, static_cast<double>(c.k) / static_cast<double>(c.n));
    }
    // A must-accept row needs the lower end at 99 %: 500 of 500 reach it, 499 of 500 do not.
    AlgorithmTally t;
    t.trials = 500;
    t.packetsRead = 500;
    EXPECT_TRUE(rowPasses(t));
    t.packetsRead = 499;
    EXPECT_FALSE(rowPasses(t));
    t.trials = t.packetsRead = 100;
    EXPECT_FALSE(rowPasses(t)) << "100 trials cannot show 99 %";
}

// --- The worker pool ---------------------------------------------------------------------

// A trial that succeeds with a known probability, decided by its own seed.
void bernoulliChunk(const ChunkTask& t, TrialTally& tally, double p) {
    for (std::uint32_t k = 0; k < t.count; ++k) {
        // The draw depends on the point and on the trial's number within the point, never on the
        // worker or the chunk, so dividing the work differently cannot change which trials
        // succeed.
        const std::uint64_t draw = trialSeeds(9, t.point, t.firstTrial + k).numbers;
        tally[0].trials += 1;
        // Shifting by 11 keeps the upper 53 bits, as many as a double holds exactly, and the
        // divisor is 2 to the power 53. The result lies from 0 up to but not including 1, so p = 0
        // never succeeds and p = 1 always does.
        tally[0].packetsRead += (static_cast<double>(draw >> 11) / 9007199254740992.0) < p ? 1 : 0;
        // The column follows the place within the chunk, unlike the draw above, which follows the
        // trial's number. Cutting a point's trials differently can therefore change this matrix
        // while the count of successes stays the same.
        tally[0].confusion[t.point % 13][k % 13] += 1;
    }
}

// Runs all points through the pool and adds up the chunks of each. The sums need no lock, since
// the collector runs in the calling thread.
std::vector<AlgorithmTally> runBernoulli(std::uint32_t points, std::uint32_t trials, unsigned jobs, double p) {
    std::vector<AlgorithmTally> sums(points);
    const std::string failure = runChunks(
        chunkTasks(points, trials, jobs), jobs,
        [p](unsigned, const ChunkTask& t, TrialTally& tally) { bernoulliChunk(t, tally, p); },
        [&sums](const ChunkResult& r) { sums[r.task.point].add(r.tally[0]); });
    // This has to be an EXPECT: a failing ASSERT returns without a value, which a function that
    // returns the sums cannot do.
    EXPECT_EQ(failure, "");
    return sums;
}

TEST(SweepPool, ThreadsGiveTheSameTalliesAsOneAndIntervalsHoldTheTrueRate) {
    constexpr double p = 0.3;
    // The run with one job is the reference for the others, and its 300 points also serve as 300
    // independent experiments for the coverage check at the end.
    const auto alone = runBernoulli(300, 40, 1, p);
    for (unsigned jobs : {2u, 7u}) {
        SCOPED_TRACE(jobs);
        const auto pooled = runBernoulli(300, 40, jobs, p);
        for (std::size_t i = 0; i < alone.size(); ++i) {
            ASSERT_EQ(pooled[i].trials, 40u);
            ASSERT_EQ(pooled[i].packetsRead, alone[i].packetsRead) << i;
            ASSERT_EQ(pooled[i].confusion, alone[i].confusion) << i;
        }
    }
    int covered = 0;
    for (const AlgorithmTally& t : alone) {
        const RateInterval r = wilsonInterval(t.packetsRead, t.trials);
        covered += r.low <= p && p <= r.high;
    }
    // About 95 % of the 95 % intervals hold the rate (Wilson at n = 40 covers 0.93 .. 0.97).
    EXPECT_GE(covered, 270);
    EXPECT_LE(covered, 296);
}

TEST(SweepPool, ChunksCoverEveryTrialOnceWithinTheirPoint) {
    for (const auto& [points, trials, jobs] :
         {std::tuple{3u, 1000u, 2u}, std::tuple{1u, 7u, 16u}, std::tuple{20u, 1u, 1u}}) {
        std::vector<std::uint32_t> seen(points * trials, 0);
        for (const ChunkTask& t : chunkTasks(points, trials, jobs)) {
            ASSERT_LT(t.point, points);
            ASSERT_GE(t.count, 1u);
            ASSERT_LE(t.firstTrial + t.count, trials);
            for (std::uint32_t k = 0; k < t.count; ++k) seen[t.point * trials + t.firstTrial + k] += 1;
        }
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](std::uint32_t n) { return n == 1; }));
    }
}

// What the callers build on: each task is run and collected exactly once, the collector runs in
// the calling thread, a worker index names one context that only one chunk at a time uses, and
// one job runs everything in the calling thread in order.
TEST(SweepPool, EveryTaskIsCollectedOnceInTheCallingThreadAndEachWorkerHasItsOwnContext) {
    for (unsigned jobs : {1u, 2u, 7u}) {
        SCOPED_TRACE(jobs);
        const std::vector<ChunkTask> tasks = chunkTasks(9, 300, jobs);
        // The pool hands over the task itself and not its index, so the index is found again by
        // comparing all three fields. A task that is not in the list gives tasks.size(), which the
        // collector checks for before it uses the index.
        auto indexOf = [&tasks](const ChunkTask& t) {
            const auto at = std::find_if(tasks.begin(), tasks.end(), [&t](const ChunkTask& u) {
                return u.point == t.point && u.firstTrial == t.firstTrial && u.count == t.count;
            });
            return static_cast<std::size_t>(at - tasks.begin());
        };
        // One context per worker, as the sweep keeps them: a worker's own, unlocked, and always
        // used by the same thread.
        struct Context {
            // This counter is atomic because it must still count correctly when two chunks do meet
            // on one context. The other two members are plain on purpose, as real contexts of a
            // sweep are.
            std::atomic<int> inside{0};
            std::uint64_t chunks = 0;
            std::thread::id thread;
        };
        // The vector gets its final size here, since the atomic member can be neither copied nor
        // moved and the vector could not grow later.
        std::vector<Context> contexts(jobs);
        std::atomic<bool> badWorker{false}, sharedContext{false}, offThread{false};
        std::vector<int> ran(tasks.size(), 0), collected(tasks.size(), 0);
        std::vector<std::size_t> order;
        const std::thread::id caller = std::this_thread::get_id();

        const std::string failure = runChunks(
            tasks, jobs,
            [&](unsigned worker, const ChunkTask& t, TrialTally& tally) {
                // A wrong index is noted and the chunk given up, because going on would reach past
                // the end of the contexts.
                if (worker >= jobs) {
                    badWorker = true;
                    return;
                }
                Context& c = contexts[worker];
                // fetch_add returns the value before the addition, so anything but 0 means another
                // chunk is on this context at the same moment. The first chunk then records its
                // thread, and later ones must come from the same one.
                if (c.inside.fetch_add(1) != 0) sharedContext = true;
                if (c.chunks++ == 0) c.thread = std::this_thread::get_id();
                if (c.thread != std::this_thread::get_id()) sharedContext = true;
                for (int k = 0; k < 20; ++k) std::this_thread::yield(); // hold the context a while
                ++ran[indexOf(t)]; // one task, one worker: no two threads touch the same cell
                if (jobs == 1 && std::this_thread::get_id() != caller) offThread = true;
                // The chunk's size and first trial travel through the tally, so that the collector
                // can tell whether a result belongs to the task it comes with. Algorithm index 0
                // is left untouched to show that the tally started at zero.
                tally[1].trials += t.count;
                tally[1].digits += t.firstTrial;
                c.inside.fetch_sub(1);
            },
            [&](const ChunkResult& r) {
                if (std::this_thread::get_id() != caller) offThread = true;
                const std::size_t i = indexOf(r.task);
                // Inside the lambda an ASSERT leaves only this call of the collector and not the
                // test, which is enough to protect the index below.
                ASSERT_LT(i, tasks.size());
                ++collected[i];
                order.push_back(i);
                EXPECT_EQ(r.tally[1].trials, r.task.count) << "the result is its own chunk's";
                EXPECT_EQ(r.tally[1].digits, r.task.firstTrial);
                EXPECT_EQ(r.tally[0].trials, 0u) << "every chunk starts from a zero tally";
            });
        EXPECT_EQ(failure, "");
        EXPECT_FALSE(badWorker);
        EXPECT_FALSE(sharedContext) << "two chunks at once on one worker's context";
        EXPECT_FALSE(offThread);
        EXPECT_TRUE(std::all_of(ran.begin(), ran.end(), [](int n) { return n == 1; }));
        EXPECT_TRUE(std::all_of(collected.begin(), collected.end(), [](int n) { return n == 1; }));
        std::uint64_t chunks = 0;
        for (const Context& c : contexts) chunks += c.chunks;
        EXPECT_EQ(chunks, tasks.size());
        // With several workers the results arrive in whatever order the chunks finish, so an order
        // is expected of one job only.
        if (jobs == 1) {
            EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "one job runs the tasks in order";
        }
    }
}

TEST(SweepPool, AWorkerThatThrowsEndsTheRunWithItsWorkerAndCause) {
    struct Case {
        // The name appears in the trace, fail throws inside a worker, and cause is the text that
        // must turn up in the message of the run. The last case throws an int, which has no what()
        // to quote.
        const char* name;
        std::function<void()> fail;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"runtime_error", [] { throw std::runtime_error("no tone in window 12"); }, "no tone in window 12"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "bad_alloc"},
        {"not an exception", [] { throw 7; }, "not a std::exception"},
    };
    for (const Case& c : cases) {
        for (unsigned jobs : {1u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(jobs));
            // Many small chunks, the failing one the first of the last worker, so that the message
            // has to name the right worker and a pool that went on after a failure would show it
            // in the chunks it started.
            const std::vector<ChunkTask> tasks = chunkTasks(4, 5000, 100);
            ASSERT_GT(tasks.size(), 300u);
            std::atomic<bool> failed{false};
            // The value ~0u stands for nobody having thrown yet. Since exchange returns the old
            // value, only the first chunk of the last worker sees it and throws, even if that
            // worker were given more chunks.
            std::atomic<unsigned> thrower{~0u};
            std::atomic<int> started{0}, inside{0};
            std::uint64_t collected = 0;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            const std::string failure = runChunks(
                tasks, jobs,
                [&](unsigned worker, const ChunkTask& t, TrialTally& tally) {
                    ++started;
                    ++inside;
                    // The destructor counts the chunk out again on both ways out, including when
                    // the exception unwinds the stack. Without it the failing chunk would leave
                    // the counter at 1 and the check after the run would be wrong.
                    struct Leave {
                        std::atomic<int>& n;
                        ~Leave() { --n; }
                    } leave{inside};
                    if (worker == jobs - 1 && thrower.exchange(worker) == ~0u) {
                        // Set before the throw, because nothing after it runs and the other
                        // workers are waiting for this flag.
                        failed = true;
                        c.fail();
                    }
                    // The others wait for the failure (a pool that never gets to it fails below
                    // instead of hanging) and then go on slowly, so that chunks started after it
                    // cannot go unnoticed in the count.
                    while (!failed && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    tally[0].trials += t.count;
                },
                [&](const ChunkResult& r) { collected += r.tally[0].trials; });
            // If the last worker never got a chunk, the others ran into the deadline and the flag
            // is still false. The checks below would then say nothing.
            ASSERT_TRUE(failed);
            EXPECT_EQ(failure.rfind("worker " + std::to_string(jobs - 1) + " failed: ", 0), 0u) << failure;
            EXPECT_NE(failure.find(c.cause), std::string::npos) << failure;
            EXPECT_EQ(inside, 0) << "every worker has ended when the run returns";
            EXPECT_LT(started, static_cast<int>(tasks.size()) / 2) << "the workers took new chunks after the failure";
            EXPECT_LT(collected, 4u * 5000);
            if (jobs == 1) {
                EXPECT_EQ(started, 1) << "one job stops at the failing chunk";
            }
        }
    }
}

TEST(SweepPool, ACollectorThatThrowsStopsTheWorkersBeforeItsExceptionGoesOn) {
    std::atomic<int> inside{0};
    int collected = 0;
    // Chunks never cross from one point to another, so four points give at least four of them and
    // a third result is certain to arrive. The worker function refers to a local variable of this
    // test, so a worker outliving the call would touch it after its end.
    EXPECT_THROW(runChunks(
                     chunkTasks(4, 2000, 4), 4,
                     [&](unsigned, const ChunkTask& t, TrialTally& tally) {
                         ++inside;
                         tally[0].trials += t.count;
                         --inside;
                     },
                     [&](const ChunkResult&) {
                         if (++collected == 3) throw std::runtime_error("disk full");
                     }),
                 std::runtime_error);
    EXPECT_EQ(inside, 0) << "a worker still running after the run";
    EXPECT_EQ(collected, 3);
}

// --- kalvar-cli sweep --------------------------------------------------------------------

using Outcome = kalvar::testing::Finished;
using kalvar::testing::slurp;

// A CSV without its record of the run (the "#" lines at its top).
std::string figuresOf(const std::string& csv) {
    std::size_t start = 0;
    while (csv.compare(start, 1, "#") == 0) start = csv.find('\n', start) + 1;
    return csv.substr(start);
}

class SweepCli : public kalvar::testing::ScratchFolder {
protected:
    // The arguments are taken by value because the subcommand is put in front of them. The outcome
    // holds the exit status and the texts of both output streams.
    Outcome invoke(std::vector<std::string> args) {
        args.insert(args.begin(), "sweep");
        return kalvar::testing::runProgram(KALVAR_CLI_PATH, std::move(args), "stdout.txt", "stderr.txt");
    }
};

TEST_F(SweepCli, CleanAnswerIsReadEveryTimeAndEveryWindowRight) {
    // On the window grid every window lies inside one combination.
    const Outcome r = invoke({"--set", "deviationMask=0", "--trials", "20", "--json", "-j", "2", "--aligned"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["points"].size(), 1u);
    const auto& a = doc["points"][0]["algorithms"][0];
    EXPECT_EQ(a["algorithm"], 1);
    EXPECT_EQ(a["trials"], 20);
    EXPECT_EQ(a["packetsRead"], 20);
    EXPECT_EQ(a["digitErrors"], 0);
    EXPECT_EQ(a["digits"], 160);
    EXPECT_NEAR(a["packetInterval"][0].get<double>(), 0.839, 0.001);
    // 92 windows a trial, every one decided as sent: 14 combinations of four windows each,
    // the two equal neighbours after the second "S" included, and 36 silent windows.
    std::uint64_t all = 0, diagonal = 0;
    for (int s = 0; s < 13; ++s) {
        for (int d = 0; d < 13; ++d) {
            all += a["confusion"][s][d].get<std::uint64_t>();
            if (s == d) diagonal += a["confusion"][s][d].get<std::uint64_t>();
        }
    }
    EXPECT_EQ(all, 20u * 92);
    EXPECT_EQ(diagonal, all);
    EXPECT_EQ(a["confusion"][3][3], 20 * 4 * 4) << "four 3s of four windows each";
    EXPECT_EQ(a["confusion"][0][0], 20 * 36);
    EXPECT_EQ(doc["arrival"], "aligned");

    // Arriving at drawn times the clean answer still reads every time, and the record says so.
    const Outcome drawn = invoke({"--set", "deviationMask=0", "--trials", "20", "--json", "-j", "2"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const auto drawnDoc = nlohmann::json::parse(drawn.out);
    EXPECT_EQ(drawnDoc["arrival"], "random");
    EXPECT_EQ(drawnDoc["points"][0]["algorithms"][0]["packetsRead"], 20);
}

TEST_F(SweepCli, SameSeedGivesTheSameCsvWithOneOrManyWorkers) {
    const std::vector<std::string> sweep = {"--vary",           "devSnrDb=0:-4:-2", "--set", "devNoiseOn=1",
                                            "--random-numbers", "--trials",         "25",    "--csv"};
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = sweep;
        args.insert(args.end(), extra.begin(), extra.end());
        const Outcome r = invoke(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string one = run({"-j", "1"});
    EXPECT_EQ(one, run({"-j", "3"}));
    EXPECT_EQ(one, run({"-j", "3", "--seed", "1"})) << "the default seed is 1";
    EXPECT_NE(one, run({"-j", "3", "--seed", "2"}));
    EXPECT_EQ(figuresOf(one).rfind("point,devSnrDb,algorithm,trials,packets_read,packet_rate,packet_low,packet_high,"
                                   "digit_errors,digits,digit_error_rate,digit_error_low,digit_error_high,confusion,"
                                   "false_sure,false_sure_rate,false_sure_low,false_sure_high,partial,partial_rate,"
                                   "partial_low,partial_high\n"
                                   "1,0,1,25,",
                                   0),
              0u)
        << one;
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 6) << "two lines of record, the head and three points";

    // The same figures written to a file, with the table on standard output.
    const Outcome r = invoke({"--vary", "devSnrDb=0:-4:-2", "--set", "devNoiseOn=1", "--random-numbers", "--trials",
                              "25", "--csv", "out.csv", "-j", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp("out.csv"), one);
    EXPECT_NE(r.out.find("Sweep of devSnrDb: 3 points x 25 trials, seed 1, random numbers"), std::string::npos)
        << r.out;
}

TEST_F(SweepCli, FallingSignalToNoiseRatioLowersTheRate) {
    // From 6 down to -10 in steps of 4 there are five points: 6, 2, -2, -6 and -10. The range is
    // wide enough for the packets to go from nearly always read to never read, and the default
    // seed keeps the 20 trials the same in each run.
    const Outcome r = invoke({"--vary", "devSnrDb=6:-10:-4", "--set", "devNoiseOn=1", "--set", "algorithm2On=1",
                              "--trials", "20", "--json", "--plot", "snr.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["points"].size(), 5u);
    for (int a = 0; a < 2; ++a) {
        SCOPED_TRACE(a + 1);
        std::vector<double> rates;
        for (const auto& p : doc["points"]) rates.push_back(p["algorithms"][a]["packetRate"].get<double>());
        EXPECT_GE(rates.front(), 0.9);
        EXPECT_EQ(rates.back(), 0.0);
        // Sorted when walked from the back means never rising from the front, and equal neighbours
        // are allowed.
        EXPECT_TRUE(std::is_sorted(rates.rbegin(), rates.rend())) << "the rate never rises as the noise grows";
        const auto& worst = doc["points"][4]["algorithms"][a];
        EXPECT_GT(worst["digitErrorRate"].get<double>(), 0.5);
    }
    EXPECT_EQ(doc["points"][2]["values"]["devSnrDb"], -2.0);
    const std::string png = slurp("snr.png");
    ASSERT_GT(png.size(), 1000u);
    // A PNG file begins with a byte that is not a letter, followed by the letters PNG, so the
    // comparison starts at index 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(SweepCli, TwoSettingsMakeAGridAndAHeatMap) {
    const Outcome r = invoke({"--vary", "devFreq1=-0.04:0.04:0.04", "--vary", "devFreq2=0,0.08", "--set",
                              "devFrequencyOn=1", "--trials", "5", "--csv", "--plot", "grid.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string figures = figuresOf(r.out);
    EXPECT_EQ(figures.substr(0, figures.find('\n')).rfind("point,devFreq1,devFreq2,algorithm,", 0), 0u);
    EXPECT_NE(r.out.find("\n6,0.04,0.08,1,5,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n3,0,0,1,5,5,1.000000,"), std::string::npos) << "no deviation: every packet read";
    EXPECT_EQ(slurp("grid.png").substr(1, 3), "PNG");
}

TEST_F(SweepCli, PresetPrintsAVerdictPerRowAndFailsWhenOneFails) {
    const Outcome r = invoke({"--preset", "r1", "--trials", "12"});
    // Twelve trials cannot show 99 % even when all are read: every row fails.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("Sweep of preset r1: 11 points x 12 trials, seed 1, random numbers"), std::string::npos);
    EXPECT_NE(r.out.find("both tones +1.5 % +5 Hz"), std::string::npos);
    // The head, two tables of a line per row, the verdict and the trials; a line more where some
    // row gave a wrong number as sure.
    const bool falseSure = r.out.find("\n  false sure: ") != std::string::npos;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 28 + (falseSure ? 1 : 0)) << r.out;
    EXPECT_NE(r.out.find("Must accept, algorithm 1: 0 of 11 rows pass"), std::string::npos) << r.out;

    const Outcome csv = invoke({"--preset", "r1", "--trials", "4", "--csv"});
    EXPECT_EQ(csv.status, 1);
    EXPECT_EQ(figuresOf(csv.out).rfind("point,row,algorithm,", 0), 0u);
    EXPECT_NE(csv.out.find("\n4,\"low tone +, high tone -\",1,4,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",fail,"), std::string::npos);
}

TEST_F(SweepCli, BadArgumentsExitTwoWithOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"--vary", "nosuch=1:2:1"},
        {"--vary", "devSnrDb="},
        {"--vary", "devSnrDb=30:0:1"},
        {"--trials", "0"},
        {"--trials", "many"},
        {"--jobs", "0"},
        {"--seed", "-1"},
        {"--vary", "devSnrDb=1:2:1", "--vary", "devLevel=1,2", "--vary", "devTime=1"},
        {"--vary", "devSnrDb=1:2:1", "--vary", "devSnrDb=3"},
        {"--vary", "answerInterval=0.04,0.1"},
        {"--vary", "sampleRate=15000:16000:500.5"},
        {"--set", "devNoiseOn=yes"},
        {"--preset", "r7"},
        {"--talk-off", "silence", "--aligned"},
        {"--preset", "r1", "--vary", "devSnrDb=1"},
        {"--csv", "--json"},
        {"--plot", "a.png"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const std::string& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Outcome r = invoke(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("kalvar-cli: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const Outcome unwritable = invoke({"--trials", "1", "--csv", "no/such/folder.csv"});
    EXPECT_EQ(unwritable.status, 3);
    EXPECT_EQ(unwritable.err, "kalvar-cli: sweep: cannot write no/such/folder.csv: there is no folder no/such\n");
}

} // namespace
} // namespace kalvar::cli

namespace kalvar::cli {
namespace {

// Real trials (simulation, decoding, comparison) on worker threads, each with its own set: the
// tallies of every point equal those of one thread, confusion matrices included. Also run under
// the thread sanitizer.
TEST(SweepThreads, RealTrialsOnFourThreadsGiveTheTalliesOfOne) {
    SweepPlan plan;
    plan.randomNumbers = true;
    SweepAxis axis;
    ASSERT_EQ(parseAxis("devSnrDb=6,0", axis), "");
    plan.axes.push_back(axis);
    // Basis 3 switches on algorithms 1 and 2, and the third has its own switch, so all three
    // entries of each tally are filled and compared.
    ASSERT_EQ(buildPoints(plan, {"devNoiseOn=1", "estimateBasis=3", "algorithm3On=1"}), "");
    const auto points = static_cast<std::uint32_t>(plan.points.size());
    constexpr std::uint32_t kTrials = 6;

    const auto tallies = [&](unsigned jobs) {
        // Every worker works on its own workbench, chosen by the worker index. All of them are
        // made before the run starts, so the vector does not change while the threads read it.
        std::vector<std::unique_ptr<Workbench>> sets;
        for (unsigned w = 0; w < jobs; ++w) sets.push_back(std::make_unique<Workbench>());
        std::vector<TrialTally> byPoint(points);
        const std::string failure = runChunks(
            chunkTasks(points, kTrials, jobs), jobs,
            [&](unsigned worker, const ChunkTask& t, TrialTally& tally) {
                for (std::uint32_t k = 0; k < t.count; ++k)
                    runTrial(*sets[worker], plan, t.point, t.firstTrial + k, 7, tally);
            },
            [&](const ChunkResult& r) {
                for (std::size_t a = 0; a < 3; ++a) byPoint[r.task.point][a].add(r.tally[a]);
            });
        EXPECT_EQ(failure, "");
        return byPoint;
    };

    const std::vector<TrialTally> one = tallies(1);
    const std::vector<TrialTally> four = tallies(4);
    for (std::uint32_t p = 0; p < points; ++p) {
        for (std::size_t a = 0; a < 3; ++a) {
            SCOPED_TRACE("point " + std::to_string(p) + ", algorithm " + std::to_string(a + 1));
            // Checking the number of trials first keeps two empty runs from passing as equal.
            EXPECT_EQ(one[p][a].trials, kTrials);
            EXPECT_EQ(four[p][a].trials, one[p][a].trials);
            EXPECT_EQ(four[p][a].packetsRead, one[p][a].packetsRead);
            EXPECT_EQ(four[p][a].digitErrors, one[p][a].digitErrors);
            EXPECT_EQ(four[p][a].confusion, one[p][a].confusion);
        }
    }
}

} // namespace
} // namespace kalvar::cli

namespace kalvar::cli {
namespace {

TEST(SweepTalkOff, PoissonIntervalsAreTheExactOnes) {
    struct Case {
        std::uint64_t k;
        double low, high;
    };
    // Garwood's interval: chi-square quantiles over two.
    for (const Case& c :
         {Case{0, 0.0, 3.6889}, Case{1, 0.0253, 5.5716}, Case{10, 4.7954, 18.3904}, Case{10000, 9804.9525, 10197.9516},
          Case{10001, 9805.9427, 10198.9614}, Case{1000000, 998040.983, 1001961.912}}) {
        const std::array<double, 2> got = poissonInterval(c.k);
        EXPECT_NEAR(got[0], c.low, 1e-3 * std::max(1.0, c.low / 1e4)) << c.k;
        EXPECT_NEAR(got[1], c.high, 1e-3 * std::max(1.0, c.high / 1e4)) << c.k;
    }
}

// Whatever count reaches it (a damaged shard's), the interval is found (a loop up to the count
// would not end) and holds the count.
TEST(SweepTalkOff, PoissonIntervalsOfHugeCountsAreFound) {
    for (const std::uint64_t k : {std::uint64_t{1} << 40, std::uint64_t{18446744073709551615u}}) {
        const std::array<double, 2> got = poissonInterval(k);
        const double n = static_cast<double>(k), spread = 1.96 * std::sqrt(n);
        EXPECT_NEAR(got[0], n - spread, 1e-3 * spread) << k;
        EXPECT_NEAR(got[1], n + spread, 1e-3 * spread) << k;
    }
}

// A minute of every kind of material at every level of the sweep: no complete, consistent answer
// from algorithms 1 and 2 (the long run is a documented command, see the README).
TEST_F(SweepCli, AlgorithmFourRunsBesideTheOthersAndLeavesTheirFiguresAlone) {
    const std::vector<std::string> twist = {"--set",
                                            "devAmplitudeOn=1",
                                            "--set",
                                            "deviationRandom=0",
                                            "--set",
                                            "devA1A2Db=6",
                                            "--random-numbers",
                                            "--trials",
                                            "30",
                                            "--json",
                                            "-j",
                                            "2"};
    for (const char* mode : {"serial", "--stream"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> alone = twist, both = twist;
        if (std::string(mode) == "--stream") {
            alone.push_back(mode);
            both.push_back(mode);
        }
        both.insert(both.end(), {"--set", "algorithm4On=1"});
        const Outcome one = invoke(alone);
        const Outcome two = invoke(both);
        ASSERT_EQ(one.status, 0) << one.err;
        ASSERT_EQ(two.status, 0) << two.err;
        const auto a = nlohmann::json::parse(one.out)["points"][0]["algorithms"];
        const auto b = nlohmann::json::parse(two.out)["points"][0]["algorithms"];
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(b[0], a[0]) << "algorithm 1's figures do not depend on algorithm 4";
        EXPECT_EQ(b[1]["algorithm"], 4);
        EXPECT_EQ(b[1]["trials"], 30);
        EXPECT_GT(b[1]["packetsRead"].get<int>(), a[0]["packetsRead"].get<int>());
    }
}

// The table and the JSON give, per row and algorithm, the partial reports (answers that are not
// complete and consistent) beside the false answers, each per hour with its interval. The fax
// calling tone gives algorithm 3 partial reports; none of them has two whole packets that agree,
// so none is a false answer and the exit status is 0.
TEST_F(SweepCli, TalkOffCountsPartialReportsBesideFalseAnswers) {
    const std::vector<std::string> run = {"--talk-off", "fax-calling", "--hours", "0.05", "--set", "algorithm3On=1"};
    std::vector<std::string> json = run;
    json.push_back("--json");
    const Outcome table = invoke(run);
    const Outcome j = invoke(json);
    ASSERT_EQ(table.status, 0) << table.err;
    ASSERT_EQ(j.status, 0) << j.err;
    const auto rows = nlohmann::json::parse(j.out)["rows"];
    ASSERT_EQ(rows.size(), 4u) << "two levels, algorithms 1 and 3";
    std::istringstream lines(table.out);
    std::string line;
    while (std::getline(lines, line) && line.rfind("material", 0) != 0) {
    }
    std::uint64_t partial = 0, falseAnswers = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dump());
        const auto answers = row["answers"].get<std::uint64_t>(), k = row["falseAnswers"].get<std::uint64_t>();
        const auto p = row["partialAnswers"].get<std::uint64_t>();
        EXPECT_EQ(p + k, answers);
        const double hours = row["hours"].get<double>();
        EXPECT_DOUBLE_EQ(row["partialPerHour"].get<double>(), static_cast<double>(p) / hours);
        const std::array<double, 2> interval = poissonInterval(p);
        EXPECT_DOUBLE_EQ(row["partialPerHourLow"].get<double>(), interval[0] / hours);
        EXPECT_DOUBLE_EQ(row["partialPerHourHigh"].get<double>(), interval[1] / hours);
        partial += p;
        falseAnswers += k;
        // The table's line: material, level, algorithm, hours, answers, false ones, their rate and
        // interval, then the partial ones, their rate and interval.
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream words(line);
        std::string material, level, lo, hi, partialLo, partialHi;
        int algorithm = 0;
        double h = 0.0, rate = 0.0, partialRate = 0.0;
        std::uint64_t tableAnswers = 0, tableFalse = 0, tablePartial = 0;
        words >> material >> level >> algorithm >> h >> tableAnswers >> tableFalse >> rate >> lo >> hi >>
            tablePartial >> partialRate >> partialLo >> partialHi;
        ASSERT_FALSE(words.fail()) << line;
        EXPECT_EQ(material, "fax-calling");
        EXPECT_EQ(algorithm, row["algorithm"].get<int>());
        EXPECT_EQ(tableAnswers, answers);
        EXPECT_EQ(tableFalse, k);
        EXPECT_EQ(tablePartial, p);
        EXPECT_NEAR(partialRate, static_cast<double>(p) / hours, 0.001);
        EXPECT_NEAR(std::stod(partialHi), interval[1] / hours, 0.0006) << "the interval's upper end";
    }
    EXPECT_GT(partial, 0u);
    EXPECT_EQ(falseAnswers, 0u);

    // A receiver weakened to take single windows as runs (constructFilter=1) does give the fax
    // tone as complete, consistent answers: the run then fails with exit status 1.
    const Outcome weak = invoke(
        {"--talk-off", "fax-calling", "--hours", "0.2", "--set", "algorithm3On=1", "--set", "constructFilter=1"});
    EXPECT_EQ(weak.status, 1) << weak.out << weak.err;
}

// A minute of every kind of material at every level of the sweep: no complete, consistent answer
// from algorithms 1 and 2 (the long run is a documented command, see the README).
TEST(SweepTalkOff, NoMaterialGivesACompleteConsistentAnswer) {
    Settings s;
    ASSERT_EQ(settingsFromAssignments({"estimateBasis=3"}, s), "");
    std::vector<TalkOffRow> rows;
    ASSERT_EQ(talkOffRows("all", rows), "");
    // One receiver serves all rows, since it is built from the settings and only the material and
    // its level change from row to row.
    StreamReceiver receiver(s);
    for (std::uint32_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(std::string(talkOffName(rows[r].kind)) + " at " + std::to_string(rows[r].levelDb));
        // A fresh tally for each row ties a false answer to the material and level in the trace.
        // The minute count shows that the material was really run, as zero false answers alone
        // would also come from doing nothing.
        TalkOffTally tally;
        runTalkOffMinute(s, rows[r], r, 0, 1, receiver, tally);
        EXPECT_EQ(tally.minutes, 1u);
        EXPECT_EQ(tally.falseAnswers[0], 0u);
        EXPECT_EQ(tally.falseAnswers[1], 0u);
    }
    std::vector<TalkOffRow> some;
    EXPECT_EQ(talkOffRows("dtmf,speech,dtmf", some), "");
    EXPECT_EQ(some.size(), 4u) << "each kind once, at each of its levels";
    EXPECT_EQ(talkOffRows("dtmf,voices", some).rfind("--talk-off: unknown material \"voices\"", 0), 0u);
}

} // namespace
} // namespace kalvar::cli

namespace kalvar::cli {
namespace {

// A varied or set deviation whose switch is off at every point: one warning that names the
// switch to set; none once the switch is on, or when the switch itself varies.
TEST(SweepPlanPoints, ADeviationWhoseSwitchIsOffIsWarnedAbout) {
    struct Case {
        // Both lists hold texts as the command line has them, the first from --vary and the second
        // from --set.
        std::vector<std::string> vary, set;
        std::vector<std::string> warnings;
    };
    // The warnings are compared as a whole list, so their order counts: the varied field comes
    // first, then the set one. In the third case noise is off at one of the two points only, which
    // is not enough for a warning.
    const Case cases[] = {
        {{"devSnrDb=6:-8:-2"}, {}, {"devSnrDb has no effect while noise is off: add --set devNoiseOn=1"}},
        {{"devSnrDb=6:-8:-2"}, {"devNoiseOn=1"}, {}},
        {{"devNoiseOn=0,1"}, {"devSnrDb=3"}, {}},
        {{"devFreq1=-0.02:0.02:0.01"},
         {"devH3H1Db=-20"},
         {"devFreq1 has no effect while the frequency deviation is off: add --set devFrequencyOn=1",
          "devH3H1Db has no effect while distortion is off: add --set devDistortionOn=1"}},
        {{"devPhasePi=0,1,2"}, {}, {}}, // the phase deviation is on by default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vary.front());
        SweepPlan plan;
        for (const std::string& v : c.vary) {
            SweepAxis axis;
            ASSERT_EQ(parseAxis(v, axis), "");
            plan.axes.push_back(axis);
        }
        // The points have to be built before the warnings are asked for, because whether a switch
        // is off is judged over the points of the plan.
        ASSERT_EQ(buildPoints(plan, c.set), "");
        EXPECT_EQ(switchedOffWarnings(plan, c.set), c.warnings);
    }
}

} // namespace
} // namespace kalvar::cli
