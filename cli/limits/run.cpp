/*
 * Connects the limits run to the search engine and to the trial code. checkSearches tries the
 * settings first; runChosen then hands runSearches an outline of each search and three callbacks:
 * prepare builds the plan of a bisection step, run does a range of trials or talk-off minutes on
 * one worker, and progress reports. Each worker has its own workbench and receivers, picked by its
 * number, while plans, settings and seeds are shared by search.
 */
#include "cli/limits/run.h"

#include <cstdio>
#include <memory>
#include <tuple>

#include "base/settings_fields.h"
#include "cli/sweep/sweep_pool.h"
#include "cli/sweep/sweep_trial.h"
#include "cli/sweep/talk_off_sweep.h"
#include "processing/linear_receiver.h"
#include "processing/stream_receiver.h"
#include "workbench/workbench.h"

namespace kalvar::cli::limits {

// The talk-off counts are kept per receiver, at the places the trials' tallies keep them.
static_assert(std::tuple_size_v<decltype(TalkOffTally{}.answers)> == kTallySlots,
              "the talk-off tally covers every receiver");

namespace {

// The seed of a quantity's trials: the same for every receiver, so that they meet the same answers.
std::uint32_t searchSeed(const LimitsConfig& c, const Search& s) {
    // The ordinal is mixed into the run's seed and the upper half of the 64 bits is kept. The
    // receiver does not enter, and neither does the search's place in the list, so picking other
    // quantities or shards leaves the seed as it is.
    return static_cast<std::uint32_t>(mixBits(mixBits(c.seed) ^ quantityOf(c, s).quantity->ordinal) >> 32);
}

std::vector<SearchOutline> outlinesOf(const LimitsConfig& c, const std::vector<std::size_t>& chosen) {
    std::vector<SearchOutline> outlines;
    for (const std::size_t i : chosen) {
        const QuantityPlan& q = quantityOf(c, c.searches[i]);
        SearchOutline outline;
        outline.talkOff = q.quantity->talkOff();
        outline.last = q.last;
        // One unit is one minute of one material: 4 materials of 75 minutes make 300 units. A
        // bisection has none, as its work is counted in trials.
        outline.units = outline.talkOff ? static_cast<std::uint32_t>(c.talkOffRows.size()) * c.minutesPerRow : 0;
        outlines.push_back(outline);
    }
    return outlines;
}

} // namespace

// The settings of one step of a bisection, as the sweep builds a point's.
std::string stepPlan(const LimitsConfig& c, const Search& s, std::int64_t index, SweepPlan& plan) {
    const QuantityPlan& q = quantityOf(c, s);
    // The caller reuses one plan for many steps, so everything left from the step before is
    // cleared first.
    plan = SweepPlan{};
    plan.randomNumbers = true;
    plan.stream = c.options.stream;
    plan.aligned = c.options.aligned;
    // Only the kind of receiver searched is run. The three flags are set from its slot, and the
    // trial's other tallies are of no interest to this search.
    plan.algorithms = !receiverOf(c, s).reference();
    plan.spandsp = receiverOf(c, s).spandsp();
    plan.linear = receiverOf(c, s).slot == kLinearTally;
    if (c.options.lineRate) plan.lineRate = static_cast<std::uint32_t>(*c.options.lineRate);
    // The run's own conditions come first, then the receiver's switches, then the quantity's
    // value, so the settings the search depends on follow whatever the user gave.
    std::vector<std::string> assignments = c.options.assignments;
    for (const std::string& a : receiverSwitches(receiverOf(c, s))) assignments.push_back(a);
    for (const std::string& a : quantityAssignments(*q.quantity, q.textAt(index), q.valueAt(index)))
        assignments.push_back(a);
    const std::string refusal = buildPoints(plan, assignments);
    if (refusal.empty()) return {};
    // Names the receiver, quantity and value, because one run makes many plans and the bare
    // refusal would not tell which of them failed.
    return receiverOf(c, s).label + ", " + q.quantity->name + " at " + q.textAt(index) + " " + q.quantity->unit + ": " +
           refusal;
}

// Like stepPlan but without a quantity's value, as talk-off has no grid; it also refuses a sample
// rate too low for the material.
std::string talkOffSettings(const LimitsConfig& c, const Search& s, Settings& settings) {
    std::vector<std::string> assignments = c.options.assignments;
    for (const std::string& a : receiverSwitches(receiverOf(c, s))) assignments.push_back(a);
    if (std::string refusal = settingsFromAssignments(assignments, settings); !refusal.empty()) return refusal;
    if (settings.sampleRate < kTalkOffMinRateHz)
        return "sampleRate " + std::to_string(settings.sampleRate) + ": talk-off material needs at least " +
               std::to_string(kTalkOffMinRateHz) + " Hz";
    return {};
}

// Checks both ends of every bisection and every talk-off search's settings before a trial runs.
std::string checkSearches(const LimitsConfig& c) {
    for (const Search& s : c.searches) {
        const QuantityPlan& q = quantityOf(c, s);
        if (q.quantity->talkOff()) {
            Settings settings;
            if (std::string refusal = talkOffSettings(c, s, settings); !refusal.empty()) return refusal;
            continue;
        }
        SweepPlan plan;
        // Only the two ends are tried here, which catches a bad range early. Steps in between are
        // built later, and runSearches gets any refusal of theirs through prepare.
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
    std::vector<std::unique_ptr<LinearReceiver>> linears;
    for (unsigned w = 0; w < jobs; ++w) {
        sets.push_back(std::make_unique<Workbench>());
        streams.push_back(std::make_unique<StreamReceiver>(base));
        linears.push_back(std::make_unique<LinearReceiver>(base.sampleRate));
    }
    std::vector<SweepPlan> plans(chosen.size());
    std::vector<Settings> talkOff(chosen.size());
    std::vector<std::uint32_t> seeds(chosen.size());
    // Seeds and talk-off settings hold for a whole search and are made once here; a bisection's
    // plan depends on the step and is left to prepare.
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const Search& s = c.searches[chosen[k]];
        seeds[k] = searchSeed(c, s);
        if (outlines[k].talkOff) {
            if (std::string refusal = talkOffSettings(c, s, talkOff[k]); !refusal.empty()) return refusal;
        }
    }

    // Does units or trials first to first + count - 1 of search k and returns the counts of that
    // search's receiver alone. It may run on several workers at once, so it writes only to its own
    // tallies and to the objects of its worker.
    const auto run = [&](unsigned worker, std::size_t k, std::int64_t, std::uint32_t first, std::uint32_t count) {
        const Search& s = c.searches[chosen[k]];
        const std::size_t slot = receiverOf(c, s).slot;
        SearchCounts counts;
        if (outlines[k].talkOff) {
            TalkOffTally tally;
            // Receiver 5 reads the material's values; the algorithms, through the stream receiver.
            const bool linear = slot == kLinearTally;
            // Built for another sample rate, the receiver would not suit this material, so it is
            // replaced and then kept for later work at the same rate.
            if (linear && linears[worker]->rate() != talkOff[k].sampleRate)
                linears[worker] = std::make_unique<LinearReceiver>(talkOff[k].sampleRate);
            for (std::uint32_t u = first; u < first + count; ++u) {
                // Unit 160 with 75 minutes per material is minute 10 of row 2, since 160 / 75 = 2
                // and 160 % 75 = 10.
                const std::uint32_t row = u / c.minutesPerRow;
                runTalkOffMinute(talkOff[k], c.talkOffRows[row], row, u % c.minutesPerRow, c.seed, *streams[worker],
                                 tally, linear ? linears[worker].get() : nullptr, !linear);
            }
            counts.minutes = tally.minutes;
            counts.answers = tally.answers.at(slot);
            counts.falseAnswers = tally.falseAnswers.at(slot);
            return counts;
        }
        TrialTally tally{};
        // The trial number counts from the start of the step, not of this range, so the way trials
        // are divided among workers does not change which ones are run.
        for (std::uint32_t t = first; t < first + count; ++t)
            runTrial(*sets[worker], plans[k], 0, t, seeds[k], tally, streams[worker].get());
        counts.trials = tally.at(slot).trials;
        counts.read = tally.at(slot).packetsRead;
        counts.falseSure = tally.at(slot).falseSure;
        counts.partial = tally.at(slot).partial;
        return counts;
    };
    // Overwrites the plan the trials of search k read, so it must not run while any of them is
    // still under way.
    const auto prepare = [&](std::size_t k, std::int64_t index) {
        return stepPlan(c, c.searches[chosen[k]], index, plans[k]);
    };
    // Remembers whether a progress line was written, so that nothing is wiped from a terminal that
    // never showed one.
    bool drawn = false;
    const auto progress = [&](std::size_t done, std::size_t total) {
        if (!progressShown) return;
        // The carriage return redraws the same line, and without a newline the text needs the
        // flush.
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
    // Covers the progress line with 60 spaces and returns to its start, so the next message begins
    // on a clean line, after a failure too.
    if (drawn) std::fprintf(stderr, "\r%60s\r", "");
    return failure;
}

} // namespace kalvar::cli::limits
