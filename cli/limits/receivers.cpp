#include "cli/limits/receivers.h"

#include "base/settings.h"
#include "cli/limits/limits_command.h"
#include "processing/reference/spandsp_receiver.h"
#include "cli/sweep/sweep_trial.h"

namespace kalvar::cli::limits {

std::vector<LimitReceiver> allReceivers() {
    std::vector<LimitReceiver> list;
    for (int a = 1; a <= kAlgorithmCount; ++a)
        list.push_back({a, std::to_string(a), "algorithm " + std::to_string(a), static_cast<std::size_t>(a - 1)});
    if (spandspBuiltIn()) list.push_back({0, "spandsp", "spandsp", kSpandspTally});
    return list;
}

std::vector<std::string> receiverSwitches(const LimitReceiver& r) {
    if (r.spandsp()) return {};
    std::vector<std::string> a = {"algorithm" + std::to_string(r.algorithm) + "On=1"};
    for (int other = 1; other <= kAlgorithmCount; ++other) {
        if (other != r.algorithm) a.push_back("algorithm" + std::to_string(other) + "On=0");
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
