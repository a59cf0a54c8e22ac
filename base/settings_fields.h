// Settings fields by name, for the command line's "--set FIELD=VALUE": every parameter of the
// settings record that a dialog or the program's defaults hold, with the range its type (and,
// for a few, its meaning) allows. Derived values are not set directly: the derivations that
// accepting a dialog runs recompute them from their sources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"

namespace kalvar {

// Applies one "FIELD=VALUE". Integers are decimal (or 0x hexadecimal) and must fit the field's
// width and range; float and double fields take decimals; booleans 0 or 1; radio masks one of
// their item bits, check-box masks any combination of their items; text fields take the rest
// of the argument as it stands (answerStructureText through the answer's Structure rule).
// Returns an empty text on success, else a one-line reason; a refused value changes nothing.
std::string applySetting(std::string_view assignment, Settings& s);

// A switch that the dialogs derive from its group's bit (devNoiseOn from bit 5 of deviationMask,
// algorithm1On and algorithm2On from estimateBasis, deviationRandom from deviationKind), set
// through that group: "NAME=1" sets the bit, "NAME=0" clears it. Nothing when `assignment` names
// no such switch; else the refusal (a value other than 0 or 1) or an empty text.
std::optional<std::string> applySwitchThroughItsGroup(std::string_view assignment, Settings& s);

// What accepting the dialogs recomputes: the derived switches from their masks, then
// deriveRecordValues(activeParameter) and updateDerivedValues.
void deriveAfterSettings(Settings& s);

// The whole "--set" step of a command: from the defaults, every assignment in order, then
// deriveAfterSettings. Returns the first refusal (and leaves the record as it then stands), or
// an empty text.
std::string settingsFromAssignments(const std::vector<std::string>& assignments, Settings& s);

// Every settable field name, in table order (for the help text).
std::vector<std::string> settableFieldNames();

// A field as "kalvar-cli fields" lists it, in table order: every field of the table, the
// derived values and the program state as well (their range says so).
struct FieldDescription {
    std::string name;
    std::string type;         // uint8, int16, uint16, int32, float32, float64, bool, text
    std::string range;        // what --set takes, e.g. "1..65535", "one of 1, 2, 4", "derived from ..."
    std::string unit;         // the unit, or the items of a group with their values
    std::string defaultValue; // as --set would write it
    std::string what;         // what it does, in a few words
    bool settable = false;    // --set takes it
};
std::vector<FieldDescription> describeFields();

} // namespace kalvar

namespace kalvar {

// Every settable field whose value in `s` differs from the defaults, as "FIELD=VALUE" in table
// order (numbers in their shortest form that reads back to the same value), so that applying
// them to the defaults gives these parameters again.
std::vector<std::string> settingsOtherThanDefaults(const Settings& s);

} // namespace kalvar

namespace kalvar {

// A field whose value does nothing while a switch is off (devSnrDb while devNoiseOn is off), the
// switch, and what it switches, in a few words ("noise").
struct FieldSwitch {
    std::string field;
    std::string switchName;
    std::string what;
};
// Every field that has such a switch, in table order.
std::vector<FieldSwitch> switchedFields();
// The switch of one field; nothing for a field without one (or no field).
std::optional<FieldSwitch> switchOfField(std::string_view field);
// Whether the switch (a bool field) of that name is on in `s`; false for a name that is none.
bool switchIsOn(std::string_view switchName, const Settings& s);
// Whether deviationRandom=1 draws the field's size at random (within its value either way)
// instead of taking it as given.
bool drawnAtRandom(std::string_view field);
// The label of a plot's axis over the field: its quantity and unit, e.g. "S/N (dB)" for
// devSnrDb; the field's name for a field without one.
std::string fieldAxisLabel(std::string_view field);

// A quantity whose limit the command line finds (kalvar-cli limits --quantity): one value given
// to one or more fields, searched from where a receiver reads towards where it should not.
// Setting it switches on what its fields need (see switchOfField) and, for a field otherwise
// drawn at random, sets deviationRandom=0.
struct FieldQuantity {
    const char* name;                // on the command line
    const char* label;               // in the outputs
    const char* unit;                // of the quantity's values
    std::vector<const char*> fields; // each set to the value
    double divisor;                  // a field's value is the quantity's over this (1: as written)
    const char* easy;                // default range: where a receiver reads ...
    const char* hard;                // ... and where it should not
    const char* resolution;          // default grid step
    std::uint32_t ordinal;           // mixed into the trials' seeds: fixed for good, never reused
};
// The quantities, in their order.
const std::vector<FieldQuantity>& fieldQuantities();

} // namespace kalvar
