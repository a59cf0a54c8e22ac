/*
 * Decodes one synthesized answer with a serial run and checks what the run leaves behind: the
 * per-window decisions, the runs built from them, the category and number, the status flags in the
 * settings and the ordered list of observer calls. A test usually prepares the samples first, then
 * changes settings, then runs, because the run reads the same settings object the test edits.
 * Exact expectations rest on an answer of 92 windows of 150 samples; other tests vary one switch,
 * offset or length and check which steps drop out. The last tests cover the ways into a run and
 * its use without a recording observer.
 */
#include "processing_fixture.h"

#include <memory>

#include "signal/synthesis.h"

namespace kalvar {
namespace {

using test::ProcessingTest;
using test::RecordingObserver;

class Runs : public ProcessingTest {
protected:
    void SetUp() override {
        ProcessingTest::SetUp();
        rx.setObserver(&observer);
    }
    // The answer with every deviation off, shown as the program shows it before processing.
    void cleanDefaultAnswer() {
        // Random phases would make the samples depend on the generator; without them the exact
        // per-window lists below can be expected.
        settings.devPhaseOn = false;
        synth.synthesizeAnswer(sampleArray);
        // An ASSERT in a helper leaves only the helper, so a failure here is reported but the
        // calling test still goes on.
        ASSERT_TRUE(showSignalViewHeadless(sampleArray, settings));
    }
    // The log holds one entry per processed window and algorithm, so after filtering, index i is
    // the decision of window i + 1; 0 means undecided.
    std::vector<int> decisions(int algorithm) const {
        std::vector<int> v;
        for (const auto& w : rx.windowLog) {
            if (w.algorithm == algorithm) v.push_back(w.decision);
        }
        return v;
    }

