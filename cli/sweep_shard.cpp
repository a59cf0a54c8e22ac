/*
 * Writes the tallies of one share of a sweep's trials as lines of text, and merges a full set of
 * such texts into the figures of the whole run. sweepShardText and readSweepShard are the two
 * sides of one format, so a change to its lines or fields belongs in both. mergeSweepShards reads
 * the inputs, checks that they belong together, rebuilds the plan from the recorded command and
 * adds up the tallies. The writer and the merge both take a share's range from shardTrials, so the
 * ranges join without gap or overlap.
 */
#include "cli/sweep_shard.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include "cli/commands.h"
#include "kalvar_version.h"

namespace kalvar::cli {

namespace {
// Tallies per point: the workbench's algorithms and the other receivers, by their place.
constexpr std::size_t kTallySlots = std::tuple_size_v<TrialTally>;
} // namespace

namespace {

// True only when the whole text is one number that fits the type: from_chars skips no blanks and
// takes no plus sign, and the end test refuses a tail as in "12x". After a false return, value may
// still have been changed.
template <typename T>
bool number(std::string_view text, T& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Splits at single spaces. Two in a row give an empty part, which number then refuses; one at the
// end of the line adds no part. The parts point into the caller's text, which must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        parts.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return parts;
}

// One shard file read: its records, checked for form but not yet against the others.
struct SweepShard {
    std::string version;
    // The command as shellLine wrote it. The merge compares it as text between shards, then splits
    // it again to rebuild the plan.
    std::string run;
    ShardShare share;
    // From the first trial up to, but not including, end.
    TrialRange range;
    double seconds = 0;
    std::uint32_t points = 0;
    // By point, then by algorithm, both from 0 although the file counts them from 1. An entry
    // whose trials are 0 had no line in the file.
    std::vector<TrialTally> tallies;
};

// Reads the text of a shard; an empty text, or what is wrong with it.
std::string readSweepShard(const std::string& text, SweepShard& shard) {
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    // The writer closes each line with a newline. Without this test, a file cut in the middle of a
    // number could still parse, with a smaller value.
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return "it ends inside a line (cut short?)";
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    const std::string head = std::string("kalvar-shard ") + kSweepShardKind + " ";
    if (lines.empty() || lines[0].substr(0, head.size()) != head) return "not a sweep shard";
    int format = 0;
    if (!number(lines[0].substr(head.size()), format) || format != kSweepShardFormat)
        return "a sweep shard of format \"" + std::string(lines[0].substr(head.size())) + "\"; this kalvar-cli reads " +
               std::to_string(kSweepShardFormat);
    // Gives what follows the name and one space, or nothing when the line is absent or has another
    // name. Callers ask by fixed position, so the order of the header lines is part of the format.
    // The size test keeps line[name.size()] within the line.
    auto record = [&](std::size_t i, std::string_view name) -> std::optional<std::string_view> {
        if (i >= lines.size()) return std::nullopt;
        const std::string_view line = lines[i];
        if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ' ')
            return std::nullopt;
        return line.substr(name.size() + 1);
    };
    auto bad = [](std::size_t i, const std::string& what) { return "line " + std::to_string(i + 1) + ": " + what; };

