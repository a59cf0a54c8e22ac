/*
 * Turns the options of a limits run into a plan that the searches can follow. resolveConfig checks
 * the options one after another and returns at the first that does not hold, with a text naming
 * the option. Receivers and quantities are picked by flags beside the full lists, grids are laid
 * out from easy to hard values, and the two choices are then crossed into searches that refer to
 * both by index. Last come the checks that depend on the crossing: enough trials for the
 * criterion, and minutes for the talk-off rows.
 */
#include "cli/limits/config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "cli/common/messages.h"
#include "cli/common/text_formats.h"
#include "cli/sweep/sweep_report.h"
#include "cli/sweep/talk_off_sweep.h"

namespace kalvar::cli::limits {

namespace {

// Compared with the step count while that is still a double, so that a huge quotient is refused
// before the cast to an integer.
constexpr std::int64_t kMaxGridSteps = 1'000'000;

// Cuts at every comma and keeps empty items: "a,,b" gives "a", "" and "b", and an empty text gives
// one empty item, so a stray comma reaches the name lookup instead of being dropped.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        items.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return items;
}

// The smallest number of trials whose all-read lower bound reaches the criterion.
std::uint64_t trialsNeeded(double criterion) {
    // With all n read the Wilson lower bound is n / (n + z*z), which reaches the criterion at n =
    // criterion * z*z / (1 - criterion). For 0.99 and z near 1.96 that is 380.3, so n starts at
    // 380. The two loops then settle rounding against failuresAllowed itself, here going up once
    // to 381.
    auto n = static_cast<std::uint64_t>(std::max(1.0, std::floor(criterion * kWilsonZ * kWilsonZ / (1.0 - criterion))));
    while (n > 1 && failuresAllowed(n - 1, criterion) >= 0) --n;
    while (failuresAllowed(n, criterion) < 0) ++n;
    return n;
}

} // namespace