    // Its calls list holds each step as text with its arguments, in order, and keys supplies the
    // answers to waitForKey.
    RecordingObserver observer;
};

TEST_F(Runs, CleanDefaultAnswerDecodes) {
    cleanDefaultAnswer();
    rx.serialRun(sampleArray);
    EXPECT_EQ(rx.windowNumber, 92);
    std::vector<int> expected = {0, 0};
    // Each combination fills four windows: 2 undecided + 14 * 4 = 58, and the 34 zeros after them
    // make 92. After 11 comes the category 3, then the digits 8 6 1 9 6 3 2, which is the number
    // 2369168 sent last digit first.
    for (int c : {11, 3, 8, 6, 1, 9, 6, 3, 2, 11, 3, 3, 8, 6}) expected.insert(expected.end(), 4, c);
    expected.insert(expected.end(), 34, 0); // windows 59 to 92
    EXPECT_EQ(decisions(1), expected);

    const Construction& c = rx.construction[1];
    std::vector<std::array<int, 3>> runs;
    // decisionRuns is counted from 1 and its last entry is runCount itself, hence the <=.
    for (int i = 1; i <= c.runCount; ++i) {
        runs.push_back({c.decisionRuns[i].combination, c.decisionRuns[i].window, c.decisionRuns[i].length});
    }
    // Each row is combination, first window, length. Equal neighbours merge: the two 3s sent in a
    // row become one run of 8 from window 43, so 14 combinations and two silences give 15 runs,
    // not 16.
    const std::vector<std::array<int, 3>> expectedRuns = {
        {0, 1, 2},  {11, 3, 4}, {3, 7, 4},   {8, 11, 4}, {6, 15, 4}, {1, 19, 4}, {9, 23, 4},  {6, 27, 4},
        {3, 31, 4}, {2, 35, 4}, {11, 39, 4}, {3, 43, 8}, {8, 51, 4}, {6, 55, 4}, {0, 59, 34},
    };
    EXPECT_EQ(runs, expectedRuns);
    // The two runs of 11, at windows 3 and 39.
    EXPECT_EQ(c.sCount, 2);
    EXPECT_EQ(rx.readCategory(1), "3");
    EXPECT_EQ(rx.readNumber(1), "2369168");
    EXPECT_TRUE(settings.processingDone);
    EXPECT_TRUE(settings.numberDecoded);
    EXPECT_FALSE(settings.pulseViewShown);
}

TEST_F(Runs, ObserverSeesTheStepsInOrder) {
    cleanDefaultAnswer();
    rx.serialRun(sampleArray);
    // The signal view is drawn by the run, not by the preparation, so it is the first call
    // recorded.
    std::vector<std::string> expected = {"drawSignalView(20,40,600,6,13)"};
    for (int i = 0; i < 92; ++i) {
        // Windows follow each other without overlap: 4, 154, 304 and so on to 4 + 150 * 91 =
        // 13654.
        expected.push_back("markWindow(" + std::to_string(4 + 150 * i) + ")");
        expected.push_back("drawFrequencyDiagram(21,451,25,11,100,1)");
        expected.push_back("drawProgressPanel(2,32)");
    }
    expected.push_back("drawHeaderPanel(2,32,1)");
    expected.push_back("drawNumberPanel(2,46,1)");
    expected.push_back("drawRunListPanel(2,74,1)");
    EXPECT_EQ(observer.calls, expected);
}

TEST_F(Runs, ShowSwitchesLeaveOutTheirSteps) {
    cleanDefaultAnswer();
    settings.showIntervalTrace = false;
    settings.showFrequencyDiagram = false;
    // Level 1 drops the run list but keeps the header and number panels, so the number panel
    // becomes the last call.
    settings.showProcessLevel = 1;
    rx.serialRun(sampleArray);
    EXPECT_EQ(observer.count("markWindow"), 0);
    EXPECT_EQ(observer.count("drawFrequencyDiagram"), 0);
    EXPECT_EQ(observer.count("drawRunListPanel"), 0);
    EXPECT_EQ(observer.count("drawProgressPanel"), 92);
    EXPECT_EQ(observer.calls.back(), "drawNumberPanel(2,46,1)");
}

TEST_F(Runs, EveryAlgorithmKeepsItsOwnResult) {
    cleanDefaultAnswer();
    settings.algorithm2On = true;
    settings.algorithm3On = true;
    rx.serialRun(sampleArray);
    // Per window: mark, diagrams of 1, 2, 3, progress.
    EXPECT_EQ(observer.calls[1], "markWindow(4)");
    EXPECT_EQ(observer.calls[2], "drawFrequencyDiagram(21,451,25,11,100,1)");
    EXPECT_EQ(observer.calls[3], "drawFrequencyDiagram(181,451,25,11,100,2)");
    EXPECT_EQ(observer.calls[4], "drawFrequencyDiagram(341,451,25,11,100,3)");
    EXPECT_EQ(observer.calls[5], "drawProgressPanel(2,32)");
    // Three panels for each of three algorithms. Each algorithm's block lies 132 below the one
    // before, as in 32, 164, 296 for the headers, while the diagrams step 160 to the right.
    const std::vector<std::string> tail(observer.calls.end() - 9, observer.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "drawHeaderPanel(2,32,1)", "drawNumberPanel(2,46,1)", "drawRunListPanel(2,74,1)",
                        "drawHeaderPanel(2,164,2)", "drawNumberPanel(2,178,2)", "drawRunListPanel(2,206,2)",
                        "drawHeaderPanel(2,296,3)", "drawNumberPanel(2,310,3)", "drawRunListPanel(2,338,3)"}));
    for (int a = 1; a <= 3; ++a) {
        EXPECT_EQ(rx.readCategory(a), "3") << a;
        EXPECT_EQ(rx.readNumber(a), "2369168") << a;
        EXPECT_EQ(decisions(a).size(), 92u);
    }
}

