#include "cli/limits/limits_command.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include "cli/common/output.h"
#include "cli/common/text_formats.h"
#include "cli/common/messages.h"
#include "base/settings_fields.h"
#include "base/text_utils.h"
#include "cli/commands/commands.h"
#include "cli/sweep/sweep_command.h"
#include "cli/sweep/sweep_plan.h"
#include "cli/sweep/sweep_pool.h"
#include "cli/sweep/sweep_report.h"
#include "cli/sweep/sweep_shard.h"
#include "cli/line_audio.h"
#include "cli/sweep/sweep_trial.h"
#include "cli/sweep/talk_off_sweep.h"
#include "processing/stream_receiver.h"
#include "storage/file_access.h"
#include "workbench/workbench.h"
#include "kalvar_version.h"

namespace kalvar::cli {

namespace {

constexpr long long kMaxTrials = 10'000'000;
constexpr long long kMaxJobs = 1024;
constexpr std::int64_t kMaxGridSteps = 1'000'000;
constexpr std::uint32_t kRoundTrials = 50;

// The talk-off counts are kept per algorithm, at the places the trials' tallies keep them.
static_assert(std::tuple_size_v<decltype(TalkOffTally{}.answers)> == static_cast<std::size_t>(kAlgorithmCount),
              "the talk-off tally covers every algorithm");

// --- Receivers -----------------------------------------------------------------------------

// A receiver of the trials: one of the estimation algorithms, switched on alone, or spandsp's
// Bell MF receiver (when the build has it), which reads the line itself.
struct LimitReceiver {
    int algorithm = 1; // 1..kAlgorithmCount; 0 for spandsp
    std::string name;  // on the command line
    std::string label; // in the outputs
    std::size_t slot = 0; // its place in the trials' tally
    bool spandsp() const { return algorithm == 0; }
};

// Every receiver the trials tally, in the order of their tallies.
std::vector<LimitReceiver> allReceivers() {
    std::vector<LimitReceiver> list;
    for (int a = 1; a <= kAlgorithmCount; ++a)
        list.push_back({a, std::to_string(a), "algorithm " + std::to_string(a), static_cast<std::size_t>(a - 1)});
    if (spandspBuiltIn()) list.push_back({0, "spandsp", "spandsp", kSpandspTally});
    return list;
}

// The switches that leave only this receiver's algorithm on (none for spandsp, whose trials run
// no algorithm).
std::vector<std::string> receiverSwitches(const LimitReceiver& r) {
    if (r.spandsp()) return {};
    std::vector<std::string> a = {"algorithm" + std::to_string(r.algorithm) + "On=1"};
    for (int other = 1; other <= kAlgorithmCount; ++other) {
        if (other != r.algorithm) a.push_back("algorithm" + std::to_string(other) + "On=0");
    }
    return a;
}

// --- Quantities ----------------------------------------------------------------------------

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

const std::vector<Quantity>& allQuantities() {
    static const std::vector<Quantity> list = {
        {Kind::Snr, "snr", "S/N", "dB", "40", "-20", "0.5", 1},
        {Kind::TwistUp, "twist-up", "twist +", "dB", "0", "20", "0.5", 2},
        {Kind::TwistDown, "twist-down", "twist -", "dB", "0", "-20", "0.5", 3},
        {Kind::DeviationUp, "deviation-up", "frequency deviation +", "%", "0", "10", "0.1", 4},
        {Kind::DeviationDown, "deviation-down", "frequency deviation -", "%", "0", "-10", "0.1", 5},
        {Kind::Shortest, "shortest", "shortest combination", "ms", "40", "1", "1", 6},
        {Kind::TalkOff, "talk-off", "talk-off", "per hour", "", "", "", 7},
    };
    return list;
}

std::string shortNumber(double v) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.10g", v);
    return buffer;
}

// The settings a step of the quantity sets, at the value written as `text`.
std::vector<std::string> quantityAssignments(Kind kind, const std::string& text, double value) {
    switch (kind) {
    case Kind::Snr: return {"devNoiseOn=1", "devSnrDb=" + text};
    case Kind::TwistUp:
    case Kind::TwistDown: return {"devAmplitudeOn=1", "deviationRandom=0", "devA1A2Db=" + text};
    case Kind::DeviationUp:
    case Kind::DeviationDown: {
        const std::string share = shortNumber(value / 100.0);
        return {"devFrequencyOn=1", "deviationRandom=0", "devFreq1=" + share, "devFreq2=" + share};
    }
    case Kind::Shortest: return {"answerInterval=" + shortNumber(value / 1000.0)};
    case Kind::TalkOff: break;
    }
    return {};
}

int decimalsOf(const std::string& text) {
    if (text.find_first_of("eE") != std::string::npos) return 6;
    const std::size_t dot = text.find('.');
    return dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

// A quantity's grid: index 0 at the easy end, steps of the resolution towards the hard end, the
// last index at the hard end itself.
struct QuantityPlan {
    const Quantity* quantity = nullptr;
    std::string resolutionText, easyText, hardText;
    double resolution = 1, easy = 0, hard = 1;
    int decimals = 0;
    std::int64_t last = 1;

    std::string textAt(std::int64_t i) const {
        double v = i >= last ? hard : easy + static_cast<double>(i) * (hard > easy ? resolution : -resolution);
        const double scale = std::pow(10.0, decimals);
        v = std::nearbyint(v * scale) / scale;
        if (v == 0) v = 0; // no "-0"
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
        return buffer;
    }
    double valueAt(std::int64_t i) const {
        double v = 0;
        parseNumber(textAt(i), v);
        return v;
    }
};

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

// The quantity named `name`, or null.
const Quantity* quantityNamed(const std::string& name) {
    for (const Quantity& q : allQuantities()) {
        if (name == q.name) return &q;
    }
    return nullptr;
}

std::string quantityNames(bool bisectedOnly) {
    std::string names;
    for (const Quantity& q : allQuantities()) {
        if (bisectedOnly && q.kind == Kind::TalkOff) continue;
        names += (names.empty() ? "" : ", ") + std::string(q.name);
    }
    return names;
}

// The smallest number of trials whose all-read lower bound reaches the criterion.
std::uint64_t trialsNeeded(double criterion) {
    auto n = static_cast<std::uint64_t>(std::max(1.0, std::floor(criterion * kWilsonZ * kWilsonZ / (1.0 - criterion))));
    while (n > 1 && failuresAllowed(n - 1, criterion) >= 0) --n;
    while (failuresAllowed(n, criterion) < 0) ++n;
    return n;
}

// Checks the options and builds the run's plan; an empty text or a usage refusal.
std::string resolveConfig(const LimitsOptions& o, LimitsConfig& c) {
    c = LimitsConfig{};
    c.options = o;
    if (o.trials < 1 || o.trials > kMaxTrials)
        return "--trials " + std::to_string(o.trials) + ": expected 1.." + std::to_string(kMaxTrials);
    if (o.seed < 0 || o.seed > std::numeric_limits<std::uint32_t>::max())
        return "--seed " + std::to_string(o.seed) + ": expected 0..4294967295";
    if (!(o.criterion > 0.0 && o.criterion < 100.0))
        return "--criterion " + shortNumber(o.criterion) + ": expected a share of packets read above 0 and below 100 %";
    c.trials = static_cast<std::uint32_t>(o.trials);
    c.seed = static_cast<std::uint32_t>(o.seed);
    c.criterion = o.criterion / 100.0;

    const std::vector<LimitReceiver> receivers = allReceivers();
    std::vector<bool> receiverChosen(receivers.size(), o.receivers == "all");
    if (o.receivers != "all") {
        for (const std::string& name : splitList(o.receivers)) {
            const auto it = std::find_if(receivers.begin(), receivers.end(),
                                         [&name](const LimitReceiver& r) { return r.name == name; });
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
    for (const Quantity& q : quantities) {
        QuantityPlan p;
        p.quantity = &q;
        p.resolutionText = q.resolution;
        p.easyText = q.easy;
        p.hardText = q.hard;
        plans.push_back(p);
    }
    const auto bisected = [&](const std::string& text, std::string& rest) -> QuantityPlan* {
        const std::size_t eq = text.find('=');
        const std::string name = text.substr(0, eq);
        const Quantity* q = quantityNamed(name);
        if (eq == std::string::npos || q == nullptr || q->kind == Kind::TalkOff) return nullptr;
        rest = text.substr(eq + 1);
        return &plans[static_cast<std::size_t>(q - quantities.data())];
    };
    for (const std::string& r : o.resolutions) {
        std::string step;
        QuantityPlan* p = bisected(r, step);
        if (p == nullptr) return "--resolution " + r + ": expected QUANTITY=STEP, a quantity of " + quantityNames(true);
        double v = 0;
        if (!parseNumber(step, v) || !(v > 0)) return "--resolution " + r + ": the step must be a number above 0";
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
        if (easy == hard) return "--range " + r + ": EASY and HARD must differ";
        p->easyText = range.substr(0, colon);
        p->hardText = range.substr(colon + 1);
    }
    for (std::size_t q = 0; q < quantities.size(); ++q) {
        if (!quantityChosen[q]) continue;
        QuantityPlan& p = plans[q];
        if (quantities[q].kind != Kind::TalkOff) {
            parseNumber(p.resolutionText, p.resolution);
            parseNumber(p.easyText, p.easy);
            parseNumber(p.hardText, p.hard);
            p.decimals = std::max({decimalsOf(p.resolutionText), decimalsOf(p.easyText), decimalsOf(p.hardText)});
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
    if (c.quantities.empty()) return "--quantity: no quantity chosen";
    for (std::size_t r = 0; r < c.receivers.size(); ++r) {
        for (std::size_t q = 0; q < c.quantities.size(); ++q) {
            // The talk-off material goes through the stream receiver, which runs the algorithms.
            if (c.receivers[r].spandsp() && c.quantities[q].quantity->kind == Kind::TalkOff) continue;
            c.searches.push_back({r, q});
        }
    }
    if (c.searches.empty()) return "--receiver spandsp has no talk-off figure here: choose another --quantity";

    const bool bisects = std::any_of(c.quantities.begin(), c.quantities.end(),
                                     [](const QuantityPlan& p) { return p.quantity->kind != Kind::TalkOff; });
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
                                     [](const QuantityPlan& p) { return p.quantity->kind == Kind::TalkOff; });
    if (talkOff) {
        if (!(o.hours > 0.0) || o.hours > 10000.0)
            return "--hours " + shortNumber(o.hours) + ": expected more than 0 and at most 10000";
        std::string refusal = talkOffRows(o.talkOff, c.talkOffRows);
        if (!refusal.empty()) return refusal;
        c.minutesPerRow = static_cast<std::uint32_t>(
            std::max(1.0, std::ceil(o.hours * 60.0 / static_cast<double>(c.talkOffRows.size()) - 1e-9)));
    }
    return {};
}

const LimitReceiver& receiverOf(const LimitsConfig& c, const Search& s) { return c.receivers[s.receiver]; }
const QuantityPlan& quantityOf(const LimitsConfig& c, const Search& s) { return c.quantities[s.quantity]; }

// The settings of one step of a bisection, as the sweep builds a point's.
std::string stepPlan(const LimitsConfig& c, const Search& s, std::int64_t index, SweepPlan& plan) {
    const QuantityPlan& q = quantityOf(c, s);
    plan = SweepPlan{};
    plan.randomNumbers = true;
    plan.stream = c.options.stream;
    plan.algorithms = !receiverOf(c, s).spandsp();
    plan.spandsp = receiverOf(c, s).spandsp();
    std::vector<std::string> assignments = c.options.assignments;
    for (const std::string& a : receiverSwitches(receiverOf(c, s))) assignments.push_back(a);
    for (const std::string& a : quantityAssignments(q.quantity->kind, q.textAt(index), q.valueAt(index)))
        assignments.push_back(a);
    const std::string refusal = buildPoints(plan, assignments);
    if (refusal.empty()) return {};
    return receiverOf(c, s).label + ", " + q.quantity->name + " at " + q.textAt(index) + " " + q.quantity->unit + ": " +
           refusal;
}

std::string talkOffSettings(const LimitsConfig& c, const Search& s, Settings& settings) {
    std::vector<std::string> assignments = c.options.assignments;
    for (const std::string& a : receiverSwitches(receiverOf(c, s))) assignments.push_back(a);
    if (std::string refusal = settingsFromAssignments(assignments, settings); !refusal.empty()) return refusal;
    if (settings.sampleRate < kTalkOffMinRateHz)
        return "sampleRate " + std::to_string(settings.sampleRate) + ": talk-off material needs at least " +
               std::to_string(kTalkOffMinRateHz) + " Hz";
    return {};
}

// The seed of a quantity's trials: the same for every receiver, so that they meet the same answers.
std::uint32_t searchSeed(const LimitsConfig& c, const Search& s) {
    return static_cast<std::uint32_t>(mixBits(mixBits(c.seed) ^ quantityOf(c, s).quantity->ordinal) >> 32);
}

std::vector<SearchOutline> outlinesOf(const LimitsConfig& c, const std::vector<std::size_t>& chosen) {
    std::vector<SearchOutline> outlines;
    for (const std::size_t i : chosen) {
        const QuantityPlan& q = quantityOf(c, c.searches[i]);
        SearchOutline outline;
        outline.talkOff = q.quantity->kind == Kind::TalkOff;
        outline.last = q.last;
        outline.units = outline.talkOff ? static_cast<std::uint32_t>(c.talkOffRows.size()) * c.minutesPerRow : 0;
        outlines.push_back(outline);
    }
    return outlines;
}

// Checks both ends of every bisection and every talk-off search's settings before a trial runs.
std::string checkSearches(const LimitsConfig& c) {
    for (const Search& s : c.searches) {
        const QuantityPlan& q = quantityOf(c, s);
        if (q.quantity->kind == Kind::TalkOff) {
            Settings settings;
            if (std::string refusal = talkOffSettings(c, s, settings); !refusal.empty()) return refusal;
            continue;
        }
        SweepPlan plan;
        for (const std::int64_t i : {std::int64_t{0}, q.last}) {
            if (std::string refusal = stepPlan(c, s, i, plan); !refusal.empty()) return refusal;
        }
    }
    return {};
}

// Runs the chosen searches (indices into c.searches); results in the same order.
std::string runChosen(const LimitsConfig& c, const std::vector<std::size_t>& chosen, unsigned jobs, bool progressShown,
                      std::vector<SearchResult>& results) {
    const std::vector<SearchOutline> outlines = outlinesOf(c, chosen);
    Settings base;
    settingsFromAssignments(c.options.assignments, base);
    // Per worker a set of its own; the workers share nothing but the plans, which they only read.
    std::vector<std::unique_ptr<Workbench>> sets;
    std::vector<std::unique_ptr<StreamReceiver>> streams;
    for (unsigned w = 0; w < jobs; ++w) {
        sets.push_back(std::make_unique<Workbench>());
        streams.push_back(std::make_unique<StreamReceiver>(base));
    }
    std::vector<SweepPlan> plans(chosen.size());
    std::vector<Settings> talkOff(chosen.size());
    std::vector<std::uint32_t> seeds(chosen.size());
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const Search& s = c.searches[chosen[k]];
        seeds[k] = searchSeed(c, s);
        if (outlines[k].talkOff) {
            if (std::string refusal = talkOffSettings(c, s, talkOff[k]); !refusal.empty()) return refusal;
        }
    }

    const auto run = [&](unsigned worker, std::size_t k, std::int64_t, std::uint32_t first, std::uint32_t count) {
        const Search& s = c.searches[chosen[k]];
        const std::size_t slot = receiverOf(c, s).slot;
        SearchCounts counts;
        if (outlines[k].talkOff) {
            TalkOffTally tally;
            for (std::uint32_t u = first; u < first + count; ++u) {
                const std::uint32_t row = u / c.minutesPerRow;
                runTalkOffMinute(talkOff[k], c.talkOffRows[row], row, u % c.minutesPerRow, c.seed, *streams[worker],
                                 tally);
            }
            counts.minutes = tally.minutes;
            counts.answers = tally.answers.at(slot);
            counts.falseAnswers = tally.falseAnswers.at(slot);
            return counts;
        }
        TrialTally tally{};
        for (std::uint32_t t = first; t < first + count; ++t)
            runTrial(*sets[worker], plans[k], 0, t, seeds[k], tally, streams[worker].get());
        counts.trials = tally.at(slot).trials;
        counts.read = tally.at(slot).packetsRead;
        return counts;
    };
    const auto prepare = [&](std::size_t k, std::int64_t index) {
        return stepPlan(c, c.searches[chosen[k]], index, plans[k]);
    };
    bool drawn = false;
    const auto progress = [&](std::size_t done, std::size_t total) {
        if (!progressShown) return;
        std::fprintf(stderr, "\rlimits: %zu of %zu searches done", done, total);
        std::fflush(stderr);
        drawn = true;
    };
    SearchSettings settings;
    settings.trialsPerStep = c.trials;
    settings.criterion = c.criterion;
    settings.round = kRoundTrials;
    settings.jobs = jobs;
    const std::string failure = runSearches(outlines, settings, run, prepare, progress, results);
    if (drawn) std::fprintf(stderr, "\r%60s\r", "");
    return failure;
}

// --- Outputs -------------------------------------------------------------------------------

std::string fixed(double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

const char* outcomeName(LimitOutcome o) {
    switch (o) {
    case LimitOutcome::Found: return "found";
    case LimitOutcome::BeyondRange: return "beyond";
    case LimitOutcome::None: return "none";
    }
    return "none";
}

// The last step at that index, or null.
const LimitStep* stepAt(const SearchResult& r, std::int64_t index) {
    for (auto it = r.steps.rbegin(); it != r.steps.rend(); ++it) {
        if (it->index == index) return &*it;
    }
    return nullptr;
}

// The step the table's "read at the limit" shows: the limit's, or for None the easy end's.
const LimitStep* limitStep(const SearchResult& r) { return stepAt(r, r.limit); }

std::string limitText(const QuantityPlan& q, const SearchResult& r) {
    switch (r.outcome) {
    case LimitOutcome::Found: return q.textAt(r.limit);
    case LimitOutcome::BeyondRange: return (q.hard < q.easy ? "<= " : ">= ") + q.textAt(q.last);
    case LimitOutcome::None: return "none";
    }
    return "none";
}

std::uint64_t trialsOf(const SearchResult& r) {
    std::uint64_t n = 0;
    for (const LimitStep& s : r.steps) n += s.trials;
    return n;
}

double talkOffHours(const SearchResult& r) { return static_cast<double>(r.talkOff.minutes) / 60.0; }

void writeTable(const LimitsConfig& c, const std::vector<SearchResult>& results, std::ostream& out) {
    char line[400];
    const std::int64_t allowed = failuresAllowed(c.trials, c.criterion);
    out << "Limits by bisection, seed " << c.seed << ": the last value at which the packets read have a 95 % lower "
        << "bound of at least " << shortNumber(c.criterion * 100.0) << " %\n";
    out << c.trials << " trials a step, passing with at most " << allowed << " lost (a step stops at the round of "
        << kRoundTrials << " trials that loses more); random numbers" << (c.options.stream ? "; stream receiver" : "")
        << "\n";
    if (c.minutesPerRow > 0)
        out << "Talk-off: " << c.talkOffRows.size() << " materials x " << c.minutesPerRow
            << " min per receiver; complete, consistent answers per hour with the 95 % interval\n";
    std::snprintf(line, sizeof line, "%-12s %-22s %9s  %-8s  %-19s %-17s %10s  %5s  %s\n", "receiver", "quantity",
                  "limit", "unit", "read at the limit", "95 % interval", "resolution", "steps", "failing beyond");
    out << line;
    std::uint64_t trials = 0;
    double hours = 0;
    for (std::size_t i = 0; i < c.searches.size(); ++i) {
        const Search& s = c.searches[i];
        const QuantityPlan& q = quantityOf(c, s);
        const SearchResult& r = results[i];
        const char* receiver = receiverOf(c, s).label.c_str();
        if (q.quantity->kind == Kind::TalkOff) {
            const double h = talkOffHours(r);
            hours += h;
            const std::array<double, 2> interval = poissonInterval(r.talkOff.falseAnswers);
            const std::string read = std::to_string(r.talkOff.falseAnswers) + " in " + fixed(h, 2) + " h";
            const std::string range = "[" + fixed(interval[0] / h, 3) + ", " + fixed(interval[1] / h, 3) + "]";
            std::snprintf(line, sizeof line, "%-12s %-22s %9s  %-8s  %-19s %-17s %10s  %5s  %s\n", receiver,
                          q.quantity->label, fixed(static_cast<double>(r.talkOff.falseAnswers) / h, 3).c_str(),
                          q.quantity->unit, read.c_str(), range.c_str(), "-", "-", "-");
            out << line;
            continue;
        }
        trials += trialsOf(r);
        std::string read = "-", range = "-", beyond = "-";
        if (const LimitStep* at = limitStep(r)) {
            const RateInterval w = wilsonInterval(at->read, at->trials);
            read = std::to_string(at->read) + "/" + std::to_string(at->trials);
            if (r.outcome == LimitOutcome::None) read += " at " + q.textAt(at->index);
            range = "[" + fixed(100.0 * w.low, 2) + ", " + fixed(100.0 * w.high, 2) + "]";
        }
        if (const LimitStep* next = r.beyond >= 0 ? stepAt(r, r.beyond) : nullptr)
            beyond = q.textAt(next->index) + " (" + std::to_string(next->read) + "/" + std::to_string(next->trials) +
                     ")";
        std::snprintf(line, sizeof line, "%-12s %-22s %9s  %-8s  %-19s %-17s %10s  %5zu  %s\n", receiver,
                      q.quantity->label, limitText(q, r).c_str(), q.quantity->unit, read.c_str(), range.c_str(),
                      q.resolutionText.c_str(), r.steps.size(), beyond.c_str());
        out << line;
    }
    out << "Trials: " << trials;
    if (c.minutesPerRow > 0) out << "; talk-off material: " << fixed(hours, 2) << " h";
    out << "\n";
}

void writeCsv(const LimitsConfig& c, const std::vector<SearchResult>& results, std::ostream& out) {
    out << "receiver,quantity,unit,outcome,limit,easy,hard,resolution,trials_per_step,steps,trials,limit_read,"
           "limit_trials,limit_rate,limit_low,limit_high,beyond,beyond_read,beyond_trials,hours,answers,"
           "false_answers,per_hour,per_hour_low,per_hour_high\n";
    for (std::size_t i = 0; i < c.searches.size(); ++i) {
        const Search& s = c.searches[i];
        const QuantityPlan& q = quantityOf(c, s);
        const SearchResult& r = results[i];
        out << csvField(receiverOf(c, s).label) << "," << q.quantity->name << "," << q.quantity->unit << ",";
        if (q.quantity->kind == Kind::TalkOff) {
            const double h = talkOffHours(r);
            const std::array<double, 2> interval = poissonInterval(r.talkOff.falseAnswers);
            out << ",,,,,,,,,,,,,,,," << fixed(h, 6) << "," << r.talkOff.answers << "," << r.talkOff.falseAnswers << ","
                << fixed(static_cast<double>(r.talkOff.falseAnswers) / h, 6) << "," << fixed(interval[0] / h, 6) << ","
                << fixed(interval[1] / h, 6) << "\n";
            continue;
        }
        out << outcomeName(r.outcome) << ",";
        if (r.outcome != LimitOutcome::None) out << q.textAt(r.limit);
        out << "," << q.easyText << "," << q.hardText << "," << q.resolutionText << "," << c.trials << ","
            << r.steps.size() << "," << trialsOf(r) << ",";
        if (const LimitStep* at = limitStep(r)) {
            const RateInterval w = wilsonInterval(at->read, at->trials);
            out << at->read << "," << at->trials << "," << fixed(w.rate, 6) << "," << fixed(w.low, 6) << ","
                << fixed(w.high, 6);
        } else {
            out << ",,,,";
        }
        out << ",";
        if (const LimitStep* next = r.beyond >= 0 ? stepAt(r, r.beyond) : nullptr)
            out << q.textAt(next->index) << "," << next->read << "," << next->trials;
        else
            out << ",,";
        out << ",,,,,,\n";
    }
}

nlohmann::ordered_json stepJson(const QuantityPlan& q, const LimitStep& s) {
    const RateInterval w = wilsonInterval(s.read, s.trials);
    nlohmann::ordered_json j;
    j["value"] = q.valueAt(s.index);
    j["read"] = s.read;
    j["trials"] = s.trials;
    j["rate"] = w.rate;
    j["low"] = w.low;
    j["high"] = w.high;
    j["pass"] = s.passed;
    return j;
}

void writeJson(const LimitsConfig& c, const std::vector<SearchResult>& results, std::ostream& out) {
    using Json = nlohmann::ordered_json;
    Json doc;
    doc["seed"] = c.seed;
    doc["criterion"] = c.criterion;
    doc["confidence"] = 0.95;
    doc["trialsPerStep"] = c.trials;
    doc["failuresAllowed"] = failuresAllowed(c.trials, c.criterion);
    doc["stream"] = c.options.stream;
    doc["assignments"] = c.options.assignments;
    Json list = Json::array();
    for (std::size_t i = 0; i < c.searches.size(); ++i) {
        const Search& s = c.searches[i];
        const QuantityPlan& q = quantityOf(c, s);
        const SearchResult& r = results[i];
        Json j;
        j["receiver"] = receiverOf(c, s).label;
        j["quantity"] = q.quantity->name;
        j["label"] = q.quantity->label;
        j["unit"] = q.quantity->unit;
        if (q.quantity->kind == Kind::TalkOff) {
            const double h = talkOffHours(r);
            const std::array<double, 2> interval = poissonInterval(r.talkOff.falseAnswers);
            Json materials = Json::array();
            for (const TalkOffRow& row : c.talkOffRows)
                materials.push_back(Json{{"material", std::string(talkOffName(row.kind))}, {"levelDb", row.levelDb}});
            j["materials"] = std::move(materials);
            j["minutesPerMaterial"] = c.minutesPerRow;
            j["hours"] = h;
            j["answers"] = r.talkOff.answers;
            j["falseAnswers"] = r.talkOff.falseAnswers;
            j["perHour"] = static_cast<double>(r.talkOff.falseAnswers) / h;
            j["perHourLow"] = interval[0] / h;
            j["perHourHigh"] = interval[1] / h;
            list.push_back(std::move(j));
            continue;
        }
        j["outcome"] = outcomeName(r.outcome);
        j["limit"] = r.outcome == LimitOutcome::None ? Json() : Json(q.valueAt(r.limit));
        j["easy"] = q.valueAt(0);
        j["hard"] = q.valueAt(q.last);
        j["resolution"] = q.resolution;
        j["trials"] = trialsOf(r);
        if (const LimitStep* at = limitStep(r)) j["atLimit"] = stepJson(q, *at);
        if (const LimitStep* next = r.beyond >= 0 ? stepAt(r, r.beyond) : nullptr) j["beyond"] = stepJson(q, *next);
        Json steps = Json::array();
        for (const LimitStep& step : r.steps) steps.push_back(stepJson(q, step));
        j["steps"] = std::move(steps);
        list.push_back(std::move(j));
    }
    doc["limits"] = std::move(list);
    out << doc.dump() << "\n";
}

std::string formText(const LimitsConfig& c, const std::vector<SearchResult>& results, LimitsForm form) {
    std::ostringstream text;
    switch (form) {
    case LimitsForm::Table: writeTable(c, results, text); break;
    case LimitsForm::Csv: writeCsv(c, results, text); break;
    case LimitsForm::Json: writeJson(c, results, text); break;
    }
    return text.str();
}

// --- Shard files ---------------------------------------------------------------------------
//
//   kalvar-shard limits 2
//   version TEXT               the program that ran the searches
//   shard K/N
//   option NAME=VALUE          the run's options, one a line, in a fixed order
//   search I QUANTITY RECEIVER STEP...      a bisection: per step index:read:trials
//   search I talk-off RECEIVER MINUTES ANSWERS FALSE
//   end

std::string escaped(const std::string& text) {
    std::string e;
    for (const char ch : text) {
        if (ch == '\\') e += "\\\\";
        else if (ch == '\n') e += "\\n";
        else if (ch == '\r') e += "\\r";
        else e += ch;
    }
    return e;
}

std::string unescaped(const std::string& text) {
    std::string u;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            u += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            u += text[i];
        }
    }
    return u;
}

std::string exactNumber(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

std::vector<std::string> optionLines(const LimitsOptions& o) {
    std::vector<std::string> lines = {
        "receiver=" + escaped(o.receivers),  "quantity=" + escaped(o.quantities), "trials=" + std::to_string(o.trials),
        "criterion=" + exactNumber(o.criterion), "seed=" + std::to_string(o.seed), "hours=" + exactNumber(o.hours),
        "talk-off=" + escaped(o.talkOff),    "stream=" + std::string(o.stream ? "1" : "0"),
    };
    for (const std::string& r : o.resolutions) lines.push_back("resolution=" + escaped(r));
    for (const std::string& r : o.ranges) lines.push_back("range=" + escaped(r));
    for (const std::string& a : o.assignments) lines.push_back("set=" + escaped(a));
    return lines;
}

// One option line back into the options; false when it is none of them.
bool readOptionLine(const std::string& line, LimitsOptions& o) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = line.substr(0, eq);
    const std::string value = unescaped(line.substr(eq + 1));
    const auto integer = [&value](long long& target) {
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), target);
        return ec == std::errc{} && end == value.data() + value.size();
    };
    if (key == "receiver") o.receivers = value;
    else if (key == "quantity") o.quantities = value;
    else if (key == "trials") return integer(o.trials);
    else if (key == "criterion") return parseNumber(value, o.criterion);
    else if (key == "seed") return integer(o.seed);
    else if (key == "hours") return parseNumber(value, o.hours);
    else if (key == "talk-off") o.talkOff = value;
    else if (key == "stream") o.stream = value == "1";
    else if (key == "resolution") o.resolutions.push_back(value);
    else if (key == "range") o.ranges.push_back(value);
    else if (key == "set") o.assignments.push_back(value);
    else return false;
    return true;
}

std::string shardText(const LimitsConfig& c, unsigned k, unsigned n, const std::vector<std::size_t>& chosen,
                      const std::vector<SearchResult>& results) {
    std::ostringstream text;
    text << kLimitShardMark << "\nversion " << kVersion << "\nshard " << k - 1 << "/" << n << "\n";
    for (const std::string& line : optionLines(c.options)) text << "option " << line << "\n";
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const Search& s = c.searches[chosen[i]];
        const SearchResult& r = results[i];
        text << "search " << chosen[i] << " " << quantityOf(c, s).quantity->name << " " << receiverOf(c, s).name;
        if (quantityOf(c, s).quantity->kind == Kind::TalkOff) {
            text << " " << r.talkOff.minutes << " " << r.talkOff.answers << " " << r.talkOff.falseAnswers;
        } else {
            for (const LimitStep& step : r.steps) text << " " << step.index << ":" << step.read << ":" << step.trials;
        }
        text << "\n";
    }
    text << "end\n";
    return text.str();
}