// Resets c before anything else, so nothing of an earlier plan survives. After a refusal c may be
// partly filled and must not be run.
std::string resolveConfig(const LimitsOptions& o, LimitsConfig& c) {
    c = LimitsConfig{};
    c.options = o;
    if (std::string refusal = trialsRefusal(o.trials); !refusal.empty()) return refusal;
    if (std::string refusal = seedRefusal(o.seed); !refusal.empty()) return refusal;
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too. The
    // option is in percent; c.criterion holds the fraction, 99 becoming 0.99.
    if (!(o.criterion > 0.0 && o.criterion < 100.0))
        return "--criterion " + shortNumber(o.criterion) + ": expected a share of packets read above 0 and below 100 %";
    c.trials = static_cast<std::uint32_t>(o.trials);
    c.seed = static_cast<std::uint32_t>(o.seed);
    c.criterion = o.criterion / 100.0;

    const std::vector<LimitReceiver> receivers = allReceivers();
    // One flag per known receiver: a name given twice counts once, and the plan follows the order
    // of allReceivers(), not that of the option. The quantities below are chosen the same way.
    std::vector<bool> receiverChosen(receivers.size(), o.receivers == "all");
    if (o.receivers != "all") {
        for (const std::string& name : splitList(o.receivers)) {
            const auto it = std::find_if(receivers.begin(), receivers.end(),
                                         [&name](const LimitReceiver& r) { return r.name == name; });
            // Tested before the lookup's result is used, or "all" inside a list would be reported
            // as an unknown receiver.
            if (name == "all") return "--receiver: all stands alone, not in a list";
            if (it == receivers.end()) {
                std::string known;
                for (const LimitReceiver& r : receivers) known += ", " + r.name;
                return "--receiver: unknown receiver \"" + name + "\" (receivers: all" + known + ")";
            }
            receiverChosen[static_cast<std::size_t>(it - receivers.begin())] = true;
        }
    }
    for (std::size_t r = 0; r < receivers.size(); ++r) {
        if (receiverChosen[r]) c.receivers.push_back(receivers[r]);
    }

    const std::vector<Quantity>& quantities = allQuantities();
    std::vector<bool> quantityChosen(quantities.size(), o.quantities == "all");
    if (o.quantities != "all") {
        for (const std::string& name : splitList(o.quantities)) {
            const Quantity* q = quantityNamed(name);
            if (name == "all") return "--quantity: all stands alone, not in a list";
            if (q == nullptr)
                return "--quantity: unknown quantity \"" + name + "\" (quantities: all, " + quantityNames(false) + ")";
            quantityChosen[static_cast<std::size_t>(q - quantities.data())] = true;
        }
    }
    // The grids: the defaults, then --resolution and --range (the last one given wins).
    std::vector<QuantityPlan> plans;
    // One plan per known quantity, chosen or not, so that plans and quantities share their
    // indices. The pointer arithmetic in bisected and the loop that fills c.quantities both rely
    // on this.
    for (const Quantity& q : quantities) {
        QuantityPlan p;
        p.quantity = &q;
        p.resolutionText = q.resolution;
        p.easyText = q.easy;
        p.hardText = q.hard;
        plans.push_back(p);
    }
    // Splits QUANTITY=VALUE at the first equals sign and finds the plan to change. It gives null
    // for a missing sign, an unknown name or a talk-off quantity, which has no grid; rest then
    // stays empty, so callers may search it before they test the pointer.
    const auto bisected = [&](const std::string& text, std::string& rest) -> QuantityPlan* {
        const std::size_t eq = text.find('=');
        const std::string name = text.substr(0, eq);
        const Quantity* q = quantityNamed(name);
        if (eq == std::string::npos || q == nullptr || q->talkOff()) return nullptr;
        rest = text.substr(eq + 1);
        return &plans[static_cast<std::size_t>(q - quantities.data())];
    };
    for (const std::string& r : o.resolutions) {
        std::string step;
        QuantityPlan* p = bisected(r, step);
        if (p == nullptr) return "--resolution " + r + ": expected QUANTITY=STEP, a quantity of " + quantityNames(true);
        double v = 0;
        if (!parseNumber(step, v) || !(v > 0)) return "--resolution " + r + ": the step must be a number above 0";
        // The text is kept rather than v, because the decimals of the grid are later taken from
        // how the numbers were written.
        p->resolutionText = step;
    }
    for (const std::string& r : o.ranges) {
        std::string range;
        QuantityPlan* p = bisected(r, range);
        const std::size_t colon = range.find(':');
        if (p == nullptr || colon == std::string::npos)
            return "--range " + r + ": expected QUANTITY=EASY:HARD, a quantity of " + quantityNames(true);
        double easy = 0, hard = 0;
        if (!parseNumber(range.substr(0, colon), easy) || !parseNumber(range.substr(colon + 1), hard))
            return "--range " + r + ": EASY and HARD must be numbers";
        // EASY may be above or below HARD, since the step count uses the absolute distance, but
        // equal ends would leave no grid to search.
        if (easy == hard) return "--range " + r + ": EASY and HARD must differ";
        p->easyText = range.substr(0, colon);
        p->hardText = range.substr(colon + 1);
    }
    for (std::size_t q = 0; q < quantities.size(); ++q) {
        if (!quantityChosen[q]) continue;
        QuantityPlan& p = plans[q];
        if (!quantities[q].talkOff()) {
            parseNumber(p.resolutionText, p.resolution);
            parseNumber(p.easyText, p.easy);
            parseNumber(p.hardText, p.hard);
            p.decimals = std::max({decimalsOf(p.resolutionText), decimalsOf(p.easyText), decimalsOf(p.hardText)});
            // A distance that is no whole number of steps rounds up: 0 to 10 in steps of 3 gives
            // 4. The 1e-9 absorbs division noise, so a quotient of 30.000000000000004 gives 30
            // steps and not 31. The max below keeps last at 1 or more, as Bisection requires.
            const double steps = std::ceil(std::fabs(p.hard - p.easy) / p.resolution - 1e-9);
            if (steps > static_cast<double>(kMaxGridSteps))
                return std::string(quantities[q].name) + ": from " + p.easyText + " to " + p.hardText +
                       " in steps of " + p.resolutionText + " are more than " + std::to_string(kMaxGridSteps) +
                       " steps";
            p.last = std::max<std::int64_t>(1, static_cast<std::int64_t>(steps));
        }
        c.quantities.push_back(p);
    }
    if (c.receivers.empty()) return "--receiver: no receiver chosen";
    if (o.lineRate) {
        if (std::string refusal = lineRateRefusal(*o.lineRate); !refusal.empty()) return refusal;
        if (std::none_of(c.receivers.begin(), c.receivers.end(),
                         [](const LimitReceiver& r) { return r.slot == kLinearTally; }))
            return "--line-rate is the rate receiver 5 reads the line at; --receiver names no 5";
    }
    if (c.quantities.empty()) return "--quantity: no quantity chosen";
    for (std::size_t r = 0; r < c.receivers.size(); ++r) {
        for (std::size_t q = 0; q < c.quantities.size(); ++q) {
            // The talk-off material goes through the stream receiver, which runs the algorithms,
            // and through receiver 5; spandsp's receiver is not run on it.
            if (c.receivers[r].spandsp() && c.quantities[q].quantity->talkOff()) continue;
            // Positions in c.receivers and c.quantities, not in the full lists. The order made
            // here is also what a shard's share is counted by, so changing it changes which
            // searches each shard runs.
            c.searches.push_back({r, q});
        }
    }
    // Reached when every chosen receiver is spandsp's and every chosen quantity is talk-off. The
    // receivers were found non-empty above, so front() is valid.
    if (c.searches.empty())
        return "--receiver " + c.receivers.front().name + " has no talk-off figure here: choose another --quantity";

    const bool bisects = std::any_of(c.quantities.begin(), c.quantities.end(),
                                     [](const QuantityPlan& p) { return !p.quantity->talkOff(); });
    // A negative allowance means that no step could pass even with every packet read, so the run
    // is refused before any trial. A run of talk-off quantities alone has no steps and skips this.
    if (bisects && failuresAllowed(c.trials, c.criterion) < 0) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "--trials %u: even %u of %u read give a lower bound of %.2f %%, below the criterion of %s %%; "
                      "a step needs at least %llu trials",
                      c.trials, c.trials, c.trials, 100.0 * wilsonInterval(c.trials, c.trials).low,
                      shortNumber(o.criterion).c_str(), static_cast<unsigned long long>(trialsNeeded(c.criterion)));
        return text;
    }
    const bool talkOff = std::any_of(c.quantities.begin(), c.quantities.end(),
                                     [](const QuantityPlan& p) { return p.quantity->talkOff(); });
    if (talkOff) {
        if (!(o.hours > 0.0) || o.hours > 10000.0)
            return "--hours " + shortNumber(o.hours) + ": expected more than 0 and at most 10000";
        std::string refusal = talkOffRows(o.talkOff, c.talkOffRows);
        if (!refusal.empty()) return refusal;
        // The hours are shared evenly among the rows and rounded up to whole minutes: 1 hour over
        // 7 rows is 8.57, so 9 minutes each and 63 in all. The total may thus exceed what was
        // asked for.
        c.minutesPerRow = static_cast<std::uint32_t>(
            std::max(1.0, std::ceil(o.hours * 60.0 / static_cast<double>(c.talkOffRows.size()) - 1e-9)));
    }
    return {};
}

} // namespace kalvar::cli::limits
