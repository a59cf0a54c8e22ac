// The dialogs on the screen: opened from the menu or by their commands, edited with keys,
// accepted and closed, with the dispatcher acting on what they post.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.h"
#include "platform/timer.h"
#include "processing/runs.h"
#include "shell/commands.h"
#include "shell/dialogs.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "signal/random.h"
#include "signal/sample_array.h"
#include "toolkit/controls.h"
#include "workbench/workbench.h"

namespace kalvar::test {
namespace {

using DialogScene = ShellTest;

// The corner pixels belong to the area: columns 0 to 639 and rows 0 to 479 make 640 by 480.
std::vector<std::uint8_t> wholeScreen() { return grab(0, 0, 639, 479); }

// The marked lines of the dialog's groups, group by group.
std::vector<std::vector<int>> markedLines(const Dialog& dialog) {
    std::vector<std::vector<int>> out;
    for (const auto& group : dialog.groups->storage) {
        std::vector<int> marks;
        // The items form a ring with no null at the end, so the walk stops when it is back at the
        // first item. The test stands at the bottom of the loop because item equals first at the
        // start too. A group needs at least one item.
        const Item* first = group->panel->ring.first;
        const Item* item = first;
        do {
            marks.push_back(item->marked);
            item = item->next;
        } while (item != first);
        out.push_back(marks);
    }
    return out;
}

TEST_F(DialogScene, MenuBarTakesTheKeysSoAltXDoesNothing) {
    passes({idle(), key(kKeyF2), idle()});
    ASSERT_EQ(uiLevel, kUiMenu);
    pass(key(kKeyAltX));
    // A posted command is acted on one pass later, so this extra pass would bring a wrongly posted
    // quit command into dispatched.
    pass();
    EXPECT_EQ(uiLevel, kUiMenu);
    EXPECT_EQ(openDialogRef, nullptr);
    for (std::uint16_t c : dispatched) EXPECT_NE(c, cmQuitDialog);
}

TEST_F(DialogScene, LoadClosesBothPullDownsAndOpensTheLoadDialog) {
    passes({idle(), key(kKeyF2), idle(), key(kKeyEnter), key('f')});
    ASSERT_EQ(mainMenu->levelStack.size(), 3u); // bar, Signal, File
    pass(key('l'));
    ASSERT_NE(openDialogSpec(), nullptr);
    EXPECT_EQ(openDialogSpec()->title, " Load ");
    EXPECT_EQ(mainMenu->levelStack.size(), 1u); // only the bar is left
    EXPECT_EQ(uiLevel, kUiDialog);
    pass();
    EXPECT_EQ(hintTextForLevel(kUiDialog), "");
    // The line shows the name the next Load reads.
    const Item* line = dialogs[static_cast<std::size_t>(DialogId::Load)]->groups->first->panel->ring.first;
    EXPECT_EQ(inputLineValue(*line), "4417093.d_1");
}

TEST_F(DialogScene, ResetKeepsTheSaveDialogOpen) {
    // Starting from a number other than 0 makes the reset visible.
    workbench().settings.autoSaveNumber = 7;
    passes({idle(), command(cmSaveDialog), idle()});
    ASSERT_NE(openDialogRef, nullptr);
    pass(key('r'));
    EXPECT_EQ(workbench().settings.autoSaveNumber, 0);
    EXPECT_EQ(openDialogRef, dialogs[static_cast<std::size_t>(DialogId::Save)].get());
    EXPECT_EQ(uiLevel, kUiDialog);
    EXPECT_EQ(dispatched.back(), cmResetNumber);
}

TEST_F(DialogScene, OkClosesEveryDialogRestoresTheScreenAndDispatchesNothing) {
    pass();
    // Taken after one pass, so the desktop is already drawn; each dialog must give back exactly
    // these pixels.
    const std::vector<std::uint8_t> before = wholeScreen();
    const Settings kept = workbench().settings;
    for (const DialogSpec& layout : dialogSpecs()) {
        // Quit is left out because accepting it ends the program instead of returning to the
        // desktop.
        if (layout.id == DialogId::Quit) continue;
        SCOPED_TRACE(layout.title);
        dispatched.clear();
        passes({command(layout.openCommand), idle()});
        ASSERT_EQ(openDialogSpec(), &layout);
        EXPECT_NE(wholeScreen(), before);
        pass(key(kKeyEnter));
        EXPECT_EQ(openDialogRef, nullptr);
        settle();
        // The whole list is compared, so an extra command would fail too. OK has no action of its
        // own and translates to cmNothing, which is the last entry.
        EXPECT_EQ(dispatched, (std::vector<std::uint16_t>{layout.openCommand, cmOK, cmNothing}));
        EXPECT_EQ(uiLevel, kUiDesktop);
        EXPECT_EQ(wholeScreen(), before);
    }
    // No key but Enter was typed, so the texts the dialogs filled in themselves must all parse
    // back without a refusal.
    EXPECT_EQ(refusedValueBeeps(), 0u);
    EXPECT_EQ(workbench().settings.sampleCount, kept.sampleCount);
    EXPECT_EQ(workbench().settings.singleInterval, kept.singleInterval);
    EXPECT_EQ(workbench().settings.portAddress, kept.portAddress);
}

TEST_F(DialogScene, EscAndNoCloseTheQuitDialogWithoutEffect) {
    for (const Step& close : {key(kKeyEsc), key('n')}) {
        dispatched.clear();
        passes({idle(), key(kKeyAltX), idle(), idle()});
        ASSERT_EQ(openDialogSpec(), &dialogSpec(DialogId::Quit));
        pass(close);
        settle();
        EXPECT_EQ(openDialogRef, nullptr);
        EXPECT_EQ(uiLevel, kUiDesktop);
        for (std::uint16_t c : dispatched) EXPECT_NE(c, cmExit);
    }
}

TEST_F(DialogScene, OpeningFillsTheControlsFromTheSettings) {
    passes({idle(), command(cmDeviationsDialog), idle()});
    const Dialog& d = *openDialogRef;
    const auto marks = markedLines(d);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0], (std::vector<int>{0, 0, 1, 0, 0, 0, 0})); // "Phase     " alone
    EXPECT_EQ(marks[2], (std::vector<int>{1, 0}));                // "Define "
    std::vector<std::string> values;
    const Item* first = d.groups->first->next->panel->ring.first;
    const Item* line = first;
    do {
        values.push_back(inputLineValue(*line));
        line = line->next;
    } while (line != first);
    EXPECT_EQ(values, (std::vector<std::string>{"0.020;0.020", "6.00", "2.00", "0.10", "0.10", "10.0", "-30.0"}));
}

