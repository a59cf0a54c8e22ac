/*
 * Builds a fresh shell for a test and drives it pass by pass. Set-up leaves the start-up hint in
 * place and cmNothing pending, then makes a temporary folder the current directory; tear-down
 * reverses this. In a pass the menu, the dialogs and the status line handle the shared
 * currentEvent in that order, so an earlier layer can change what a later one and the dispatcher
 * see.
 */
#include "shell_fixture.h"

#include <cstdlib>
#include <string>

#include "base/settings.h"
#include "processing/observer.h"
#include "processing/runs.h"
#include "shell/commands.h"
#include "shell/dialogs.h"
#include "shell/dispatch.h"
#include "shell/shell.h"
#include "signal/sample_array.h"
#include "storage/file_names.h"
#include "storage/signal_files.h"
#include "workbench/workbench.h"

namespace kalvar::test {

void ShellTest::SetUp() {
    ToolkitTest::SetUp();
    workbench().sampleArray.clear();
    openDialogRef = nullptr;
    hintSlots = {};
    buildMainMenu();
    buildStatusLines();
    buildDialogs();
    buildHints();
    connectFileNaming(workbench().receiver);
    hintSlots[kUiDesktop] = kHintStartUp;
    currentEvent.kind = evCommand;
    currentEvent.command = cmNothing;

    std::string pattern = (std::filesystem::temp_directory_path() / "kalvar-shell-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
}

void ShellTest::TearDown() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    workbench().receiver.setAutoNameBuilder({});
    ToolkitTest::TearDown();
}

Event ShellTest::pass(const Step& step) {
    if (step.event.kind != evNothing) {
        currentEvent = step.event;
        // A negative x means the step has no position, and the mouse stays where it was.
        if (step.x >= 0) {
            mouseX = step.x;
            mouseY = step.y;
        }
    } else {
        currentEvent.shiftState = 0;
        currentEvent.keyCode = 0;
    }
    return layersAndDispatch();
}

Event ShellTest::layersAndDispatch() {
    shellMenuHandleEvent();
    shellDialogHandleEvent();
    shellStatusLineHandleEvent();
    if (currentEvent.kind == evCommand) {
        dispatched.push_back(currentEvent.command);
        dispatchAction(static_cast<Command>(currentEvent.command));
    }
    // A command outlives its pass and comes round again. The kind is tested afresh because
    // dispatchAction can clear it.
    if (currentEvent.kind != evCommand) clearEvent(currentEvent, currentEvent.kind);
    return currentEvent;
}

void ShellTest::passes(std::initializer_list<Step> steps) {
    for (const Step& s : steps) pass(s);
}

void ShellTest::settle(int limit) {
    // The limit is needed because cmHelp, for one, stays pending without end.
    for (int i = 0; i < limit && currentEvent.kind == evCommand; ++i) pass();
}

} // namespace kalvar::test