TEST_F(Runs, ConstructingOneAlgorithmLeavesTheOthersRows) {
    cleanDefaultAnswer();
    settings.algorithm2On = true;
    rx.serialRun(sampleArray);
    // The row keeps the digits in the order sent and the number is read backwards, so index 3, the
    // digit 1, is the fifth character. If construct(2) also rebuilt row 1, the 1 would return and
    // the "?" vanish.
    rx.construction[1].result[3] = 0; // as if algorithm 1 had read a "?" there
    rx.construct(2);
    EXPECT_EQ(rx.readNumber(1), "2369?68");
    EXPECT_EQ(rx.readNumber(2), "2369168");
}

TEST_F(Runs, AlgorithmsSwitchedOffKeepTheRunMarkerRows) {
    cleanDefaultAnswer();
    rx.serialRun(sampleArray);
    for (int a = 2; a <= 3; ++a) {
        // 255 differs from the 0 that reads as "?", so a row that was never constructed can be
        // told from an undecided one.
        for (auto v : rx.construction[a].result) EXPECT_EQ(v, 255) << a;
    }
}

TEST_F(Runs, StepModeWaitsUntilEscape) {
    cleanDefaultAnswer();
    settings.performByStep = true;
    // 27 is escape: 'a' and 13 each let one window pass, the third wait ends step mode, and 'x' is
    // never asked for.
    observer.keys = {'a', 13, 27, 'x'};
    rx.serialRun(sampleArray);
    EXPECT_EQ(observer.count("waitForKey"), 3);
    EXPECT_EQ(observer.count("drawProgressPanel"), 92);
    // The waits follow the progress panels of windows 1 to 3.
    int progress = 0;
    for (const auto& c : observer.calls) {
        if (c == "drawProgressPanel(2,32)") ++progress;
        if (c == "waitForKey") {
            EXPECT_LE(progress, 3);
        }
    }
    EXPECT_TRUE(settings.performByStep) << "only the run's copy leaves step mode";
}

TEST_F(Runs, StepModeWithoutEscapeWaitsAfterEveryWindow) {
    cleanDefaultAnswer();
    settings.performByStep = true;
    rx.serialRun(sampleArray);
    EXPECT_EQ(observer.count("waitForKey"), 92);
}

TEST_F(Runs, LastPartialWindowIsNeverProcessed) {
    cleanDefaultAnswer();
    // 13899 = 92 * 150 + 99, one sample short of a 93rd window.
    settings.sampleCount = 13899;
    updateDerivedValues(settings);
    rx.serialRun(sampleArray);
    EXPECT_EQ(rx.windowNumber, 92);
    EXPECT_EQ(decisions(1).size(), 92u);
}

TEST_F(Runs, WindowOffsetShiftsEveryWindowAndStopsAtTheEnd) {
    cleanDefaultAnswer();
    // The 92nd window would cover samples 13750 to 13899 counted from the signal's start. As
    // windowNumber still reaches 92, it must not be taken for the length of the log.
    settings.windowOffset = 100;
    rx.serialRun(sampleArray);
    EXPECT_EQ(observer.calls[1], "markWindow(104)");
    EXPECT_EQ(decisions(1).size(), 91u) << "the 92nd window would pass the signal's end";
    EXPECT_EQ(rx.windowNumber, 92) << "the window number counts the window that did not fit";
}

TEST_F(Runs, EmptyArrayDoesNothing) {
    settings.processingDone = false;
    rx.serialRun(sampleArray);
    EXPECT_TRUE(observer.calls.empty());
    EXPECT_FALSE(settings.processingDone);
    startProcessing();
    EXPECT_TRUE(observer.calls.empty());
}

TEST_F(Runs, SignalShorterThanOneWindowGivesUndecidedResult) {
    test::fillSamples(sampleArray, 100, 15000, [](int k) { return k % 2; });
    settings.estimateInterval = 0.01f;
    settings.sampleCount = 100;
    updateDerivedValues(settings);
    settings.estimateInterval = 0.01f; // a window longer than the signal
    // At 15000 Hz, 0.01 s is 150 samples against a signal of 100. These values are set after
    // updateDerivedValues so that the run meets them exactly as written.
    settings.windowLength = 150;
    settings.windowCount = 0;
    rx.serialRun(sampleArray);
    EXPECT_EQ(observer.count("markWindow"), 0);
    EXPECT_EQ(rx.readCategory(1), "?");
    EXPECT_EQ(rx.readNumber(1), "???????");
    EXPECT_FALSE(settings.processingDone);
}

