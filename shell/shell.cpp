/*
 * Builds the user interface once and then routes events to it. initShell opens the screen, builds
 * menu, status lines, dialogs and hints, connects the processing hooks and posts a first command.
 * After that the three handler steps work on the shared currentEvent: openDialogRef decides
 * whether the menu or the dialog sees it, and uiLevel selects the status line and the hint slot.
 * Menu and dialog write hint ids into hintSlots, and the status line step turns the current
 * level's id into text.
 */
#include "shell/shell.h"

#include "base/settings.h"
#include "platform/events.h"
#include "platform/graphics.h"
#include "presentation/panel_observer.h"
#include "processing/runs.h"
#include "shell/commands.h"
#include "shell/dialogs.h"
#include "signal/random.h"
#include "platform/timer.h"
#include "storage/signal_files.h"
#include "workbench/workbench.h"
#include "toolkit/menus.h"
#include "toolkit/panels.h"

namespace kalvar {

std::unique_ptr<Menu> mainMenu;
std::unique_ptr<StatusLine> desktopStatusLine;
std::unique_ptr<StatusLine> shortStatusLine;
TextList hintTexts;
std::array<std::uint16_t, 4> hintSlots{};
std::int16_t screenMaxX = 639;
std::int16_t screenMaxY = 479;

namespace {

// Pull-downs under the bar close one level when a command item is chosen; those under a
// pull-down item close both levels, so that the dialog opens on the bare menu bar.
constexpr std::uint8_t kUnderBar = 1;
constexpr std::uint8_t kUnderPullDown = 2;
constexpr std::uint8_t kFramed = 1;

void beginPullDown(std::uint8_t closeCount) { menuBeginLevel(kLayoutColumn, kFramed, closeCount); }

} // namespace

// The calls are indented as the menu tree they build.
// clang-format off
void buildMainMenu() {
    mainMenu = menuBegin(kUiMenu, 0, 0, kMenuStyleRemoveBar, cmMenu);
    menuBeginLevel(kLayoutRow, 0, 0);
    // Items with code 0 post no command of their own; each is followed directly by the pull-down
    // it opens, so keep the two calls together.
    menuAddItem("Signal", 1, 1, 0, kHintSignal);
    beginPullDown(kUnderBar);
        menuAddItem("Parameters", 1, 1, cmParametersDialog, kHintNone);
        menuAddItem("Simulation", 1, 1, 0, kHintNone);
        beginPullDown(kUnderPullDown);
            menuAddItem("full Answer", 6, 1, cmAnswerDialog, kHintNone);
            menuAddItem("Single kombination", 1, 1, cmSingleDialog, kHintNone);
            menuAddItem("Deviations", 1, 1, cmDeviationsDialog, kHintNone);
        menuEndLevel();
        menuAddItem("Record", 1, 1, cmRecordDialog, kHintNone);
        menuAddItem("File", 1, 1, 0, kHintNone);
        // Choosing Load closes two levels, File and then Signal, which leaves the bare bar.
        // Started with kUnderBar, it would leave the Signal pull-down open.
        beginPullDown(kUnderPullDown);
            menuAddItem("Load", 1, 1, cmLoadDialog, kHintNone);
            menuAddItem("Save", 1, 1, cmSaveDialog, kHintNone);
            menuAddItem("Rename", 1, 1, cmRenameDialog, kHintNone);
        menuEndLevel();
        menuAddItem("Display", 1, 1, cmDisplay, kHintNone);
    menuEndLevel();
    menuAddItem("Processing", 1, 1, 0, kHintProcessing);
    beginPullDown(kUnderBar);
        menuAddItem("Estimation algorithm", 1, 1, cmEstimateDialog, kHintNone);
        menuAddItem("Construction algorithm", 1, 1, cmConstructDialog, kHintNone);
        menuAddItem("Options", 1, 1, cmOptionsDialog, kHintNone);
        menuAddItem("Start", 1, 1, cmStart, kHintNone);
    menuEndLevel();
    menuAddItem("Options", 1, 1, cmSoundDialog, kHintOptions);
    menuAddItem("Quit", 1, 1, cmQuitDialog, kHintQuit);
    // The four pull-downs have their four menuEndLevel calls; the bar's own level has none and is
    // left to menuEnd.
    menuEnd();
}
// clang-format on

void buildStatusLines() {
    desktopStatusLine = statusLineBegin();
    statusLineAddItem("F1 Help", 2, 1, kKeyF1, cmHelp, kHintNone);
    statusLineAddItem("F2 Menu", 2, 1, kKeyF2, cmMenu, kHintNone);
    statusLineAddItem("Alt+X Quit", 5, 1, kKeyAltX, cmQuitDialog, kHintNone);
    // The add calls name no line: items go to the one begun last, so from here on they fill
    // shortStatusLine.
    shortStatusLine = statusLineBegin();
    statusLineAddItem("F1 Help", 2, 1, kKeyF1, cmHelp, kHintNone);
    statusLineInvalidate();
}

void buildHints() {
    textListCreate(hintTexts);
    for (const HintRow& row : kHintRows) textListAdd(hintTexts, row.id, row.text);
}

void applyCommandLine(const std::vector<std::string>& arguments) {
    // Only the first argument counts, and it must be exactly "d"; otherwise the flag keeps its
    // value.
    if (!arguments.empty() && arguments[0] == "d") mouseButtonsEnabled = false;
}

void initShell(const std::vector<std::string>& arguments) {
    applyCommandLine(arguments);
    openGraphics(12, 2, "EGAVGA");
    // The limits can be asked for only once the screen is open, and they are stored before the
    // dialogs are built. With 639 and 479 the dialogs' centre is (319 - 6, 239 - 30) = (313, 209).
    screenMaxX = static_cast<std::int16_t>(gfxMaxX());
    screenMaxY = static_cast<std::int16_t>(gfxMaxY());
    buildMainMenu();
    buildStatusLines();
    buildDialogs();
    buildHints();
    // Processing runs draw through the presentation layer and name their results through the
    // file layer.
    installPresentationObserver();
    connectFileNaming(workbench().receiver);
    // Passed by address, so a later change of soundOn takes effect without connecting again.
    connectSoundSwitch(&workbench().settings.soundOn);
    connectFailureBeep(beep);
    initMouse(static_cast<std::int16_t>(screenMaxX / 2), 440, 0, 7, static_cast<std::int16_t>(screenMaxX - 7),
              static_cast<std::int16_t>(screenMaxY - 7));
    resetKeyboard();
    workbench().synthesizer.random.seedFromClock();
    computeStripLayout(workbench().settings);
    // dispatchAction knows cmNothing and merely clears it, so the main loop starts on a
    // well-defined event.
    currentEvent.kind = evCommand;
    currentEvent.command = cmNothing;
    pushUiLevel(kUiDesktop);
    hintSlots[kUiDesktop] = kHintStartUp;
}

// Dereferences without a test, so both lines must have been built; shellStatusLineHandleEvent
// checks that before calling.
StatusLine& statusLineForLevel(UiLevel level) { return level == kUiDesktop ? *desktopStatusLine : *shortStatusLine; }

std::string hintTextForLevel(UiLevel level) {
    // A level beyond the four slots falls back to kHintNone, whose text is empty. After start-up
    // the desktop slot holds 4, which finds the start-up line. The list is searched by 8-bit id,
    // so ids in the slots must stay below 256.
    const std::uint16_t id = level < hintSlots.size() ? hintSlots[level] : kHintNone;
    return textListFind(hintTexts, static_cast<std::uint8_t>(id));
}

void shellMenuHandleEvent() {
    if (openDialogRef == nullptr && mainMenu) menuHandleEvent(*mainMenu, hintSlots[kUiMenu]);
}

void shellDialogHandleEvent() {
    if (openDialogRef == nullptr) return;
    // Takes the hint id when the level has no slot, so that nothing is written past the array; the
    // value is then dropped.
    std::uint16_t unused = 0;
    std::uint16_t& slot = uiLevel < hintSlots.size() ? hintSlots[uiLevel] : unused;
    dialogHandleEvent(openDialogRef, slot);
}

void shellWindowClosed() {
    if (openDialogRef != nullptr) {
        const DialogSpec* open = openDialogSpec();
        // Leaves before anything is touched, so the open confirmation and the pending event stay
        // as they are.
        if (open != nullptr && open->id == DialogId::Quit) return;
        // Has to come before cmQuitDialog is posted: openDialog ignores every code while a dialog
        // is open, and the request would be lost.
        dialogClose(openDialogRef);
    }
    if (mainMenu) menuCloseAll(*mainMenu);
    // Resets the whole event, so no field of the dropped one travels along with cmQuitDialog.
    currentEvent = Event{};
    currentEvent.kind = evCommand;
    currentEvent.command = cmQuitDialog;
}

void shellStatusLineHandleEvent() {
    if (!desktopStatusLine || !shortStatusLine) return;
    statusLineHandleEvent(statusLineForLevel(uiLevel), hintTextForLevel(uiLevel));
}

} // namespace kalvar
