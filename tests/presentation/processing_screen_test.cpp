/*
 * Runs the receiver over a synthesized answer and reads back from the screen what the presentation
 * observer drew on the way. synthesizeAnswer fills the sample array, serialRun works through it,
 * and the observer draws the panels as the run goes on. The observer must therefore be installed
 * before the run, which SetUp does after the base fixture is ready. One test leaves the receiver
 * out and asks a PanelObserver directly for key codes.
 */
#include <gtest/gtest.h>

#include "base/settings.h"
#include "machine/keyboard.h"
#include "presentation/panel_observer.h"
#include "processing/observer.h"
#include "processing/runs.h"
#include "screen_fixture.h"
#include "signal/synthesis.h"
#include "workbench/workbench.h"

namespace kalvar {
namespace {

using test::countColour;
using test::pixel;
using test::readText;

constexpr std::uint8_t kBlack = 0, kBlue = 1, kYellow = 14;

class ProcessingScreenTest : public test::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        installPresentationObserver();
    }
    // Takes the observer off the shared receiver, so that a run in a later test does not draw
    // through it.
    void TearDown() override { workbench().receiver.setObserver(nullptr); }
};

TEST_F(ProcessingScreenTest, TheProgramObserverIsThePanels) {
    // The cast on a pointer gives null for an observer of another type, so this also checks the
    // type of the one installed.
    EXPECT_NE(dynamic_cast<PanelObserver*>(&workbench().receiver.observer()), nullptr);
}

TEST_F(ProcessingScreenTest, ASerialRunOfTheDefaultAnswerEndsWithItsNumber) {
    workbench().settings.devPhaseOn = false;
    workbench().synthesizer.synthesizeAnswer(workbench().sampleArray);
    workbench().receiver.serialRun(workbench().sampleArray);

    // The signal view under everything, with the last window marked on row 23.
    EXPECT_EQ(readText(20, 20, 2, kBlue), "F=");
    // The mark is unbroken from 470 to 620, both ends included, which makes 151 pixels.
    EXPECT_EQ(countColour(470, 327, 620, 327, kYellow), 151);
    EXPECT_EQ(pixel(470, 326), kYellow);

    // Header, number and run-list panels of algorithm 1 over the progress panel.
    EXPECT_EQ(readText(6, 36, 10, kBlue), "Algorithm ");
    EXPECT_EQ(readText(86, 36, 1, kBlack), "1");
    EXPECT_EQ(readText(190, 36, 1, kBlack), "2"); // two "S" found
    EXPECT_EQ(readText(6, 50, 10, kBlue), "Number  : ");
    EXPECT_EQ(readText(6, 62, 10, kBlue), "Kategory: ");
    std::string number;
    // The digits stand 20 pixels apart, from x 86 for the first to 206 for the seventh, so each is
    // read on its own.
    for (int i = 0; i < 7; ++i) number += readText(86 + 20 * i, 50, 1, kBlack);
    EXPECT_EQ(number, "2369168");
    EXPECT_EQ(readText(86, 62, 1, kBlack), "3");
    EXPECT_EQ(readText(6, 79, 7, kBlue), "No   : ");
    EXPECT_EQ(readText(62, 89, 1, 4), "?");       // windows 1 and 2 decide 0 ...
    EXPECT_EQ(readText(82, 89, 1, kYellow), "S"); // ... then the first "S"

    // The frequency diagram of the last window (silence).
    EXPECT_EQ(readText(22, 332, 11, kBlue), "Algorithm 1");
    EXPECT_FALSE(workbench().settings.pulseViewShown);
    test::saveScreen("processed-run");
}

TEST_F(ProcessingScreenTest, EveryAlgorithmGetsItsPanels) {
    workbench().settings.devPhaseOn = false;
    workbench().settings.algorithm2On = true;
    workbench().settings.algorithm3On = true;
    workbench().synthesizer.synthesizeAnswer(workbench().sampleArray);
    workbench().receiver.serialRun(workbench().sampleArray);
    for (int a = 1; a <= 3; ++a) {
        // The panel groups are 132 pixels apart and start at y 32, 164 and 296 for algorithms 1, 2
        // and 3.
        const int y = 32 + 132 * (a - 1);
        EXPECT_EQ(readText(6, y + 4, 10, kBlue), "Algorithm ") << a;
        EXPECT_EQ(readText(86, y + 4, 1, kBlack), std::to_string(a)) << a;
        EXPECT_EQ(readText(6, y + 18, 10, kBlue), "Number  : ") << a;
        EXPECT_EQ(readText(6, y + 77, 7, kBlue), "Cyf  : ") << a;
    }
    // The run lists cover most of the diagrams; the third one's twelve bars reach the right edge.
    EXPECT_TRUE(test::findText(615, 452, 622, 456, "12", kBlack));
    test::saveScreen("processed-run-three-algorithms");
}

TEST_F(ProcessingScreenTest, StepModeReadsKeyCodesFromTheKeyboard) {
    PanelObserver observer;
    struct Case {
        std::uint16_t keyWord;
        std::uint8_t code;
    };
    // A key with a character gives its low byte, 0x1B = 27 or 0x0D = 13. F1 has none and gives 128
    // + 0x3B = 187.
    const Case cases[] = {{0x011B, 27}, {0x1C0D, 13}, {0x3B00, 187}};
    for (const Case& c : cases) {
        // The key is stored first, so waitForKey finds it at once and the test does not block.
        ASSERT_TRUE(machine::biosStoreKey(c.keyWord));
        EXPECT_EQ(observer.waitForKey(), c.code) << std::hex << c.keyWord;
    }
}

} // namespace
} // namespace kalvar