bool readUnsigned(const std::string& text, std::uint64_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

// The search's result from its steps, replayed through the bisection, so that a step list that
// no run could have made is refused.
bool replaySteps(const LimitsConfig& c, const std::vector<LimitStep>& steps, std::int64_t last, SearchResult& r) {
    const std::int64_t allowed = failuresAllowed(c.trials, c.criterion);
    Bisection b(last);
    r.steps.clear();
    for (LimitStep s : steps) {
        if (b.done() || *b.next() != s.index || s.read > s.trials || s.trials > c.trials) return false;
        const bool failed = allowed < 0 || s.trials - s.read > static_cast<std::uint64_t>(allowed);
        if (!failed && s.trials != c.trials) return false;
        s.passed = !failed;
        b.record(s.passed);
        r.steps.push_back(s);
    }
    if (!b.done()) return false;
    r.outcome = b.outcome();
    r.limit = b.limit();
    r.beyond = b.beyond();
    return true;
}

// The shard's first line and what follows it; an empty text or why it is refused.
struct ParsedShard {
    std::string version;
    unsigned k = 0, n = 0;
    std::vector<std::string> optionLines;
    std::vector<std::vector<std::string>> searches; // the words of each search line
};

std::string parseShard(const std::string& text, ParsedShard& shard) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) return "is empty";
    if (line != kLimitShardMark) {
        if (line.rfind("kalvar-shard limits ", 0) == 0)
            return "is a limits shard of another format (\"" + visibleText(line) + "\"; this program reads \"" +
                   kLimitShardMark + "\")";
        if (line.rfind("kalvar-shard ", 0) == 0) return "is no limits shard (\"" + visibleText(line) + "\")";
        return "is no shard file (its first line is not \"" + std::string(kLimitShardMark) + "\")";
    }
    if (!std::getline(in, line) || line.rfind("version ", 0) != 0) return "lacks its \"version\" line";
    shard.version = line.substr(8);
    if (!std::getline(in, line) || line.rfind("shard ", 0) != 0) return "lacks its \"shard K/N\" line";
    {
        const std::string kn = line.substr(6);
        const std::size_t slash = kn.find('/');
        std::uint64_t k = 0, n = 0;
        if (slash == std::string::npos || !readUnsigned(kn.substr(0, slash), k) ||
            !readUnsigned(kn.substr(slash + 1), n) ||
            n == 0 || k >= n || n > 1'000'000)
            return "has a bad shard line \"" + visibleText(line) + "\"";
        shard.k = static_cast<unsigned>(k) + 1; // counted from 1 here, from 0 in the file
        shard.n = static_cast<unsigned>(n);
    }
    bool ended = false;
    while (std::getline(in, line)) {
        if (ended) return "goes on after its \"end\" line";
        if (line == "end") {
            ended = true;
        } else if (line.rfind("option ", 0) == 0) {
            shard.optionLines.push_back(line.substr(7));
        } else if (line.rfind("search ", 0) == 0) {
            std::vector<std::string> words;
            std::istringstream w(line.substr(7));
            for (std::string word; w >> word;) words.push_back(word);
            shard.searches.push_back(std::move(words));
        } else {
            return "has a line that is no part of a limits shard: \"" + visibleText(line, 60) + "\"";
        }
    }
    if (!ended) return "is cut short (no \"end\" line)";
    return {};
}

