// The thirteen dialogs on the screen: built once at start-up from their tables, opened by
// their commands and filled from the settings, read back and closed when accepted.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "shell/commands.h"
#include "shell/dialog_tables.h"
#include "shell/dialog_values.h"
#include "toolkit/dialogs.h"

namespace kalvar {

// One dialog per table row, indexed by DialogId.
extern std::array<std::unique_ptr<Dialog>, kDialogCount> dialogs;
// The open dialog; null while none is open.
extern Dialog* openDialogRef;
// Cleared by a read routine that refused a number: the accept step then beeps instead of
// updating the derived values.
extern bool dialogsAccepted;

// Builds every dialog in table order, centred on (largest x div 2 - 6, largest y div 2 - 30).
void buildDialogs();

// For a dialog-opening command: opens its dialog (which posts cmNothing and enters UI level
// 3) and fills it from the settings. Codes without a dialog, and any code while a dialog is
// already open, do nothing.
void openDialog(Command code);

// For cmOK and the button codes: reads the open dialog back into the settings, closes it, and
// posts the translation of the code; then updates the derived values, or beeps (50 Hz,
// 100 ms) when a value was refused.
void acceptDialog();

// The dialog on screen, or null.
const DialogSpec* openDialogSpec();

// The values the toolkit holds in the controls of the open dialog, in fill and read order.
DialogValues readOpenDialog();

// How many refused-value beeps the accept step has asked for (whether or not sound is on).
std::uint32_t refusedValueBeeps();

} // namespace kalvar