    const auto version = record(1, "version");
    if (!version) return bad(1, "expected \"version ...\"");
    shard.version = *version;
    const auto run = record(2, "run");
    if (!run) return bad(2, "expected \"run kalvar-cli sweep ...\"");
    shard.run = *run;
    const auto share = record(3, "shard");
    // A missing record and one without a slash both give npos, so the first test below covers both
    // before share is dereferenced.
    const std::size_t slash = share ? share->find('/') : std::string_view::npos;
    if (slash == std::string_view::npos || !number(share->substr(0, slash), shard.share.index) ||
        !number(share->substr(slash + 1), shard.share.count) || shard.share.count == 0 ||
        shard.share.index >= shard.share.count)
        return bad(3, "expected \"shard K/N\" with K below N");
    const auto trials = record(4, "trials");
    const std::vector<std::string_view> range = trials ? fields(*trials) : std::vector<std::string_view>{};
    // An empty range is refused, so an accepted tally has at least one trial; the test for a
    // repeated tally relies on that.
    if (range.size() != 2 || !number(range[0], shard.range.first) || !number(range[1], shard.range.end) ||
        shard.range.end <= shard.range.first)
        return bad(4, "expected \"trials FIRST END\"");
    const auto seconds = record(5, "seconds");
    // Written as a negated comparison so that NaN, which from_chars accepts, is refused too.
    if (!seconds || !number(*seconds, shard.seconds) || !(shard.seconds >= 0)) return bad(5, "expected \"seconds S\"");
    const auto points = record(6, "points");
    // The bound is checked before the tallies are allocated, so a damaged count cannot ask for a
    // huge array.
    if (!points || !number(*points, shard.points) || shard.points == 0 || shard.points > kMaxPoints)
        return bad(6, "expected \"points P\" with P in 1.." + std::to_string(kMaxPoints));
    shard.tallies.assign(shard.points, TrialTally{});

    constexpr std::size_t kCells = kCombinationValues * kCombinationValues;
    // Entries 0 to 6 are the header lines read above.
    std::size_t i = 7;
    for (; i < lines.size() && lines[i] != "end"; ++i) {
        const auto tally = record(i, "tally");
        const std::vector<std::string_view> f = tally ? fields(*tally) : std::vector<std::string_view>{};
        std::uint32_t point = 0, algorithm = 0;
        // The tests run from left to right, so f[0] and f[1] are read only once the number of
        // fields is right: point, algorithm, four counts, then the cells.
        if (f.size() != 6 + kCells || !number(f[0], point) || !number(f[1], algorithm) || point < 1 ||
            point > shard.points || algorithm < 1 || algorithm > kTallySlots)
            return bad(i, "expected \"tally POINT ALGORITHM\", four counts and " + std::to_string(kCells) + " cells");
        AlgorithmTally& t = shard.tallies[point - 1][algorithm - 1];
        if (t.trials != 0) return bad(i, "point " + std::to_string(point) + ", algorithm " +
                                             std::to_string(algorithm) + " a second time");
        std::uint64_t* counts[4] = {&t.trials, &t.packetsRead, &t.digitErrors, &t.digits};
        for (std::size_t c = 0; c < 4; ++c) {
            if (!number(f[2 + c], *counts[c])) return bad(i, "a count that is not a number");
        }
        // The cells come row by row, as the writer's nested loops put them out: the cell with c
        // equal to kCombinationValues is the first of row 1.
        for (std::size_t c = 0; c < kCells; ++c) {
            if (!number(f[6 + c], t.confusion[c / kCombinationValues][c % kCombinationValues]))
                return bad(i, "a cell that is not a number");
        }
        // Each trial is one packet of eight positions, so a shard of 25 trials must show 200
        // digits in every tally.
        if (t.trials != shard.range.end - shard.range.first || t.packetsRead > t.trials || t.digits != 8 * t.trials ||
            t.digitErrors > t.digits)
            return bad(i, "counts that do not fit the shard's trials");
    }
    if (i >= lines.size()) return "no \"end\" line (cut short?)";
    // The "end" line must be the last, so two shard files joined into one are refused.
    if (i + 1 != lines.size()) return bad(i + 1, "text after the \"end\" line");
    return {};
}

std::string listOf(const std::vector<std::uint32_t>& numbers) {
    std::string text;
    for (std::uint32_t n : numbers) text += (text.empty() ? "" : ", ") + std::to_string(n);
    return text;
}

} // namespace

