/*
 * Checks the single-signal simulation: its header texts, the stacked graphs of tones, sum, pulses
 * and run lengths, and the analysis that can follow. Settings are adjusted first, then
 * prepareSynthesis or simulateSingle turns them into synthesis values, and the tests compare the
 * screen with the trace left in workbench().single. That trace has 621 points, and point i is
 * drawn at x 10 + i.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/settings.h"
#include "presentation/panel_observer.h"
#include "presentation/single_plots.h"
#include "processing/estimation.h"
#include "processing/single_analysis.h"
#include "screen_fixture.h"
#include "signal/random.h"
#include "signal/synthesis.h"
#include "workbench/workbench.h"

namespace kalvar {
namespace {

using test::countColour;
using test::findText;
using test::pixel;
using test::readText;

constexpr std::uint8_t kBlack = 0, kBlue = 1, kWorkArea = 3, kRed = 4;

struct HeaderCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*adjust)(Settings&);
    std::string header, sum;
};

TEST(SingleHeaderTest, HeadersShowTonesDeviationsAndNoise) {
    // The default frequency deviation is 2 percent: 700 gives 14 and 900 gives 18. The second
    // header shows half the sum and half the difference, so the deviations become (18 + 14) / 2 =
    // 16 and (18 - 14) / 2 = 2. With -14 and 18 the two results swap to 2 and 16.
    const HeaderCase cases[] = {
        {"defaults", [](Settings&) {}, "N1 700+0,900+0; T=0.0400", "fs/2=800+0, fr/2=100+0; S/N=oo"},
        {"frequency deviation", [](Settings& s) { s.devFrequencyOn = true; }, "N1 700+14,900+18; T=0.0400",
         "fs/2=800+16, fr/2=100+2; S/N=oo"},
        {"opposite deviations",
         [](Settings& s) {
             s.devFrequencyOn = true;
             // The plus sign is fixed text, so a negative deviation prints as 700+-14.
             s.devFreq1 = -0.02f;
         },
         "N1 700+-14,900+18; T=0.0400", "fs/2=800+2, fr/2=100+16; S/N=oo"},
        {"separator",
         [](Settings& s) {
             s.singleCombination = 11;
             s.devFrequencyOn = true;
         },
         "N11 1100+22,1700+34; T=0.0400", "fs/2=1400+28, fr/2=300+6; S/N=oo"},
        {"noise",
         [](Settings& s) {
             s.devNoiseOn = true;
             s.devSnrDb = 20.0f;
         },
         "N1 700+0,900+0; T=0.0400", "fs/2=800+0, fr/2=100+0; S/N=20.00"},
        {"longer interval", [](Settings& s) { s.devIntervalOn = true; }, "N1 700+0,900+0; T=0.0440",
         "fs/2=800+0, fr/2=100+0; S/N=oo"},
    };
    for (const HeaderCase& c : cases) {
        resetSettings(workbench().settings);
        c.adjust(workbench().settings);
        // Must follow the adjustment, because the headers show values prepared from the settings.
        workbench().synthesizer.prepareSynthesis(SynthesisMode::Single);
        EXPECT_EQ(singleHeaderText(), c.header) << c.what;
        EXPECT_EQ(sumHeaderText(), c.sum) << c.what;
    }
}

TEST(SingleHeaderTest, OscillatorHeaderGivesPeriodsFrequencyPhaseAndAmplitude) {
    resetSettings(workbench().settings);
    workbench().settings.devPhaseOn = false;
    workbench().synthesizer.prepareSynthesis(SynthesisMode::Single);
    EXPECT_EQ(componentHeaderText(workbench().synthesizer.synthesis.amplitude1,
                                  workbench().synthesizer.synthesis.cycles1, workbench().synthesizer.synthesis.phase1),
              " Oscil=28; Freq=700, Phase=0.00*Pi, Ampl=1.00");
    // The frequency is derived from cycles and duration: 36 / 0.04 = 900. The phase is given in
    // radians and printed as a multiple of pi, the amplitude with two decimals.
    EXPECT_EQ(componentHeaderText(1.995f, 36.0f, -1.5707964f), " Oscil=36; Freq=900, Phase=-0.50*Pi, Ampl=2.00");
    workbench().synthesizer.synthesis.singleDuration =
        0.0f; // a zero interval shows frequency 0 instead of dividing by it
    EXPECT_EQ(componentHeaderText(1.0f, 0.0f, 0.0f), " Oscil=0; Freq=0, Phase=0.00*Pi, Ampl=1.00");
}

class SinglePlotTest : public test::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // Keeps simulateSingle from going on to the analysis, which would add its own panels to
        // the picture.
        workbench().settings.startupAuto = false;
        workbench().settings.devPhaseOn = false; // phases 0: the same picture at every run
    }
    // Call it after SetUp, which resets the settings. The flags are derived from the mask, so
    // writing the mask alone would leave them stale.
    static void useDisplayMask(std::int16_t mask) {
        workbench().settings.singleDisplayMask = mask;
        deriveSingleFlags(workbench().settings);
    }
};

TEST_F(SinglePlotTest, DefaultSimulationDrawsBothTonesTheSumAndThePulses) {
    // Old decisions are planted so that the checks below can tell that simulateSingle cleared
    // them.
    workbench().receiver.currentDecision = {0, 4, 4, 4};
    simulateSingle();
    EXPECT_EQ(readText(10, 25, 24, kBlack), "N1 700+0,900+0; T=0.0400");
    EXPECT_EQ(readText(10, 54, 45, kBlack), " Oscil=28; Freq=700, Phase=0.00*Pi, Ampl=1.00");
    EXPECT_EQ(readText(10, 124, 45, kBlack), " Oscil=36; Freq=900, Phase=0.00*Pi, Ampl=1.00");
    EXPECT_EQ(readText(10, 192, 30, kBlack), "fs/2=800+0, fr/2=100+0; S/N=oo");
    EXPECT_EQ(readText(10, 300, 7, kBlack), " Oscil=");
    EXPECT_EQ(countColour(10, 248, 630, 248, kRed), 621);   // threshold 0 on the sum's baseline
    EXPECT_EQ(countColour(10, 328, 630, 328, kBlack), 621); // the pulses' baseline
    // The oscillator traces: the axis in black, the first tone's crest 20 pixels above it.
    EXPECT_EQ(pixel(10 + 5, 90), kBlack);
    EXPECT_GT(countColour(10, 70, 630, 70, kBlue), 0);
    EXPECT_EQ(countColour(10, 69, 630, 69, kBlue), 0);
    EXPECT_EQ(workbench().settings.signalSource, 1);
    EXPECT_EQ(workbench().receiver.currentDecision[1], kNoDecision);
    EXPECT_EQ(workbench().receiver.currentDecision[3], kNoDecision);

    // The pulse trace, the counts and the picture agree.
    int ones = 0, edges = 0;
    for (int i = 0; i <= 620; ++i) {
        ones += workbench().single.points[i];
        // The trace counts as low before its first point, so one that starts high has an edge at
        // point 0.
        const bool previous = i > 0 && workbench().single.points[i - 1];
        if (bool(workbench().single.points[i]) != previous) ++edges;
        // The high level lies 10 pixels above the base line at 328.
        EXPECT_EQ(pixel(10 + i, 318), workbench().single.points[i] ? kBlue : kWorkArea) << i;
    }
    EXPECT_EQ(workbench().single.pulseCount, ones);
    EXPECT_EQ(workbench().single.edgeCount, edges);
    // Two edges make one oscillation and an odd edge is dropped: 57 edges give 28 oscillations and
    // a frequency of 28 / 0.04 = 700.
    const std::string counts = " Oscil=" + std::to_string(edges / 2) +
                               "; Freq=" + std::to_string(static_cast<int>(std::nearbyint((edges / 2) / 0.04L))) +
                               " Count=" + std::to_string(ones) + " Thresh=0.00";
    EXPECT_EQ(readText(10, 300, counts.size(), kBlack), counts);
    test::saveScreen("single-simulation-default");
}

TEST_F(SinglePlotTest, DisplaySwitchesMoveTheGraphsUp) {
    struct Case {
        std::int16_t mask;
        int threshold, pulses, pulseHeader;
    };
    // The pulses stand 80 pixels below the sum when the sum is shown, and their header always 28
    // pixels above their own base line, as in 328 - 28 = 300.
    const Case cases[] = {
        {3, 248, 328, 300}, // tones and sum
        {2, 90, 170, 142},  // the sum alone sits on the first strip
        {4, 90, 90, 62},    // pulses alone share the baseline with the threshold
    };
    for (const Case& c : cases) {
        // Repaints the screen so that graphs of the previous mask are not counted; it also resets
        // the mask, which is why the mask is set after it.
        SetUp();
        useDisplayMask(c.mask);
        simulateSingle();
        EXPECT_EQ(countColour(10, c.threshold, 630, c.threshold, kRed), 621) << c.mask;
        // With a shared base line the red threshold covers all 621 pixels, so no black line can be
        // found there.
        if (c.pulses != c.threshold) {
            EXPECT_EQ(countColour(10, c.pulses, 630, c.pulses, kBlack), 621) << c.mask;
        }
        EXPECT_EQ(readText(10, c.pulseHeader, 7, kBlack), " Oscil=") << c.mask;
        EXPECT_GT(countColour(10, c.pulses - 20, 630, c.pulses - 1, kBlue), 0) << c.mask;
    }
}

TEST_F(SinglePlotTest, ATraceThatNeverCrossesTheThresholdCountsNoOscillation) {
    struct Case {
        float level;
        std::string header;
        std::uint8_t trace;
    };
    // A threshold above the whole sum keeps every point at 0; one below it keeps every point at 1.
    // The second trace starts high and so has a single edge, which still makes 1 / 2 = 0
    // oscillations.
    const Case cases[] = {
        {1.5f, " Oscil=0; Freq=0 Count=0 Thresh=300.00", 0},
        {-1.5f, " Oscil=0; Freq=0 Count=621 Thresh=-300.00", 1},
    };
    for (const Case& c : cases) {
        SetUp();
        workbench().settings.devThresholdOn = true;
        workbench().settings.devLevel = c.level;
        simulateSingle();
        EXPECT_EQ(readText(10, 300, c.header.size(), kBlack), c.header) << c.level;
        EXPECT_EQ(pulseHeaderText(), c.header) << c.level;
        // Stops at the first wrong point instead of reporting up to 621 failures.
        for (int i = 0; i <= 620; ++i) ASSERT_EQ(workbench().single.points[i], c.trace) << i;
    }
}

// The threshold line's offset is plotAmplitude * thresholdLevel / S taken in extended precision:
// here 7 * 35.714287f is 250.0000076..., a hair above the half that a single-precision product
// rounds it to, so the line stands 3 pixels above the baseline, not 2.
TEST_F(SinglePlotTest, ThresholdLineOffsetIsComputedInExtendedPrecision) {
    workbench().settings.plotAmplitude = 7;
    workbench().synthesizer.prepareSynthesis(SynthesisMode::Single);
    // Set after prepareSynthesis, which fills the synthesis values from the settings.
    workbench().synthesizer.synthesis.thresholdLevel = 35.71428680419921875f;
    pulsePlot(200, 100);
    // With S at 100 the offset is just above 2.5 and rounds to 3, which puts the line at 100 - 3 =
    // 97.
    EXPECT_EQ(countColour(10, 97, 630, 97, kRed), 621);
    EXPECT_EQ(countColour(10, 98, 630, 98, kRed), 0);
}

TEST_F(SinglePlotTest, RunLengthGraphBarsEveryFinishedRun) {
    useDisplayMask(7);
    simulateSingle();
    const int r = 368;
    // The base line carries two colours, so only their sum has to reach the full width.
    EXPECT_EQ(countColour(10, r, 630, r, kBlack) + countColour(10, r, 630, r, kBlue), 621);

    // The runs of the trace (no noise: every pass sees the same trace).
    struct Run {
        // The index of the run's last point, and its length in points.
        int end, length;
        bool high;
    };
    std::vector<Run> runs;
    // The test for 620 comes first, so point 621 is never read. Points 0 1 1 0 would give runs
    // ending at 0, 2 and 3 with lengths 1, 2 and 1.
    for (int i = 0, start = 0; i <= 620; ++i)
        if (i == 620 || workbench().single.points[i + 1] != workbench().single.points[i]) {
            runs.push_back({i, i - start + 1, workbench().single.points[i] == 1});
            start = i + 1;
        }
    // Makes sure that enough runs remain after the loop below leaves out the first two and the
    // last.
    ASSERT_GT(runs.size(), 6u);
    int longestHigh = 0, longestLow = 0;
    for (const Run& run : runs)
        (run.high ? longestHigh : longestLow) = std::max(run.high ? longestHigh : longestLow, run.length);
    for (std::size_t k = 2; k + 1 < runs.size(); ++k) { // the first ones meet the joining lines
        const Run& run = runs[k];
        const int x = 10 + run.end;
        // Bars of high runs go up the screen, towards smaller y, and those of low runs go down.
        const int sign = run.high ? -1 : 1;
        EXPECT_EQ(pixel(x, r + sign), kRed) << k;
        // A point further along the bar but still within it: offset 3 for length 5, and 1 for
        // length 1.
        EXPECT_EQ(pixel(x, r + sign * (run.length / 2 + 1)), kRed) << k;
        // Neighbouring lengths overlap; the longest runs stand clear of the others.
        if (run.length != (run.high ? longestHigh : longestLow)) continue;
        const std::string text = std::to_string(run.length);
        // Centres the number on the bar: half of each 8-pixel cell is 4, so a two-digit number
        // starts 8 pixels to the left.
        const int left = x - 4 * static_cast<int>(text.size());
        if (run.high) {
            EXPECT_EQ(readText(left, r - 1 - run.length - 8, text.size(), kBlack), text) << k;
        } else {
            EXPECT_EQ(readText(left, r + 1 + run.length, text.size(), kBlack), text) << k;
        }
    }
    // The run still open at the last point gets no bar.
    EXPECT_NE(pixel(630, r - 1), kRed);
    EXPECT_NE(pixel(630, r + 1), kRed);
    test::saveScreen("single-simulation-run-lengths");
}

TEST_F(SinglePlotTest, AZeroIntervalOrScaleDrawsFlatGraphs) {
    struct Case {
        const char* what;
        float interval;
        std::uint8_t scale;
        std::string header, oscillator;
    };
    const Case cases[] = {
        {"interval 0", 0.0f, 100, "N1 700+0,900+0; T=0.0000", " Oscil=0; Freq=0, Phase=0.00*Pi, Ampl=1.00"},
        {"scale 0", 0.04f, 0, "N1 700+0,900+0; T=0.0400", " Oscil=28; Freq=700, Phase=0.00*Pi, Ampl=1.00"},
    };
    for (const Case& c : cases) {
        SetUp();
        useDisplayMask(7);
        workbench().settings.singleInterval = c.interval;
        workbench().settings.signalScale = c.scale;
        simulateSingle();
        EXPECT_EQ(readText(10, 25, c.header.size(), kBlack), c.header) << c.what;
        EXPECT_EQ(readText(10, 54, c.oscillator.size(), kBlack), c.oscillator) << c.what;
        // These lines hold the upper half of the first tone, whose crest normally reaches y 70.
        EXPECT_EQ(countColour(10, 70, 630, 89, kBlue), 0) << c.what; // nothing above the axis
        // The flat sum equals the threshold of 0, and a point that only equals the threshold is
        // not counted as a pulse.
        EXPECT_EQ(workbench().single.pulseCount, 0) << c.what;
    }
}

TEST_F(SinglePlotTest, EveryNoisyGraphDrawsItsOwnNoise) {
    useDisplayMask(7);
    workbench().settings.devNoiseOn = true;
    workbench().synthesizer.random.seed(77);
    simulateSingle();
    // The generator's state after the run shows how many numbers were drawn. The replay below
    // starts from the same seed and also calls prepareSynthesis, so that any draws made there
    // count on both sides.
    const std::uint32_t after = workbench().synthesizer.random.randomSeed;

    workbench().synthesizer.random.seed(77);
    workbench().synthesizer.prepareSynthesis(SynthesisMode::Single);
    for (int i = 0; i < 5 * 621; ++i) workbench().synthesizer.random.uniform(); // sum, pulses, three run-length passes
    EXPECT_EQ(after, workbench().synthesizer.random.randomSeed);
}

TEST_F(SinglePlotTest, WithStartupAutoTheSingleAnalysisShowsItsPanels) {
    // The fixture's SetUp has detached any observer and switched the automatic analysis off, so
    // this test turns both on.
    installPresentationObserver();
    workbench().settings.startupAuto = true;
    simulateSingle();
    EXPECT_EQ(workbench().settings.signalSource, 1);
    EXPECT_EQ(workbench().receiver.currentDecision[1], 1);
    // Only the algorithm that ran has a decision; this slot stays without one.
    EXPECT_EQ(workbench().receiver.currentDecision[3], kNoDecision);
    EXPECT_EQ(readText(490, 22, 17, kBlue), "   Processing    ");
    EXPECT_EQ(readText(490, 34, 13, kBlack), "Algorithm 1  ");
    EXPECT_EQ(readText(570, 46, 3, 14), "1  ");
    EXPECT_EQ(readText(11, 332, 11, kBlue), "Algorithm 1"); // its frequency diagram at (10, 451)
    test::saveScreen("single-simulation-analysed");
    // The workbench is shared and the plain header tests do not run the fixture's SetUp, so the
    // observer is removed here.
    workbench().receiver.setObserver(nullptr);
}

} // namespace
} // namespace kalvar
