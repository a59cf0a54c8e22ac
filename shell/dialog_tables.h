// The thirteen dialogs of the workbench as data: title, opening command, groups with their
// lines, and buttons, each at its position relative to the dialog's top-left corner, and for
// every radio or check-box group and every input line the settings field it shows and how.
// The builder (dialogs.cpp) turns them into toolkit dialogs; the fill and read routines
// (dialog_values.h) walk the same groups and lines and follow their bindings.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/settings.h"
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

// How a bound control shows its field and what it takes back.
enum class ValueFormat : std::uint8_t {
    none,    // not bound (the text of " Quit ")
    choice,  // a radio or check-box group: the field is the group's bit mask
    text,    // a name, shown and stored as it stands
    decimal, // a decimal number, shown in `width` and `decimals`
    integer, // an integer in low..high
    // The odd lines, each with code of its own in the fill and read routines:
    portAddress,     // four hexadecimal digits of a 16-bit address, its bit pattern kept
    answerStructure, // the answer's combination list, through its Structure rule
    frequencyPair,   // "F1+;F2+": the bound devFreq1 and devFreq2 in one line, split at ';'
};

// What a decimal line accepts beyond its syntax; anything else is refused and keeps its field.
enum class NumberRule : std::uint8_t {
    any,
    positive,          // above 0
    singleInterval,    // within singleIntervalLow .. singleIntervalHigh
    wholePeriodWindow, // an estimation window holding a whole period of every reference
};

using SettingsMember = std::variant<std::uint8_t Settings::*, std::int16_t Settings::*, std::uint16_t Settings::*,
                                    float Settings::*, double Settings::*, std::string Settings::*>;

// A control's settings field (named as "--set" knows it) and its format.
struct FieldBinding {
    std::string_view field; // empty: not bound
    SettingsMember member{};
    ValueFormat format = ValueFormat::none;
    std::uint8_t width = 0, decimals = 0; // decimal
    NumberRule rule = NumberRule::any;    // decimal
    std::int64_t low = 0, high = 0;       // integer: inclusive bounds
    std::uint16_t shownBits = 0xFFFF;     // choice: the bits of the field the group shows
};

// A choice line (radio, check box, text) or, when `value` is set, an input line whose label is
// `text` and whose template value fixes the field width. hotPos is 1-based within the text
// (the label of an input line); 0 means no hot key.
struct LineSpec {
    std::string_view text;
    std::uint8_t hotPos = 1;
    std::string_view value = {};
    FieldBinding binding = {}; // input lines: the field the line shows
    bool nameValue = false;    // input lines: a file name, letters allowed
    // Choice lines: the code (a radio group) or the bit (a check box) the line stands for in
    // its group's field, which is the bit of its position; 0 where the codes have no names.
    std::int16_t code = 0;
};

struct GroupSpec {
    std::int16_t x, y;
    GroupKind kind;         // kGroupRadio, kGroupCheck, kGroupInput, kGroupText
    std::string_view title; // empty: no title
    std::span<const LineSpec> lines;
    FieldBinding binding = {}; // radio and check-box groups: the field of their mask
};

struct ButtonSpec {
    std::int16_t x, y;
    std::string_view caption;
    std::uint8_t hotPos; // 0: no hot key (" Ok ", "Cancel")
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
