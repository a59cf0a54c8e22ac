// The receivers a limits run searches: the estimation algorithms, each switched on alone, and
// spandsp's Bell MF receiver when the build has it (internal to limits/).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/common/tally_receivers.h"

namespace kalvar::cli::limits {

// A receiver of the trials: one of the estimation algorithms, switched on alone, or spandsp's
// Bell MF receiver (when the build has it), which reads the line itself.
struct LimitReceiver {
    int algorithm = 1;    // 1..kAlgorithmCount; 0 for a reference receiver
    std::string name;     // on the command line and in the shards
    std::string label;    // in the outputs
    std::size_t slot = 0; // its place in the trials' tally (cli/common/tally_receivers.h)
    bool reference() const { return tallyReceiver(slot).reference != nullptr; }
    bool spandsp() const { return slot == kSpandspTally; }
};

// Every receiver the trials tally, in the order of their tallies.
std::vector<LimitReceiver> allReceivers();

// The switches that leave only this receiver's algorithm on (none for spandsp, whose trials run
// no algorithm).
std::vector<std::string> receiverSwitches(const LimitReceiver& r);

} // namespace kalvar::cli::limits
