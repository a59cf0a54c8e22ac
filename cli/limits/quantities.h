// The quantities a limits run finds, each a search over a grid of one setting's values: S/N,
// twist both ways, frequency deviation both ways, the shortest combination, and talk-off
// (internal to limits/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvar::cli::limits {

enum class Kind { Snr, TwistUp, TwistDown, DeviationUp, DeviationDown, Shortest, TalkOff };

struct Quantity {
    Kind kind;
    const char* name;  // on the command line
    const char* label; // in the outputs
    const char* unit;
    const char* easy;       // default range: where a receiver reads ...
    const char* hard;       // ... and where it should not
    const char* resolution; // default grid step
    std::uint32_t ordinal;  // mixed into the trials' seeds: the same trials whatever else runs
};

const std::vector<Quantity>& allQuantities();

// The settings a step of the quantity sets, at the value written as `text`.
std::vector<std::string> quantityAssignments(Kind kind, const std::string& text, double value);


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