// Every search's result from its line of a shard.
std::string readSearch(const LimitsConfig& c, const std::vector<std::string>& words, std::size_t& index,
                       SearchResult& r) {
    std::uint64_t i = 0;
    if (words.size() < 3 || !readUnsigned(words[0], i) || i >= c.searches.size()) return "has a search the run has not";
    index = static_cast<std::size_t>(i);
    const Search& s = c.searches[index];
    const QuantityPlan& q = quantityOf(c, s);
    if (words[1] != q.quantity->name || words[2] != receiverOf(c, s).name)
        return "has search " + words[0] + " for another quantity or receiver";
    if (q.quantity->kind == Kind::TalkOff) {
        const SearchCounts& t = r.talkOff;
        if (words.size() != 6 || !readUnsigned(words[3], r.talkOff.minutes) ||
            !readUnsigned(words[4], r.talkOff.answers) ||
            !readUnsigned(words[5], r.talkOff.falseAnswers) ||
            t.minutes != static_cast<std::uint64_t>(c.talkOffRows.size()) * c.minutesPerRow)
            return "has a damaged talk-off search " + words[0];
        if (t.falseAnswers > t.answers)
            return "has talk-off search " + words[0] + " with more false answers (" + std::to_string(t.falseAnswers) +
                   ") than answers (" + std::to_string(t.answers) + ")";
        // An answer takes at least one window of the stream, and no two answers of one receiver
        // start in the same window.
        Settings settings;
        if (std::string refusal = talkOffSettings(c, s, settings); !refusal.empty())
            return "has talk-off search " + words[0] + ", whose settings are refused: " + refusal;
        const std::uint64_t windowsPerMinute =
            std::uint64_t{60} * settings.sampleRate / std::max<std::uint64_t>(1, settings.windowLength) + 1;
        const std::uint64_t most = t.minutes * windowsPerMinute;
        if (t.answers > most)
            return "has talk-off search " + words[0] + " with " + std::to_string(t.answers) + " answers, more than " +
                   std::to_string(t.minutes) + " minutes of material hold (at most " + std::to_string(most) + ")";
        return {};
    }
    std::vector<LimitStep> steps;
    for (std::size_t w = 3; w < words.size(); ++w) {
        const std::string& word = words[w];
        const std::size_t a = word.find(':'), b = word.find(':', a == std::string::npos ? a : a + 1);
        std::uint64_t idx = 0;
        LimitStep step;
        if (a == std::string::npos || b == std::string::npos || !readUnsigned(word.substr(0, a), idx) ||
            !readUnsigned(word.substr(a + 1, b - a - 1), step.read) || !readUnsigned(word.substr(b + 1), step.trials) ||
            idx > static_cast<std::uint64_t>(q.last))
            return "has a damaged step \"" + visibleText(word, 40) + "\" in search " + words[0];
        step.index = static_cast<std::int64_t>(idx);
        steps.push_back(step);
    }
    if (!replaySteps(c, steps, q.last, r)) return "has steps in search " + words[0] + " that no bisection makes";
    return {};
}