TEST_F(Runs, ConstructBeforeAnyRunRunsFirst) {
    cleanDefaultAnswer();
    // This flag decides whether the command runs first; the run sets it, which is why the second
    // command below only constructs.
    settings.processingDone = false;
    rx.constructCommand(sampleArray);
    EXPECT_EQ(observer.count("drawProgressPanel"), 92);
    EXPECT_EQ(observer.count("drawNumberPanel"), 2) << "once at the end of the run, once for the command";
    EXPECT_EQ(rx.readNumber(1), "2369168");
    EXPECT_FALSE(settings.pulseViewShown);

    observer.calls.clear();
    rx.constructCommand(sampleArray);
    EXPECT_EQ(observer.count("drawProgressPanel"), 0) << "no new run once a window was processed";
    EXPECT_EQ(observer.count("drawNumberPanel"), 1);
}

TEST_F(Runs, StartFollowsTheSignalSource) {
    cleanDefaultAnswer();
    settings.signalSource = 0;
    startProcessing();
    EXPECT_TRUE(observer.calls.empty());
    settings.signalSource = 1;
    startProcessing();
    EXPECT_EQ(observer.calls.back(), "drawProcessingPanel(487,19)");
    // Cleared so that the 92 panels counted next can come only from source 2.
    observer.calls.clear();
    settings.signalSource = 2;
    startProcessing();
    EXPECT_EQ(observer.count("drawProgressPanel"), 92);
}

TEST_F(Runs, AutoProcessFollowsTheStartupSwitch) {
    cleanDefaultAnswer();
    settings.startupAuto = false;
    rx.autoProcess(sampleArray);
    EXPECT_TRUE(observer.calls.empty());
    settings.startupAuto = true;
    rx.autoProcess(sampleArray);
    EXPECT_EQ(observer.count("drawProgressPanel"), 92);
}

TEST_F(Runs, EndOfRunBuildsTheAutomaticName) {
    cleanDefaultAnswer();
    int built = 0;
    std::string number;
    rx.setAutoNameBuilder([&] {
        ++built;
        // Reading the number inside the callback shows that the builder is called after the
        // construction, when the result is already complete.
        number = rx.readNumber(1);
    });
    rx.serialRun(sampleArray);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(number, "2369168");
}

TEST_F(Runs, DefaultObserverDrawsNothingAndRunsThrough) {
    // With nullptr the receiver falls back to an observer whose waitForKey returns 0 at once, so
    // step mode neither blocks nor ends early.
    rx.setObserver(nullptr);
    cleanDefaultAnswer();
    settings.performByStep = true;
    rx.serialRun(sampleArray);
    EXPECT_EQ(rx.readNumber(1), "2369168");
    EXPECT_EQ(rx.observer().waitForKey(), 0);
}

// The phase deviation of the defaults draws random phases per combination; the answer still
// decodes.
TEST_F(Runs, DefaultSettingsWithRandomPhasesDecode) {
    for (std::uint32_t seed : {1u, 2u, 77u, 123456u}) {
        synth.random.seed(seed);
        // Restores the phase deviation and clears what the previous round's run wrote into the
        // settings; the receiver itself is reused across the seeds.
        resetSettings(settings);
        synth.synthesizeAnswer(sampleArray);
        ASSERT_TRUE(showSignalViewHeadless(sampleArray, settings));
        rx.serialRun(sampleArray);
        EXPECT_EQ(rx.readCategory(1), "3") << seed;
        EXPECT_EQ(rx.readNumber(1), "2369168") << seed;
    }
}

} // namespace
} // namespace kalvar
