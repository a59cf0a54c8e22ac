// The receivers of the line, one row each: they read the line itself at 8 kHz (not the one-bit
// signal), so they take part in the sweep's and limits' trials, not in the workbench's runs.
// spandsp's, of another maker, is the reference the others are measured against; "5" is the
// workbench's own receiver of the line (processing/linear_receiver.h), the fifth receiver. Their
// places in the tallies follow the workbench's receivers 1..4 in this table's order, so rows
// added here keep the places (and the plots' colours) of those before them.
#pragma once

#include <array>
#include <string_view>

#include "processing/reference/spandsp_receiver.h"

namespace kalvar {

struct ReferenceRow {
    std::string_view name; // how tallies, shards, JSON, CSV and --receiver name it
    std::string_view what; // a few words
    bool (*builtIn)();     // whether this build has it
    int number;            // the workbench's number of a receiver of its own (5), 0 for another maker's
};

constexpr bool alwaysBuiltIn() { return true; }

inline constexpr std::array kReferenceReceivers{
    ReferenceRow{"spandsp", "spandsp's Bell MF receiver over the line at 8 kHz", &spandspBuiltIn, 0},
    ReferenceRow{"5", "the workbench's receiver of the line, over the line at 8 kHz", &alwaysBuiltIn, 5},
};

} // namespace kalvar
