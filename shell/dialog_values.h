// The dialogs and the settings record: what each dialog's controls show when it opens (the
// fill) and how they are stored back when it is accepted (the read, takeDialogValues or the
// dialog's takeX), independent of the screen. Both walk the dialog's table (dialog_tables.h)
// and follow each group's and line's binding to its field; three lines have code of their
// own (the answer's structure text, the "F1+;F2+" pair, the port address), and accepting a
// dialog then recomputes what its fields drive (" Parameters " also settles the sampling).
//
// A dialog's values are one entry per radio or check-box group (its bit mask) and one per
// input line (its text), in the order in which the dialog's groups and lines are built.
// A read stores every control it can; a number that does not convert (or lies outside what
// its field can take) is refused: its field keeps its value and the read returns false, so
// that the accept step beeps instead of updating the derived values.
//
// Some controls are stored and drive nothing else: "Begin   " of the answer and of the
// estimation (answerBegin, estimateBegin), "N value" and "Interpolation " of the construction,
// and "Test " of the recording. The answer starts at answerStartSample, the windows at
// windowOffset, and compilation rule 2 splits at constructSplit, whatever these show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"
#include "shell/dialog_tables.h"
#include "workbench/workbench.h"

namespace kalvar {

struct DialogValue {
    bool choice = false; // a group's bit mask, else an input line's text
    std::uint16_t bits = 0;
    std::string text;

    static DialogValue ofChoice(std::uint16_t bits) { return {true, bits, {}}; }
    static DialogValue ofText(std::string text) { return {false, 0, std::move(text)}; }
    bool operator==(const DialogValue&) const = default;
};
using DialogValues = std::vector<DialogValue>;

// The fill: the values the dialog's controls get on opening (none for " Quit ").
DialogValues fillDialogValues(DialogId id, const Settings& s = workbench().settings);

// The values a dialog's controls hold, shaped by its table: a mask per choice group, a text per
// input line. What the toolkit reads back has this shape.
DialogValues emptyDialogValues(DialogId id);

// The read of the dialog (" Quit " has nothing to read and returns true).
bool takeDialogValues(DialogId id, const DialogValues& values, Settings& s = workbench().settings);

// The first half of the read: every value into its bound field (refusing what does not
// convert), without what accepting the dialog recomputes from them.
bool storeDialogValues(DialogId id, const DialogValues& values, Settings& s);

// The read of each dialog by name.
bool takeAnswer(const DialogValues& values, Settings& s = workbench().settings);
bool takeSingle(const DialogValues& values, Settings& s = workbench().settings);
bool takeDeviations(const DialogValues& values, Settings& s = workbench().settings);
bool takeRecord(const DialogValues& values, Settings& s = workbench().settings);
bool takeParameters(const DialogValues& values, Settings& s = workbench().settings);
bool takeSave(const DialogValues& values, Settings& s = workbench().settings);
bool takeRename(const DialogValues& values, Settings& s = workbench().settings);
bool takeLoad(const DialogValues& values, Settings& s = workbench().settings);
bool takeEstimate(const DialogValues& values, Settings& s = workbench().settings);
bool takeConstruct(const DialogValues& values, Settings& s = workbench().settings);
bool takeOptions(const DialogValues& values, Settings& s = workbench().settings);
bool takeSound(const DialogValues& values, Settings& s = workbench().settings);

// deriveRecordValues with the mode activeParameter (after " Parameters " and " Record ").
void rederiveValues(Settings& s = workbench().settings);

// Whether an estimation window of this length gives every reference oscillator at least one
// whole period (F = round(f * interval) >= 1 for every tone and every combination's half-sum).
bool estimateIntervalUsable(float interval, const Settings& s = workbench().settings);

} // namespace kalvar