std::string writeText(const std::string& path, const std::string& text) {
    const FileOutcome outcome =
        writeWholeFile(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                           text.size()));
    if (outcome) return {};
    return "cannot write " + path + ": " + describeFileOutcome(outcome);
}

} // namespace

std::vector<std::string> limitReceiverNames() {
    std::vector<std::string> names;
    for (const LimitReceiver& r : allReceivers()) names.push_back(r.name);
    return names;
}

int runLimits(const LimitsOptions& options, std::ostream& out, std::ostream& err) {
    const Refusal refuse{err, "limits"};
    LimitsConfig config;
    if (const std::string refusal = resolveConfig(options, config); !refusal.empty()) return refuse(refusal);
    const long long jobs = options.jobs ? *options.jobs : availableProcessors();
    if (jobs < 1 || jobs > kMaxJobs)
        return refuse("--jobs " + std::to_string(jobs) + ": expected 1.." + std::to_string(kMaxJobs));

    unsigned shardK = 0, shardN = 0;
    if (options.shard) {
        const std::string& kn = *options.shard;
        const std::size_t slash = kn.find('/');
        std::uint64_t k = 0, n = 0;
        if (slash == std::string::npos || !readUnsigned(kn.substr(0, slash), k) ||
            !readUnsigned(kn.substr(slash + 1), n) ||
            n < 1 || k >= n || n > 1'000'000)
            return refuse("--shard " + kn + ": expected K/N with 0 <= K < N");
        if (options.csv || options.json)
            return refuse("--shard writes a shard file; --csv and --json come from the merge");
        shardK = static_cast<unsigned>(k) + 1; // counted from 1 here
        shardN = static_cast<unsigned>(n);
    } else if (!options.output.empty()) {
        return refuse("--output names the shard file of --shard");
    }
    if (toStandardOutput(options.csv) && toStandardOutput(options.json))
        return refuse("--csv and --json cannot both go to standard output");
    if (options.csv && options.json && !toStandardOutput(options.csv) && !toStandardOutput(options.json) &&
        sameFile(*options.csv, *options.json))
        return refuse("--csv and --json name the same file " + *options.json);
    if (const std::string refusal = checkSearches(config); !refusal.empty()) return refuse(refusal);
    // A target that cannot be written is refused before the searches, so that it costs no waiting.
    for (const std::optional<std::string>* target : {&options.csv, &options.json}) {
        if (*target && !toStandardOutput(*target)) {
            if (const std::string refusal = outputTargetRefusal(**target); !refusal.empty())
                return refuse(refusal, kExitOutput);
        }
    }
    if (!options.output.empty() && options.output != "-") {
        if (const std::string refusal = outputTargetRefusal(options.output); !refusal.empty())
            return refuse(refusal, kExitOutput);
    }

    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < config.searches.size(); ++i) {
        if (shardN == 0 || i % shardN == shardK - 1) chosen.push_back(i);
    }
    std::vector<SearchResult> results;
    const std::string failure = runChosen(config, chosen, static_cast<unsigned>(jobs),
                                          !options.noProgress && ::isatty(STDERR_FILENO) == 1, results);
    if (!failure.empty()) {
        const bool worker = failure.rfind("worker ", 0) == 0 || failure.rfind("cannot start worker", 0) == 0;
        return refuse(failure, worker ? kExitWorker : kExitUsage);
    }

    if (shardN > 0) {
        const std::string text = shardText(config, shardK, shardN, chosen, results);
        if (options.output.empty() || options.output == "-") {
            out << text;
            return kExitOk;
        }
        if (const std::string refusal = writeText(options.output, text); !refusal.empty())
            return refuse(refusal, kExitOutput);
        return kExitOk;
    }
    bool tableShown = true;
    for (const auto& [target, form] :
         {std::pair{&options.csv, LimitsForm::Csv}, std::pair{&options.json, LimitsForm::Json}}) {
        if (!*target) continue;
        const std::string text = formText(config, results, form);
        if (toStandardOutput(*target)) {
            out << text;
            tableShown = false;
        } else if (const std::string refusal = writeText(**target, text); !refusal.empty()) {
            return refuse(refusal, kExitOutput);
        }
    }
    if (tableShown) out << formText(config, results, LimitsForm::Table);
    return kExitOk;
}