// Parses into a local copy, so share changes only on success. "3/4" is accepted and "4/4" is not.
std::string parseShardShare(const std::string& text, std::uint32_t trials, ShardShare& share) {
    const std::size_t slash = text.find('/');
    ShardShare s;
    if (slash == std::string::npos || !number(std::string_view(text).substr(0, slash), s.index) ||
        !number(std::string_view(text).substr(slash + 1), s.count) || s.count == 0 || s.index >= s.count)
        return "--shard \"" + text + "\": expected K/N with 0 <= K < N (shard 0 of 4 is 0/4)";
    // With no more shards than trials, each share gets at least one trial. An empty range would be
    // refused when the shard is read back.
    if (s.count > trials)
        return "--shard " + text + ": more shards than the " + std::to_string(trials) + " trials a point";
    share = s;
    return {};
}

// Each bound is rounded down, and the end of one share is the start of the next. 10 trials in 4
// shards give 0 to 2, 2 to 5, 5 to 7 and 7 to 10. The product is formed in 64 bits, since trials
// times k may not fit in 32.
TrialRange shardTrials(std::uint32_t trials, const ShardShare& share) {
    auto at = [&](std::uint64_t k) { return static_cast<std::uint32_t>(trials * k / share.count); };
    return {at(share.index), at(std::uint64_t{share.index} + 1)};
}

// run.trials is the count per point of the whole sweep, while the tallies must hold this share's
// trials alone; the reader refuses a tally whose count differs from the range.
std::string sweepShardText(const SweepRun& run, const ShardShare& share) {
    const TrialRange range = shardTrials(run.trials, share);
    // The merge takes the command only if "sweep" follows the program name, so run.arguments must
    // begin with that word.
    std::vector<std::string> words{"kalvar-cli"};
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    std::ostringstream text;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", run.seconds);
    text << "kalvar-shard " << kSweepShardKind << " " << kSweepShardFormat << "\n"
         << "version " << run.version << "\n"
         << "run " << shellLine(words) << "\n"
         << "shard " << share.index << "/" << share.count << "\n"
         << "trials " << range.first << " " << range.end << "\n"
         << "seconds " << seconds << "\n"
         << "points " << run.tallies.size() << "\n";
    for (std::size_t p = 0; p < run.tallies.size(); ++p) {
        for (std::size_t a = 0; a < kTallySlots; ++a) {
            const AlgorithmTally& t = run.tallies[p][a];
            // An algorithm that ran no trials gets no line, and the reader leaves its tally at
            // zero.
            if (t.trials == 0) continue;
            text << "tally " << p + 1 << " " << a + 1 << " " << t.trials << " " << t.packetsRead << " "
                 << t.digitErrors << " " << t.digits;
            for (const auto& row : t.confusion) {
                for (std::uint64_t cell : row) text << " " << cell;
            }
            text << "\n";
        }
    }
    text << "end\n";
    return text.str();
}

