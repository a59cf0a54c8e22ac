// A limits run's plan from its options: the receivers and quantities chosen, every quantity's
// grid, the searches (every receiver's quantities), the talk-off material (internal to limits/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/limits/limits_command.h"
#include "cli/limits/quantities.h"
#include "cli/limits/receivers.h"
#include "cli/sweep/talk_off_sweep.h"

namespace kalvar::cli::limits {

// The trials of a round: a step that has lost more than its criterion allows stops at the end of
// the round.
inline constexpr std::uint32_t kRoundTrials = 50;

struct Search {
    std::size_t receiver = 0; // in LimitsConfig::receivers
    std::size_t quantity = 0; // in LimitsConfig::quantities
};

struct LimitsConfig {
    LimitsOptions options; // as given, for the shard files
    std::vector<LimitReceiver> receivers;
    std::vector<QuantityPlan> quantities;
    std::vector<Search> searches; // every receiver's quantities, receiver by receiver
    std::uint32_t trials = 0, seed = 0;
    double criterion = 0.99;
    std::vector<TalkOffRow> talkOffRows;
    std::uint32_t minutesPerRow = 0;
};

// Checks the options and builds the run's plan; an empty text or a usage refusal.
std::string resolveConfig(const LimitsOptions& o, LimitsConfig& c);

inline const LimitReceiver& receiverOf(const LimitsConfig& c, const Search& s) { return c.receivers[s.receiver]; }
inline const QuantityPlan& quantityOf(const LimitsConfig& c, const Search& s) { return c.quantities[s.quantity]; }

} // namespace kalvar::cli::limits
