// The quantities a limits run finds, each a search over a grid of one setting's values: S/N,
// twist both ways, frequency deviation both ways, the shortest combination, and talk-off
// (internal to limits/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/settings_fields.h"

namespace kalvar::cli::limits {

// A quantity of the run: one of the field table's (base/settings_fields.h), or the talk-off rate,
// which no field holds.
struct Quantity {
    const FieldQuantity* field; // null for talk-off
    const char* name;           // on the command line
    const char* label;          // in the outputs
    const char* unit;
    const char* easy;       // default range: where a receiver reads ...
    const char* hard;       // ... and where it should not
    const char* resolution; // default grid step
    std::uint32_t ordinal;  // mixed into the trials' seeds: the same trials whatever else runs
    bool talkOff() const { return field == nullptr; }
};

// The field table's quantities in their order, then talk-off.
const std::vector<Quantity>& allQuantities();

// The settings a step of a field's quantity sets, at the value written as `text`: the switches
// its fields need, deviationRandom=0 for a field otherwise drawn at random, then the fields.
std::vector<std::string> quantityAssignments(const Quantity& q, const std::string& text, double value);

// A quantity's grid: index 0 at the easy end, steps of the resolution towards the hard end, the
// last index at the hard end itself.
struct QuantityPlan {
    const Quantity* quantity = nullptr;
    std::string resolutionText, easyText, hardText;
    double resolution = 1, easy = 0, hard = 1;
    int decimals = 0;
    std::int64_t last = 1;

    // The value at grid index `i`, written with `decimals` decimals, and as a number.
    std::string textAt(std::int64_t i) const;
    double valueAt(std::int64_t i) const;
};

// The quantity named `name`, or null.
const Quantity* quantityNamed(const std::string& name);
// The names, comma-separated; `bisectedOnly` leaves talk-off out.
std::string quantityNames(bool bisectedOnly);

// A number in at most ten significant digits ("%.10g").
std::string shortNumber(double v);
// Decimals written after the point; 6 for exponent notation.
int decimalsOf(const std::string& text);

} // namespace kalvar::cli::limits