// Expects at least one input, since the first shard is the reference for the others. Returns
// kExitOutput for an input it refuses, kExitUsage when a shard is there twice or missing, and
// otherwise the status of the output steps. The figures are written last, after all the checks.
int mergeSweepShards(const std::vector<ShardInput>& inputs, const SweepOutputs& outputs, std::ostream& out,
                     std::ostream& err) {
    auto refuse = [&err](const std::string& name, const std::string& why) {
        err << "kalvar-cli: merge: " << name << ": " << why << "\n";
        return kExitOutput;
    };
    std::vector<SweepShard> shards(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (const std::string why = readSweepShard(inputs[i].text, shards[i]); !why.empty())
            return refuse(inputs[i].name, why);
        // The recorded command is worked out again by this program further down, so the versions
        // must agree for the plan to be the same.
        if (shards[i].version != kVersion)
            return refuse(inputs[i].name, "made by kalvar-cli " + shards[i].version + ", this is " + kVersion +
                                              ": merge with the program that ran the shards");
        if (i > 0 && shards[i].run != shards[0].run)
            return refuse(inputs[i].name, "a shard of another run than " + inputs[0].name + " (" + shards[i].run +
                                              " against " + shards[0].run + ")");
    }

    const std::uint32_t count = shards[0].share.count;
    // inputs.size() marks a shard that has not turned up, as no input has that index.
    std::vector<std::size_t> holder(count, inputs.size());
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const ShardShare& s = shards[i].share;
        if (s.count != count)
            return refuse(inputs[i].name, "shard " + std::to_string(s.index) + " of " + std::to_string(s.count) +
                                              ", but " + inputs[0].name + " is one of " + std::to_string(count));
        if (holder[s.index] != inputs.size()) {
            err << "kalvar-cli: merge: shard " << s.index << " of " << count << " twice: " << inputs[holder[s.index]].name
                << " and " << inputs[i].name << "\n";
            return kExitUsage;
        }
        holder[s.index] = i;
    }
    std::vector<std::uint32_t> missing;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (holder[k] == inputs.size()) missing.push_back(k);
    }
    if (!missing.empty()) {
        err << "kalvar-cli: merge: shard" << (missing.size() == 1 ? " " : "s ") << listOf(missing) << " of " << count
            << " missing\n";
        return kExitUsage;
    }

    // The run itself, rebuilt from its command as the shards' sweep built it.
    std::vector<std::string> words;
    if (!splitShellLine(shards[0].run, words) || words.size() < 2 || words[0] != "kalvar-cli" || words[1] != "sweep")
        return refuse(inputs[0].name, "its run is not a kalvar-cli sweep command");
    // Drops the program name, so that the words begin with "sweep", as run.arguments does in the
    // writer.
    words.erase(words.begin());
    PreparedSweep prepared;
    // Collects the messages of the preparation, so that the refusal can name the input along with
    // the reason.
    std::ostringstream why;
    if (prepareSweepFromArguments(words, prepared, why) != kExitOk) {
        std::string reason = why.str();
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        return refuse(inputs[0].name, "its run is refused: " + reason);
    }
    // The ranges are worked out afresh from the run's own trial count. As each shard index is held
    // exactly once, matching ranges mean that every trial of a point is covered once.
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const TrialRange expected = shardTrials(prepared.trials, shards[i].share);
        if (shards[i].range.first != expected.first || shards[i].range.end != expected.end)
            return refuse(inputs[i].name, "its trials are not those of shard " + std::to_string(shards[i].share.index) +
                                              " of " + std::to_string(count));
        if (shards[i].points != prepared.plan.points.size())
            return refuse(inputs[i].name, std::to_string(shards[i].points) + " points where the run has " +
                                              std::to_string(prepared.plan.points.size()));
    }
    if (const int status = checkSweepOutputs(outputs, prepared.plan, "merge", err); status != kExitOk) return status;

    SweepRun run;
    // run only points to the plan, so prepared must live until the outputs are written.
    run.plan = &prepared.plan;
    run.seed = prepared.seed;
    run.trials = prepared.trials;
    run.version = shards[0].version;
    run.arguments = prepared.arguments;
    run.changedSettings = prepared.changedSettings;
    run.shards = count;
    run.tallies.assign(prepared.plan.points.size(), TrialTally{});
    for (const SweepShard& s : shards) {
        // Adds up the shards' own times, which is more than the time that passed if they ran side
        // by side.
        run.seconds += s.seconds;
        for (std::size_t p = 0; p < run.tallies.size(); ++p) {
            for (std::size_t a = 0; a < kTallySlots; ++a) run.tallies[p][a].add(s.tallies[p][a]);
        }
    }
    // Every shard ran the same algorithms at every point.
    for (std::size_t p = 0; p < run.tallies.size(); ++p) {
        for (std::size_t a = 0; a < kTallySlots; ++a) {
            // An algorithm that ran in all the shards adds up to the full count, and one that ran
            // in none stays at 0. With 100 trials in 4 shards, a sum of 75 means that one shard
            // lacks it at this point.
            const std::uint64_t t = run.tallies[p][a].trials;
            if (t != 0 && t != prepared.trials)
                return refuse(inputs[0].name, "the shards ran different algorithms at point " + std::to_string(p + 1));
        }
    }
    return writeSweepOutputs(run, outputs, "merge", out, err);
}

} // namespace kalvar::cli
