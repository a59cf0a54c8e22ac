/*
 * Builds the toolkit dialogs from their tables, opens one at a time filled from the settings, and
 * stores its controls back on acceptance. buildDialogs has to run before openDialog can find
 * anything to open. openDialogRef then marks the open dialog, and the read and accept steps find
 * its table again by comparing that pointer with the built dialogs. Values travel as a plain list,
 * matched to controls by order alone.
 */
#include "shell/dialogs.h"
#include "workbench/workbench.h"

#include <string>

#include "base/settings.h"
#include "platform/events.h"
#include "platform/timer.h"
#include "shell/commands.h"
#include "shell/shell.h"
#include "toolkit/panels.h"

namespace kalvar {

std::array<std::unique_ptr<Dialog>, kDialogCount> dialogs;
Dialog* openDialogRef = nullptr;
bool dialogsAccepted = false;

namespace {

// A dialog refuses a value with a low, short tone.
constexpr std::uint16_t kRefusalHz = 50;
constexpr std::uint16_t kRefusalMs = 100;

std::uint32_t refusalBeeps = 0;

// The add calls name no dialog or group, so each group is ended before the next begins and the
// buttons follow the last group.
void buildDialog(const DialogSpec& layout, std::unique_ptr<Dialog>& dialog) {
    const auto centreX = static_cast<std::int16_t>(screenMaxX / 2 - 6);
    const auto centreY = static_cast<std::int16_t>(screenMaxY / 2 - 30);
    dialogBegin(kUiDialog, dialog, centreX, centreY, std::string(layout.title));
    for (const GroupSpec& group : layout.groups) {
        dialogBeginGroup(group.x, group.y, kLayoutColumn, 0, std::string(group.title), group.kind);
        for (const LineSpec& line : group.lines) {
            if (group.kind == kGroupInput) {
                dialogAddInput(std::string(line.text), line.hotPos, std::string(line.value), 0, kHintNone,
                               line.nameValue);
            } else {
                dialogAddChoice(std::string(line.text), line.hotPos, 0, kHintNone);
            }
        }
        dialogEndGroup();
    }
    for (const ButtonSpec& button : layout.buttons) {
        dialogAddButton(button.x, button.y, std::string(button.caption), button.hotPos, 1, 0, button.command,
                        button.hint);
    }
    dialogSetFocusCount();
    dialogEnd();
}

// The values carry no control identity, so they must arrive in the order buildDialog added the
// groups and lines.
void putValues(const DialogValues& values) {
    for (const DialogValue& v : values) {
        if (v.choice) dialogPutChoice(v.bits);
        else dialogPutText(v.text);
    }
}

} // namespace

void buildDialogs() {
    for (const DialogSpec& layout : dialogSpecs()) {
        buildDialog(layout, dialogs[static_cast<std::size_t>(layout.id)]);
    }
}

void openDialog(Command code) {
    const DialogSpec* layout = dialogSpecForCommand(code);
    // While one dialog is open, a further opening command is ignored.
    if (layout == nullptr || openDialogRef != nullptr) return;
    Dialog* dialog = dialogs[static_cast<std::size_t>(layout->id)].get();
    if (dialog == nullptr) return;
    openDialogRef = dialog;
    dialogOpen(*dialog);
    putValues(fillDialogValues(layout->id));
}

const DialogSpec* openDialogSpec() {
    if (openDialogRef == nullptr) return nullptr;
    for (const DialogSpec& layout : dialogSpecs()) {
        if (dialogs[static_cast<std::size_t>(layout.id)].get() == openDialogRef) return &layout;
    }
    return nullptr;
}

DialogValues readOpenDialog() {
    const DialogSpec* layout = openDialogSpec();
    if (layout == nullptr) return {};
    // The empty list supplies the shape: its choice flags decide which getter is called for each
    // control in turn.
    DialogValues values = emptyDialogValues(layout->id);
    for (DialogValue& v : values) {
        if (v.choice) v.bits = dialogGetChoice();
        else dialogGetText(v.text);
    }
    return values;
}

void acceptDialog() {
    dialogsAccepted = true;
    const auto code = static_cast<Command>(currentEvent.command);
    if (const DialogSpec* layout = openDialogSpec()) {
        // Controls are read before the dialog closes. A refusal does not undo the other fields:
        // those that converted stay stored.
        if (!takeDialogValues(layout->id, readOpenDialog())) dialogsAccepted = false;
        dialogClose(openDialogRef);
    }
    // The event becomes the translated button command even after a refusal; only dialogsAccepted
    // tells the two outcomes apart.
    currentEvent.kind = evCommand;
    currentEvent.command = translateButton(code);
    if (dialogsAccepted) {
        updateDerivedValues(workbench().settings);
    } else {
        ++refusalBeeps;
        beep(kRefusalHz, kRefusalMs);
    }
}

std::uint32_t refusedValueBeeps() { return refusalBeeps; }

} // namespace kalvar