TEST_F(DialogScene, TypedParametersSettleThePoints) {
    passes({idle(), command(cmParametersDialog), idle()});
    passes({key('2'), key('0'), key('0'), key('0'), key('0'), key(kKeyTab), key('0'), key('.'), key('5'), key('0'),
            key(kKeyEnter)});
    settle();
    EXPECT_EQ(openDialogRef, nullptr);
    EXPECT_EQ(workbench().settings.sampleRate, 20000);
    EXPECT_DOUBLE_EQ(workbench().settings.signalInterval, 0.5);
    EXPECT_EQ(workbench().settings.sampleCount, 10000);
    EXPECT_EQ(workbench().settings.windowCount, 10000 / workbench().settings.windowLength); // derived values updated
    EXPECT_EQ(refusedValueBeeps(), 0u);
}

TEST_F(DialogScene, TheSoundDialogSwitchesTheBeepsWhenAcceptedOnly) {
    // The beeps follow the settings' soundOn (the program hands it to the platform at start-up);
    // the dialog shows the stored choice, which is on.
    workbench().settings.soundOn = true;
    passes({idle(), command(cmSoundDialog), idle()});
    passes({key(kKeyEnter)});
    settle();
    ASSERT_EQ(openDialogRef, nullptr);
    EXPECT_TRUE(workbench().settings.soundOn);

    passes({idle(), command(cmSoundDialog), idle()});
    // Space flips the check box in the dialog only; the setting changes when the dialog is
    // accepted, which Esc does not do.
    passes({key(kKeySpace), key(kKeyEsc)});
    settle();
    ASSERT_EQ(openDialogRef, nullptr);
    EXPECT_TRUE(workbench().settings.soundOn) << "a cancelled dialog stores nothing";

    passes({idle(), command(cmSoundDialog), idle()});
    // The same flip, now accepted. The box was filled from the setting again, so it starts as on
    // and Space turns it off.
    passes({key(kKeySpace), key(kKeyEnter)});
    settle();
    ASSERT_EQ(openDialogRef, nullptr);
    EXPECT_FALSE(workbench().settings.soundOn);
}

