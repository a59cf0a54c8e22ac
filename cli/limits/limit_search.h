// Searching a receiver's limits: per quantity (S/N, twist, ...) the last value on a grid at which
// the receiver still reads its answers, found by bisection, every step decided by its trials.
//
// A step passes when the lower end of the 95 % Wilson interval of its packets read is at least
// the criterion. A step of T trials may thus lose at most failuresAllowed(T) packets; once it
// has lost more it has failed, whatever the rest would give, so it stops there. Trials run in
// rounds of a fixed number per step, and every search in a round gets its share at once, so the
// decisions, the steps and the trials they ran depend neither on the number of worker threads
// nor on which other searches run beside them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kalvar::cli {

// The most packets that `trials` trials may lose and still have the Wilson lower bound of their
// read rate at or above `criterion` (0 < criterion < 1); -1 when not even all read would do.
std::int64_t failuresAllowed(std::uint64_t trials, double criterion);

enum class LimitOutcome {
    Found,       // the easy end passes, the hard end fails: the limit lies between them
    BeyondRange, // even the hard end passes: the limit lies at or past it
    None,        // not even the easy end passes
};

// Bisection over grid indices 0 (the easy end, where the receiver should read) .. `last` (the
// hard end, where it should not). It tries the hard end first (a failing step is cheap), then
// the easy end, then halves the stretch between the last passing and the first failing index
// until they are neighbours. A receiver that reads at some value and not at a harder one is
// taken to read at every easier one; where it does not, the limit is one of the crossings.
class Bisection {
public:
    explicit Bisection(std::int64_t last); // last >= 1
    // The index to try next; nothing once the search is done.
    std::optional<std::int64_t> next() const;
    // The verdict on the index next() gave.
    void record(bool passed);
    bool done() const { return !next_.has_value(); }
    LimitOutcome outcome() const { return outcome_; }
    // Found: the last passing index; BeyondRange: the hard end; None: the easy end (failed).
    std::int64_t limit() const { return passing_; }
    // Found: the failing neighbour of the limit; else -1.
    std::int64_t beyond() const { return outcome_ == LimitOutcome::Found ? failing_ : -1; }

private:
    std::int64_t last_;
    std::int64_t passing_ = 0, failing_ = 0;
    std::optional<std::int64_t> next_;
    LimitOutcome outcome_ = LimitOutcome::Found;
    int tried_ = 0;
};

// One step of a search as it ran.
struct LimitStep {
    std::int64_t index = 0;
    std::uint64_t read = 0;                   // packets read
    std::uint64_t trials = 0;                 // trials run (fewer than a step's when it failed early)
    std::uint64_t falseSure = 0, partial = 0; // of those trials (AlgorithmTally)
    bool passed = false;
};

// What one search is: a bisection over the grid 0 .. last, or `units` units of talk-off material
// (minutes) that are all run and counted.
struct SearchOutline {
    bool talkOff = false;
    std::int64_t last = 1;
    std::uint32_t units = 0;
};

// What trials or talk-off units gave. Integer counts only, so sums do not depend on the order.
struct SearchCounts {
    std::uint64_t trials = 0, read = 0;                       // a bisection's trials
    std::uint64_t falseSure = 0, partial = 0;                 // of those trials
    std::uint64_t minutes = 0, answers = 0, falseAnswers = 0; // talk-off material

    void add(const SearchCounts& other);
};

struct SearchResult {
    std::vector<LimitStep> steps; // in the order they ran
    LimitOutcome outcome = LimitOutcome::None;
    std::int64_t limit = 0, beyond = -1;
    SearchCounts talkOff; // a talk-off search's counts
};

// Runs trials first .. first + count - 1 of search `search` at grid index `index` (a bisection),
// or units first .. first + count - 1 of a talk-off search (`index` 0), on worker `worker`
// (0 .. jobs - 1), concurrently with the other workers; one worker runs one call at a time.
using SearchRunner = std::function<SearchCounts(unsigned worker, std::size_t search, std::int64_t index,
                                                std::uint32_t first, std::uint32_t count)>;
// Called in the calling thread before the first trial of a step, so that the caller can set up
// what the workers will read for it. An empty text, or why the step cannot run (which ends the
// run with that text).
using StepPreparer = std::function<std::string(std::size_t search, std::int64_t index)>;
// Called in the calling thread after every round: searches done, searches in all.
using SearchProgress = std::function<void(std::size_t done, std::size_t total)>;

struct SearchSettings {
    std::uint32_t trialsPerStep = 500;
    double criterion = 0.99;  // 0 < criterion < 1
    std::uint32_t round = 50; // trials per step and round
    unsigned jobs = 1;
};

// Runs every search to its end (results in the order of `outlines`). Returns an empty text, or why
// the run stopped ("worker 2 failed: ...", or the preparer's refusal).
std::string runSearches(const std::vector<SearchOutline>& outlines, const SearchSettings& settings,
                        const SearchRunner& run, const StepPreparer& prepare, const SearchProgress& progress,
                        std::vector<SearchResult>& results);

} // namespace kalvar::cli
