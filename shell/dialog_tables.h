// The thirteen dialogs of the workbench as data: title, opening command, groups with their
// lines, and buttons, each at its position relative to the dialog's top-left corner. The
// builder (dialogs.cpp) turns them into toolkit dialogs; the bindings (dialog_values.h) fill
// and read them in the same order of groups and lines.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/commands.h"
#include "toolkit/controls.h"

namespace kalvar {

// In build order.
enum class DialogId : std::uint8_t {
    Quit,
    Answer,
    Single,
    Deviations,
    Record,
    Parameters,
    Save,
    Rename,
    Load,
    Estimate,
    Construct,
    ProcessOptions,
    SoundOptions,
};
inline constexpr std::size_t kDialogCount = 13;

// A choice line (radio, check box, text) or, when `value` is set, an input line whose label is
// `text` and whose template value fixes the field width. hotPos is 1-based within the text
// (the label of an input line); 0 means no hot key.
struct LineSpec {
    std::string_view text;
    std::uint8_t hotPos = 1;
    std::string_view value = {};
    bool nameValue = false; // input lines: a file name, letters allowed
};

struct GroupSpec {
    std::int16_t x, y;
    GroupKind kind;             // kGroupRadio, kGroupCheck, kGroupInput, kGroupText
    std::string_view title;     // empty: no title
    std::span<const LineSpec> lines;
};

struct ButtonSpec {
    std::int16_t x, y;
    std::string_view caption;
    std::uint8_t hotPos;        // 0: no hot key (" Ok ", "Cancel")
    Command command;
    std::uint16_t hint;
};

struct DialogSpec {
    DialogId id;
    Command openCommand;
    std::string_view title;
    std::span<const GroupSpec> groups;
    std::span<const ButtonSpec> buttons;
};

// Every dialog, in build order (indexed by DialogId).
std::span<const DialogSpec, kDialogCount> dialogSpecs();
const DialogSpec& dialogSpec(DialogId id);
// The dialog a dialog-opening command opens; null for a code without one.
const DialogSpec* dialogSpecForCommand(Command code);

// Whether a group carries one choice value (radio, check box) in the fill and read order.
bool groupHasChoiceValue(const GroupSpec& group);
// Whether a group carries one text value per line (input lines).
bool groupHasTextValues(const GroupSpec& group);

} // namespace kalvar