TEST_F(DialogScene, RefusedIntervalBeepsKeepsItsFieldAndStoresTheRest) {
    // The counter is read beforehand and compared by difference, so the test does not rely on it
    // starting at 0.
    const std::uint32_t beeps = refusedValueBeeps();
    passes({idle(), command(cmSingleDialog), idle()});
    // Down moves the radio choice from the first combination to the second, which is mask 2, and
    // Tab goes on to the interval, where the 9 replaces 0.040.
    passes({key(kKeyDown), key(kKeyTab), key('9'), key(kKeyEnter)});
    settle();
    EXPECT_EQ(openDialogRef, nullptr);
    EXPECT_EQ(refusedValueBeeps(), beeps + 1);
    EXPECT_EQ(workbench().settings.singleInterval, 0.04f);    // 9 s lies outside 0..5 s
    EXPECT_EQ(workbench().settings.singleCombinationMask, 2); // the radio choice is stored
    EXPECT_EQ(workbench().settings.singleCombination, 2);
}

TEST_F(DialogScene, StartOfTheSingleSimulationStoresThenSimulates) {
    passes({idle(), command(cmSingleDialog), idle()});
    // End picks the last combination, 12, stored as mask 1 << 11 = 2048. The 't' presses Start
    // even though the input line has the focus: it does not land in the text, since the interval
    // is stored as 1.
    passes({key(kKeyEnd), key(kKeyTab), key('1'), key('t')});
    // The button first posts its own code; settling stores the values and then brings the action
    // it stands for.
    EXPECT_EQ(dispatched.back(), cmSingleStartButton);
    settle();
    EXPECT_EQ(dispatched.back(), cmSimulateSingle);
    EXPECT_EQ(workbench().settings.singleCombination, 12);
    EXPECT_EQ(workbench().settings.singleCombinationMask, 2048);
    EXPECT_EQ(workbench().settings.singleInterval, 1.0f);
    EXPECT_EQ(workbench().settings.signalSource, 1);
}

TEST_F(DialogScene, TheUsersRoadSimulatesSavesProcessesAndRenames) {
    workbench().synthesizer.random.seed(12345);
    workbench().settings.saveMode = 2; // "Auto": every simulated answer is saved under saveFileName
    // F2, Signal, Simulation, "full Answer", Start.
    passes({idle(), key(kKeyF2), idle(), key(kKeyEnter), key('s'), key('a')});
    ASSERT_EQ(openDialogSpec(), &dialogSpec(DialogId::Answer));
    passes({idle(), key('s')});
    settle();
    EXPECT_NE(std::find(dispatched.begin(), dispatched.end(), cmSimulateAnswer), dispatched.end());
    EXPECT_EQ(workbench().sampleArray.count(), 13800);
    EXPECT_TRUE(workbench().settings.processingDone);
    EXPECT_TRUE(workbench().settings.numberDecoded);
    EXPECT_EQ(workbench().receiver.readCategory(1), "3");
    EXPECT_EQ(workbench().receiver.readNumber(1), "2369168");
    EXPECT_FALSE(std::filesystem::exists("c.___"));
    ASSERT_TRUE(std::filesystem::exists("c2369168.___"));
    EXPECT_EQ(std::filesystem::file_size("c2369168.___"), 13804u);
}

} // namespace
} // namespace kalvar::test
