/*
 * Checks how one two-tone combination is analysed from a trace of 0 and 1 points. Traces made from
 * the sign of two summed sines go through the receiver, whose decisions are then compared along
 * with the drawing calls an observer recorded, in order. The magnitude sum is tested directly on
 * constant traces, where the result can be worked out by hand.
 */
#include "processing_fixture.h"

#include "processing/single_analysis.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

using test::kTestPi;
using test::ProcessingTest;
using test::RecordingObserver;

// The trace of a clean combination over 621 points of the duration, as the pulse plot makes it.
PulseTrace cleanTrace(double f1, double f2, double duration) {
    PulseTrace t{};
    for (int i = 0; i <= 620; ++i) {
        // Point i lies at i/620 of the duration, so 700 Hz over 0.04 s makes 28 periods by point
        // 620.
        const double v =
            std::sin(2 * kTestPi * i / 620 * f1 * duration) + std::sin(2 * kTestPi * i / 620 * f2 * duration);
        // A sum of exactly zero gives 0, as at i = 0 where both sines vanish.
        t[i] = v > 0 ? 1 : 0;
    }
    return t;
}

using SingleAnalysis = ProcessingTest;

TEST_F(SingleAnalysis, DecidesTheSimulatedCombination) {
    RecordingObserver rec;
    rx.setObserver(&rec);
    synth.synthesis.singleDuration = 0.04f;
    settings.algorithm2On = true;
    for (int c = 1; c <= 12; ++c) {
        SCOPED_TRACE(c);
        // The exact comparison below needs the previous combination's calls gone.
        rec.calls.clear();
        rx.analyseSingle(cleanTrace(settings.toneLowHz[c], settings.toneHighHz[c], 0.04),
                         synth.synthesis.singleDuration);
        EXPECT_EQ(rx.currentDecision[1], c);
        EXPECT_EQ(rx.currentDecision[2], c);
        EXPECT_EQ(rx.oscillatorValues[0], 6);
        EXPECT_EQ(rec.calls, (std::vector<std::string>{"drawFrequencyDiagram(10,451,25,11,100,1)",
                                                       "drawFrequencyDiagram(170,451,25,11,100,2)",
                                                       "drawProcessingPanel(487,19)"}));
    }
}

TEST_F(SingleAnalysis, MagnitudeUsesPoints0To619AndTheStride) {
    PulseTrace t{};
    t.fill(1); // h = +1 everywhere; with zero periods only the cosine sum counts
    EXPECT_EQ(singleToneMagnitude(t, 0, 0.04L, 1, 1), 620);
    EXPECT_EQ(singleToneMagnitude(t, 0, 0.04L, 1, 3), 206); // i = 2, 5, ..., 617
    EXPECT_EQ(singleToneMagnitude(t, 0, 0.04L, 2, 1), std::nearbyint(std::sqrt(2.0 * 620 * 620)));
    t[620] = 0;
    EXPECT_EQ(singleToneMagnitude(t, 0, 0.04L, 1, 1), 620) << "point 620 is not used";
    t.fill(0);
    // The sum here is -620; the expected 620 shows that the sign is dropped.
    EXPECT_EQ(singleToneMagnitude(t, 0, 0.04L, 1, 1), 620) << "a 0 point counts as -1";
}

TEST_F(SingleAnalysis, SwitchedOffAlgorithmsAreSkipped) {
    RecordingObserver rec;
    rx.setObserver(&rec);
    synth.synthesis.singleDuration = 0.04f;
    settings.algorithm1On = false;
    settings.showFrequencyDiagram = false;
    // 255 is outside the combinations 1 to 12, so finding it afterwards shows that slot 1 was not
    // written.
    rx.currentDecision.fill(255);
    rx.analyseSingle(cleanTrace(700, 900, 0.04), synth.synthesis.singleDuration);
    EXPECT_EQ(rx.currentDecision[1], 255);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"drawProcessingPanel(487,19)"}));
}

} // namespace
} // namespace kalvar
