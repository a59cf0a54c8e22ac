/*
 * Lists the receivers a run can search, taken from the tally slots, and gives the switches that
 * isolate one of them. The names offered on the command line come from the same list.
 */
#include "cli/limits/receivers.h"

#include "base/settings.h"
#include "cli/limits/limits_command.h"
#include "processing/reference/spandsp_receiver.h"
#include "cli/sweep/sweep_trial.h"

namespace kalvar::cli::limits {

std::vector<LimitReceiver> allReceivers() {
    std::vector<LimitReceiver> list;
    for (std::size_t slot = 0; slot < kTallySlots; ++slot) {
        const TallyReceiver r = tallyReceiver(slot);
        // A reference receiver that is not built in is left out, but the others keep their own
        // slot numbers, so counts are still found at the right place.
        if (r.reference && !r.reference->builtIn()) continue;
        const std::string name(r.name);
        list.push_back({r.algorithm, name, receiverLabel(slot), slot});
    }
    return list;
}

std::vector<std::string> receiverSwitches(const LimitReceiver& r) {
    if (r.reference()) return {};
    std::vector<std::string> a = {std::string(receiverRow(r.algorithm).switchName) + "=1"};
    // The others are switched off explicitly, since one may be on by default.
    for (const ReceiverRow& other : kReceivers) {
        if (other.id != r.algorithm) a.push_back(std::string(other.switchName) + "=0");
    }
    return a;
}

} // namespace kalvar::cli::limits

namespace kalvar::cli {

std::vector<std::string> limitReceiverNames() {
    std::vector<std::string> names;
    for (const limits::LimitReceiver& r : limits::allReceivers()) names.push_back(r.name);
    return names;
}

} // namespace kalvar::cli
