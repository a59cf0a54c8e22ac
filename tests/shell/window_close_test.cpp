// The window's close button from every state of the user interface: the program's own main-loop
// pass takes the close and the Quit confirmation opens, with nothing else left open.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/settings.h"
#include "frame/program.h"
#include "machine/display.h"
#include "shell/commands.h"
#include "shell/dialogs.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "toolkit/menus.h"
#include "workbench/workbench.h"

namespace kalvar::test {
namespace {

using WindowClose = ShellTest;

// The window's close button, then the program's main-loop pass that takes it.
void closeTheWindow() {
    machine::requestWindowClose();
    mainLoopStep();
}

TEST_F(WindowClose, LeadsToTheQuitConfirmationFromEveryState) {
    struct State {
        const char* what;
        std::vector<Step> steps;
        UiLevel level; // where the steps leave the program
    };
    const State states[] = {
        {"desktop", {idle()}, kUiDesktop},
        {"menu bar active", {idle(), key(kKeyF2), idle()}, kUiMenu},
        {"pull-down open", {idle(), key(kKeyF2), idle(), key(kKeyEnter)}, kUiMenu},
        {"pull-down under a pull-down", {idle(), key(kKeyF2), idle(), key(kKeyEnter), key('f')}, kUiMenu},
        {"Parameters dialog with an edited line",
         {idle(), command(cmParametersDialog), idle(), key(kKeyDown), key(kKeyTab), key('9')},
         kUiDialog},
        {"Load dialog opened from the menu",
         {idle(), key(kKeyF2), idle(), key(kKeyEnter), key('f'), key('l'), idle()},
         kUiDialog},
    };
    const Dialog* quit = dialogs[static_cast<std::size_t>(DialogId::Quit)].get();
    for (const State& s : states) {
        SCOPED_TRACE(s.what);
        const Settings before = workbench().settings;
        for (const Step& step : s.steps) pass(step);
        ASSERT_EQ(uiLevel, s.level);
        ASSERT_NE(openDialogRef, quit);

        closeTheWindow();
        settle();
        EXPECT_EQ(openDialogRef, quit);
        EXPECT_EQ(uiLevel, kUiDialog);
        EXPECT_EQ(menuActive, 0);
        EXPECT_EQ(mainMenu->levelStack.size(), 1u);
        EXPECT_FALSE(machine::windowCloseRequested());
        // A dialog that was open closed as Esc closes it: nothing was taken from it.
        EXPECT_EQ(workbench().settings.sampleCount, before.sampleCount);
        EXPECT_EQ(workbench().settings.sampleRate, before.sampleRate);

        // Closing again while the confirmation is open changes nothing; No leaves it.
        dispatched.clear();
        closeTheWindow();
        settle();
        EXPECT_EQ(openDialogRef, quit);
        pass(key('n'));
        settle();
        EXPECT_EQ(openDialogRef, nullptr);
        EXPECT_EQ(uiLevel, kUiDesktop);
        for (std::uint16_t c : dispatched) EXPECT_NE(c, cmExit);
    }
}

} // namespace
} // namespace kalvar::test
