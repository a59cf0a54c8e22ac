// The receivers whose figures a sweep's or a limits run's tally holds, each at its place: the
// workbench's receivers in number order (processing/receivers.h), then the reference receivers
// (processing/reference/reference_receivers.h). Files and outputs name a receiver by its name,
// never by its place; the places follow from the two tables.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "processing/receivers.h"
#include "processing/reference/reference_receivers.h"

namespace kalvar::cli {

inline constexpr std::size_t kTallySlots = static_cast<std::size_t>(kAlgorithmCount) + kReferenceReceivers.size();

struct TallyReceiver {
    std::string_view name;
    int algorithm = 0;                       // 1..kAlgorithmCount for a workbench receiver, else 0
    const ReferenceRow* reference = nullptr; // a reference receiver's row
};

// The receiver at a place (0 .. kTallySlots - 1).
constexpr TallyReceiver tallyReceiver(std::size_t slot) {
    if (slot < static_cast<std::size_t>(kAlgorithmCount)) {
        const ReceiverRow& r = kReceivers[slot];
        return {r.name, r.id, nullptr};
    }
    const ReferenceRow& r = kReferenceReceivers[slot - static_cast<std::size_t>(kAlgorithmCount)];
    return {r.name, 0, &r};
}

// The place of a workbench receiver 1..kAlgorithmCount.
constexpr std::size_t algorithmSlot(int algorithm) { return static_cast<std::size_t>(algorithm - 1); }

// The place of the receiver of that name, if any.
constexpr std::optional<std::size_t> tallySlotNamed(std::string_view name) {
    for (std::size_t slot = 0; slot < kTallySlots; ++slot) {
        if (tallyReceiver(slot).name == name) return slot;
    }
    return std::nullopt;
}

// The names are all different, so a name leads to one place.
constexpr bool tallyNamesDiffer() {
    for (std::size_t a = 0; a < kTallySlots; ++a) {
        for (std::size_t b = 0; b < a; ++b) {
            if (tallyReceiver(a).name == tallyReceiver(b).name) return false;
        }
    }
    return true;
}
static_assert(tallyNamesDiffer(), "a reference receiver needs a name no receiver of the workbench has");

// spandsp's place, and that of the workbench's receiver of the line.
inline constexpr std::size_t kSpandspTally = *tallySlotNamed("spandsp");
inline constexpr std::size_t kLinearTally = *tallySlotNamed("5");

// How outputs label a receiver: "algorithm 1", ... for the workbench's (the line's "5" too),
// "spandsp".
inline std::string receiverLabel(std::size_t slot) {
    const TallyReceiver r = tallyReceiver(slot);
    const bool ours = r.reference == nullptr || r.reference->number != 0;
    return ours ? "algorithm " + std::string(r.name) : std::string(r.name);
}

// The name a receiver's figures go under: "1", "2", ... for the workbench's, "spandsp", "5".
inline std::string receiverName(std::size_t slot) { return std::string(tallyReceiver(slot).name); }

} // namespace kalvar::cli
