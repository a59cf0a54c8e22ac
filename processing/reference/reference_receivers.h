// The reference receivers: receivers of other makers that the workbench's are measured against,
// one row each. They read the line itself (not the one-bit signal) and report combinations, so
// they take part in the sweep's and limits' trials, not in the workbench's runs.
#pragma once

#include <array>
#include <string_view>

#include "processing/reference/spandsp_receiver.h"

namespace kalvar {

struct ReferenceRow {
    std::string_view name; // how tallies, shards, JSON, CSV and --receiver name it
    std::string_view what; // a few words
    bool (*builtIn)();     // whether this build has it
};

inline constexpr std::array kReferenceReceivers{
    ReferenceRow{"spandsp", "spandsp's Bell MF receiver over the line at 8 kHz", &spandspBuiltIn},
};

} // namespace kalvar
