/*
 * Drives many bisections side by side, in rounds of trials handed to a pool of workers. Each round
 * gathers the next trials of every open search, cuts them into pieces, runs them, and adds the
 * counts up per search once the pool has returned. A step that is decided goes to its Bisection,
 * which names the next index or ends the search; an undecided one goes on in the next round.
 * Talk-off searches take no decisions: all their units run in the first round. The preparer is
 * called for each new index before its trials are queued.
 */
#include "cli/limits/limit_search.h"

#include <algorithm>

#include "cli/sweep/sweep_pool.h"
#include "cli/sweep/sweep_report.h"

namespace kalvar::cli {

// Halves between good, a loss count that passes, and bad, one that does not; trials + 1 stands in
// as an impossible loss. For 500 trials at 0.99 none lost gives a bound of about 0.992 and one
// lost about 0.989, so the halving goes 250, 125, 62 and so on down to 1, and the answer is 0.
std::int64_t failuresAllowed(std::uint64_t trials, double criterion) {
    const auto passes = [trials, criterion](std::uint64_t lost) {
        return wilsonInterval(trials - lost, trials).low >= criterion;
    };
    if (trials == 0 || !passes(0)) return -1;
    // The bound falls as packets are lost: the last loss that still passes, by halving.
    std::uint64_t good = 0, bad = trials + 1;
    while (bad - good > 1) {
        const std::uint64_t mid = good + (bad - good) / 2;
        (mid <= trials && passes(mid) ? good : bad) = mid;
    }
    return static_cast<std::int64_t>(good);
}

// next_ starts from last_, the clamped value, which works because last_ is declared before it in
// the class.
Bisection::Bisection(std::int64_t last) : last_(std::max<std::int64_t>(last, 1)), next_(last_) {}

std::optional<std::int64_t> Bisection::next() const { return next_; }

// With last = 8 and a receiver that reads up to index 5, the indices tried are 8 (fails), 0, 4
// (pass), 6 (fails) and 5 (passes). Then 5 and 6 are neighbours, and limit() gives 5 and beyond()
// 6.
void Bisection::record(bool passed) {
    if (!next_) return;
    const std::int64_t tried = *next_;
    // Cleared first, so that each branch which sets no new index leaves the search done.
    next_.reset();
    ++tried_;
    if (tried_ == 1) { // the hard end
        if (passed) {
            outcome_ = LimitOutcome::BeyondRange;
            passing_ = tried;
            return;
        }
        failing_ = tried;
        next_ = 0;
        return;
    }
    if (tried_ == 2 && !passed) { // the easy end
        outcome_ = LimitOutcome::None;
        passing_ = 0;
        return;
    }
    (passed ? passing_ : failing_) = tried;
    outcome_ = LimitOutcome::Found;
    if (failing_ - passing_ > 1) next_ = passing_ + (failing_ - passing_) / 2;
}

void SearchCounts::add(const SearchCounts& other) {
    trials += other.trials;
    read += other.read;
    falseSure += other.falseSure;
    partial += other.partial;
    minutes += other.minutes;
    answers += other.answers;
    falseAnswers += other.falseAnswers;
}

namespace {

// A piece of work of one round: units first .. first + count - 1 of one search at one index.
struct Unit {
    std::size_t search = 0;
    std::int64_t index = 0;
    std::uint32_t first = 0, count = 0;
};

struct Live {
    // A placeholder until runSearches puts in the outline's own grid; a talk-off search leaves it
    // unused.
    Bisection bisection{1};
    SearchCounts step; // the current step's trials so far
    bool done = false;
};

} // namespace

std::string runSearches(const std::vector<SearchOutline>& outlines, const SearchSettings& settings,
                        const SearchRunner& run, const StepPreparer& prepare, const SearchProgress& progress,
                        std::vector<SearchResult>& results) {
    results.assign(outlines.size(), SearchResult{});
    const std::int64_t allowed = failuresAllowed(settings.trialsPerStep, settings.criterion);
    // A round of 0 would queue no trials, and an undecided step would then be asked for again
    // without end.
    const std::uint32_t round = std::max<std::uint32_t>(1, settings.round);
    std::vector<Live> live(outlines.size());
    std::size_t done = 0;
    for (std::size_t s = 0; s < outlines.size(); ++s) {
        if (outlines[s].talkOff) continue;
        live[s].bisection = Bisection(outlines[s].last);
        if (std::string refusal = prepare(s, *live[s].bisection.next()); !refusal.empty()) return refusal;
    }

    for (bool first = true;; first = false) {
        std::vector<Unit> units;
        std::uint64_t trialsThisRound = 0;
        for (std::size_t s = 0; s < outlines.size(); ++s) {
            if (live[s].done || (outlines[s].talkOff && !first)) continue;
            if (outlines[s].talkOff) {
                for (std::uint32_t u = 0; u < outlines[s].units; ++u) units.push_back({s, 0, u, 1});
                continue;
            }
            // The trials run so far are also the number of the next one, so a step's trials are
            // numbered without gaps across rounds: 120 trials in rounds of 50 run as 0..49, 50..99
            // and 100..119. The subtraction cannot wrap, since a step that has reached
            // trialsPerStep is decided and its counts reset.
            const auto from = static_cast<std::uint32_t>(live[s].step.trials);
            const std::uint32_t n = std::min(round, settings.trialsPerStep - from);
            units.push_back({s, *live[s].bisection.next(), from, n});
            trialsThisRound += n;
        }
        if (units.empty()) break;

        // Bisection trials in chunks small enough to keep every worker busy to the end of the round.
        const std::uint64_t wanted = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(settings.jobs) * 4);
        // The round's trials divided by four pieces per worker, rounded up and held to 1..25. With
        // 8 jobs and 500 trials that is 16, so a search's 50 trials become pieces of 16, 16, 16
        // and 2.
        const auto chunk =
            static_cast<std::uint32_t>(std::clamp<std::uint64_t>((trialsThisRound + wanted - 1) / wanted, 1, 25));
        std::vector<Unit> pieces;
        for (const Unit& u : units) {
            if (outlines[u.search].talkOff) {
                pieces.push_back(u);
                continue;
            }
            for (std::uint32_t k = 0; k < u.count; k += chunk)
                pieces.push_back({u.search, u.index, u.first + k, std::min(chunk, u.count - k)});
        }
        std::vector<ChunkTask> tasks;
        // The pool's point carries the index of the piece, and the range 0, 1 makes each piece one
        // task. The counts go into the vector below, so the pool's own tally and result callback
        // are left unused.
        for (std::size_t p = 0; p < pieces.size(); ++p) tasks.push_back({static_cast<std::uint32_t>(p), 0, 1});
        // Every piece has a slot of its own, written by the one worker that runs it.
        std::vector<SearchCounts> counts(pieces.size());
        const std::string failure = runChunks(
            tasks, settings.jobs,
            [&](unsigned worker, const ChunkTask& t, TrialTally&) {
                const Unit& u = pieces[t.point];
                counts[t.point] = run(worker, u.search, u.index, u.first, u.count);
            },
            [](const ChunkResult&) {});
        if (!failure.empty()) return failure;

        // A bisection's trials are those it asked for, whatever the runner says it ran.
        std::vector<SearchCounts> sums(outlines.size());
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            SearchCounts c = counts[p];
            if (!outlines[pieces[p].search].talkOff) {
                c.trials = pieces[p].count;
                // Keeps read within trials, or the unsigned subtraction that gives the lost
                // packets would wrap to a huge number.
                c.read = std::min<std::uint64_t>(c.read, c.trials);
                c.falseSure = std::min<std::uint64_t>(c.falseSure, c.trials);
                c.partial = std::min<std::uint64_t>(c.partial, c.trials);
            }
            sums[pieces[p].search].add(c);
        }
        for (std::size_t s = 0; s < outlines.size(); ++s) {
            Live& l = live[s];
            if (l.done) continue;
            SearchResult& result = results[s];
            if (outlines[s].talkOff) {
                result.talkOff = sums[s];
                l.done = true;
                ++done;
                continue;
            }
            l.step.add(sums[s]);
            const std::uint64_t lost = l.step.trials - l.step.read;
            // The sign is tested first, because -1 cast to unsigned would allow any loss. A step
            // can fail after any round but passes only with all its trials run: with 0 allowed, 49
            // read of the first 50 ends it there.
            const bool failed = allowed < 0 || lost > static_cast<std::uint64_t>(allowed);
            if (!failed && l.step.trials < settings.trialsPerStep) continue; // undecided: another round
            const std::int64_t index = *l.bisection.next();
            result.steps.push_back({index, l.step.read, l.step.trials, l.step.falseSure, l.step.partial, !failed});
            l.bisection.record(!failed);
            // Emptied before the next index starts, since both its trial numbers and its losses
            // are counted from here.
            l.step = {};
            if (l.bisection.done()) {
                result.outcome = l.bisection.outcome();
                result.limit = l.bisection.limit();
                result.beyond = l.bisection.beyond();
                l.done = true;
                ++done;
                continue;
            }
            if (std::string refusal = prepare(s, *l.bisection.next()); !refusal.empty()) return refusal;
        }
        if (progress) progress(done, outlines.size());
    }
    return {};
}

} // namespace kalvar::cli