std::string mergeLimitShards(const std::vector<std::string>& shardTexts, LimitsForm form, std::string& refusal,
                             const std::vector<std::string>& names) {
    refusal.clear();
    const auto nameOf = [&names](std::size_t i) {
        return i < names.size() ? names[i] : "shard " + std::to_string(i + 1) + " of the list";
    };
    if (shardTexts.empty()) {
        refusal = "no shard given";
        return {};
    }
    std::vector<ParsedShard> shards(shardTexts.size());
    for (std::size_t i = 0; i < shardTexts.size(); ++i) {
        if (const std::string why = parseShard(shardTexts[i], shards[i]); !why.empty()) {
            refusal = nameOf(i) + " " + why;
            return {};
        }
    }
    std::vector<std::string> runs;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        if (shards[i].version != kVersion) {
            refusal = nameOf(i) + " was made by kalvar-cli " + visibleText(shards[i].version) + ", this is " + kVersion +
                      ": merge with the program that ran the shards";
            return {};
        }
        std::string run = std::to_string(shards[i].n);
        for (const std::string& line : shards[i].optionLines) run += "\n" + line;
        runs.push_back(std::move(run));
    }
    // The shard that differs from a majority of them is the one named, else two that differ.
    if (const std::optional<ShardDisagreement> d = shardDisagreement(runs)) {
        refusal = d->told ? nameOf(d->odd) + " belongs to another run than " + nameOf(d->other)
                          : nameOf(d->other) + " and " + nameOf(d->odd) +
                                " belong to different runs; nothing tells which of them is damaged";
        return {};
    }
    const ParsedShard& first = shards.front();
    std::vector<std::size_t> holder(first.n + 1, shards.size());
    for (std::size_t i = 0; i < shards.size(); ++i) {
        if (holder[shards[i].k] != shards.size()) {
            refusal = nameOf(i) + " and " + nameOf(holder[shards[i].k]) + " are both shard " +
                      std::to_string(shards[i].k - 1) + "/" + std::to_string(first.n);
            return {};
        }
        holder[shards[i].k] = i;
    }
    for (unsigned k = 1; k <= first.n; ++k) {
        if (holder[k] == shards.size()) {
            refusal = "shard " + std::to_string(k - 1) + "/" + std::to_string(first.n) + " is missing";
            return {};
        }
    }
    LimitsOptions options;
    options.receivers.clear();
    options.quantities.clear();
    for (const std::string& line : first.optionLines) {
        if (!readOptionLine(line, options)) {
            refusal = nameOf(0) + " has an option line this program does not know: \"" + visibleText(line, 60) + "\"";
            return {};
        }
    }
    LimitsConfig config;
    if (const std::string why = resolveConfig(options, config); !why.empty()) {
        refusal = "the shards' run is refused: " + visibleText(why, 240);
        return {};
    }
    std::vector<SearchResult> results(config.searches.size());
    std::vector<bool> seen(config.searches.size(), false);
    for (std::size_t i = 0; i < shards.size(); ++i) {
        for (const std::vector<std::string>& words : shards[i].searches) {
            std::size_t index = 0;
            SearchResult r;
            if (const std::string why = readSearch(config, words, index, r); !why.empty()) {
                refusal = nameOf(i) + " " + why;
                return {};
            }
            if (index % first.n != shards[i].k - 1 || seen[index]) {
                refusal = nameOf(i) + " has search " + std::to_string(index) + ", which is not its own or comes twice";
                return {};
            }
            seen[index] = true;
            results[index] = std::move(r);
        }
    }
    for (std::size_t s = 0; s < seen.size(); ++s) {
        if (!seen[s]) {
            refusal = "shard " + std::to_string(s % first.n) + "/" + std::to_string(first.n) + " lacks search " +
                      std::to_string(s);
            return {};
        }
    }
    return formText(config, results, form);
}

} // namespace kalvar::cli
