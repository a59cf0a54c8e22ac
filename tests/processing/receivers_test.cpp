// The receiver table: every row's receiver, alone, reads a clean answer as a block and as a
// stream, reports what it estimated to the observer, and is placed on the screen exactly when
// its row says the screens show it.
#include "processing_fixture.h"

#include <memory>
#include <string>
#include <vector>

#include "base/settings_fields.h"
#include "processing/receivers.h"
#include "processing/stream_receiver.h"
#include "processing/window_estimator.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

using test::ProcessingTest;
using test::RecordingObserver;

class Receivers : public ProcessingTest {
protected:
    // The default answer with every deviation off, and only `row`'s receiver on.
    void cleanAnswerFor(const ReceiverRow& row) {
        settings.devPhaseOn = false;
        for (const ReceiverRow& r : kReceivers) settings.*(r.on) = false;
        settings.*(row.on) = true;
        synth.synthesizeAnswer(sampleArray);
        ASSERT_TRUE(showSignalViewHeadless(sampleArray, settings));
    }
};

TEST_F(Receivers, EachReadsACleanAnswerAloneAsABlockAndAsAStream) {
    for (const ReceiverRow& row : kReceivers) {
        SCOPED_TRACE("receiver " + std::string(row.name));
        cleanAnswerFor(row);
        RecordingObserver observer;
        rx.setObserver(&observer);
        rx.serialRun(sampleArray);
        rx.setObserver(nullptr);
        EXPECT_EQ(rx.readCategory(row.id), "3");
        EXPECT_EQ(rx.readNumber(row.id), "2369168");
        EXPECT_EQ(rx.oscillatorValues[0], oscillatorCount(row.id, settings));
        EXPECT_EQ(oscillatorCount(row.id, settings), row.basis == ReceiverBasis::PerTone ? 6 : 12);
        // The screens draw a receiver's diagram and panels only when its row says they show it.
        EXPECT_EQ(observer.count("drawFrequencyDiagram") > 0, row.onScreen);
        EXPECT_EQ(observer.count("drawHeaderPanel") == 1, row.onScreen);

        // The same samples as a stream: one complete answer, from this receiver; the default
        // answer's second packet lacks its last digit, so one whole packet bears it out.
        std::vector<StreamAnswer> found;
        StreamReceiver stream(settings);
        stream.feed({sampleArray.data() + kFirstSampleOffset, sampleArray.count()},
                    [&found](const StreamAnswer& a) { found.push_back(a); });
        stream.finish([&found](const StreamAnswer& a) { found.push_back(a); });
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].algorithm, row.id);
        EXPECT_EQ(found[0].number, "2369168");
        EXPECT_TRUE(found[0].complete);
        EXPECT_EQ(found[0].packetsAgreed, 1);
        EXPECT_FALSE(found[0].consistent);
    }
}

TEST(ReceiverTable, NamesSwitchesAndRulesLeadToTheirRows) {
    Settings s;
    resetSettings(s);
    for (const ReceiverRow& row : kReceivers) {
        SCOPED_TRACE(std::string(row.name));
        ASSERT_EQ(receiverNamed(row.name), &row);
        EXPECT_EQ(&receiverRow(row.id), &row);
        for (const ReceiverRow& r : kReceivers) s.*(r.on) = false;
        EXPECT_FALSE(algorithmOn(row.id, s));
        s.*(row.on) = true;
        EXPECT_TRUE(algorithmOn(row.id, s));
        EXPECT_EQ(streamGates()[static_cast<std::size_t>(row.id)], row.streamGate);
        // Its switch as --set names it is the switch of its row (some are set through their
        // dialog group, so through the whole --set step).
        std::vector<std::string> only;
        for (const ReceiverRow& r : kReceivers) only.push_back(std::string(r.switchName) + (&r == &row ? "=1" : "=0"));
        Settings t;
        ASSERT_EQ(settingsFromAssignments(only, t), "");
        for (const ReceiverRow& r : kReceivers) EXPECT_EQ(algorithmOn(r.id, t), &r == &row) << r.name;
        // Values that favour no combination decide nothing.
        EXPECT_EQ(receiverRules(row.id).decide(OscillatorValues{}), 0);
    }
    EXPECT_EQ(receiverNamed("spandsp"), nullptr);
    EXPECT_FALSE(knownAlgorithm(0));
    EXPECT_FALSE(knownAlgorithm(kAlgorithmCount + 1));
    EXPECT_FALSE(algorithmOn(kAlgorithmCount + 1, s));
    EXPECT_EQ(oscillatorCount(kAlgorithmCount + 1, s), 0);
}

} // namespace
} // namespace kalvar
