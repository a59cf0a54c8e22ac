/*
 * Turns one share of a sweep's trials into a text with digests, and reads a set of such texts back
 * into the figures of the whole sweep. Writer and merge both compute a share's trials with one
 * function, so shares that hold each index once cover the trials without gap or overlap. Merge
 * first checks each text for form, then the shards against each other, then against the plan
 * rebuilt from their run line, and last their digests. Only after that are the tallies added slot
 * by slot and handed to the sweep's outputs. A refusal names the shard at fault where a majority
 * or the plan can tell it.
 */
#include "cli/sweep/sweep_shard.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include "base/settings.h"
#include "base/text_utils.h"
#include "cli/commands/commands.h"
#include "kalvar_version.h"

namespace kalvar::cli {

namespace {
// The confusion matrix laid out flat, row by row, as a tally line holds it.
constexpr std::size_t kCells = kCombinationValues * kCombinationValues;
// A tally line's counts: trials, packets read, digit errors, digits, false-sure and partial trials.
constexpr std::size_t kCounts = 6;
// A trial's windows per algorithm: its signal holds at most kMaxSamples samples and a window at
// least one, so no trial adds more to an algorithm's confusion matrix.
constexpr std::uint64_t kMostWindowsPerTrial = kMaxSamples;
// Wall time of one shard's trials beyond any that a run takes (some 30 years).
constexpr double kMostShardSeconds = 1e9;
} // namespace

namespace {

// Takes the text only when all of it is one number: "12" passes, while "12x", " 12", "+12" and an
// empty text are refused, as is a value outside the range of T. The value may have been written
// even on a refusal ("12x" leaves 12), so callers use it only after true.
template <typename T>
bool number(std::string_view text, T& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Splits at single spaces into views of the line, which must outlive them. Two spaces in a row
// give an empty field, which then fails as a name or a number; one space at the very end adds no
// field.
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
    // Reading fills both the given and the computed digests but does not compare them.
    // mergeSweepShards does that last, so that a more telling refusal comes first.
    std::string recordDigest, talliesDigest;     // as the file gives them
    std::string recordComputed, talliesComputed; // as its lines give them
    std::string version;
    std::string run;
    ShardShare share;
    // The first trial and the one past the last, so the shard's count of trials is end - first.
    TrialRange range;
    double seconds = 0;
    std::uint32_t points = 0;
    std::vector<TrialTally> tallies;
};

// Reads the text of a shard; an empty text, or what is wrong with it.
std::string readSweepShard(const std::string& text, SweepShard& shard) {
    // Views into the text, which has to stay alive and unchanged while they are used; what the
    // shard keeps is copied out of them.
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        // Each line, the last included, must end in a newline, so a file cut inside its last line
        // is told here instead of being read with a shortened number.
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return "it ends inside a line (cut short?)";
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    const std::string head = std::string("kalvar-shard ") + kSweepShardKind + " ";
    if (lines.empty() || lines[0].substr(0, head.size()) != head) return "not a sweep shard";
    int format = 0;
    // Older formats are told apart first, since for them there is a remedy to give; a newer or
    // unreadable format falls to the general refusal below.
    if (number(lines[0].substr(head.size()), format) && format >= 1 && format < kSweepShardFormat)
        return "a sweep shard of format " + std::to_string(format) + ", which an older kalvar-cli wrote (" +
               (format == 1   ? "its receivers by number"
                : format == 2 ? "no false-sure and partial counts"
                              : "no digests") +
               "); this kalvar-cli reads format " + std::to_string(kSweepShardFormat) +
               ": run the shard again with this version";
    if (!number(lines[0].substr(head.size()), format) || format != kSweepShardFormat)
        return "a sweep shard of format \"" + visibleText(lines[0].substr(head.size())) + "\"; this kalvar-cli reads " +
               std::to_string(kSweepShardFormat);
    // The value of line i when it starts with the name and a space. The space is part of the test,
    // so "runs x" is no "run" record; "run " with nothing after it gives an empty value, not a
    // missing one.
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
    // A missing record counts as one without a slash, so the test below stops before it touches
    // the empty optional.
    const std::size_t slash = share ? share->find('/') : std::string_view::npos;
    if (slash == std::string_view::npos || !number(share->substr(0, slash), shard.share.index) ||
        !number(share->substr(slash + 1), shard.share.count) || shard.share.count == 0 ||
        shard.share.index >= shard.share.count)
        return bad(3, "expected \"shard K/N\" with K below N");
    const auto trials = record(4, "trials");
    const std::vector<std::string_view> range = trials ? fields(*trials) : std::vector<std::string_view>{};
    // An empty range is refused here. The tally lines rely on that: their trials must equal end -
    // first, which is therefore at least 1.
    if (range.size() != 2 || !number(range[0], shard.range.first) || !number(range[1], shard.range.end) ||
        shard.range.end <= shard.range.first)
        return bad(4, "expected \"trials FIRST END\"");
    const auto seconds = record(5, "seconds");
    // from_chars also reads "inf" and "nan" into a double, hence the test for a finite value. The
    // upper bound keeps the sum over the shards finite as well.
    if (!seconds || !number(*seconds, shard.seconds) || !std::isfinite(shard.seconds) || !(shard.seconds >= 0) ||
        shard.seconds > kMostShardSeconds)
        return bad(5, "expected \"seconds S\" with S from 0 to " +
                          std::to_string(static_cast<long long>(kMostShardSeconds)));
    const auto points = record(6, "points");
    // The bound comes before the tallies are allocated, so a damaged number cannot ask for an
    // arbitrary amount of memory.
    if (!points || !number(*points, shard.points) || shard.points == 0 || shard.points > kMaxPoints)
        return bad(6, "expected \"points P\" with P in 1.." + std::to_string(kMaxPoints));
    shard.tallies.assign(shard.points, TrialTally{});

    // The six record lines, version to points. The format line stays outside, as it does in
    // sweepShardText.
    shard.recordComputed = shardDigest({lines.begin() + 1, lines.begin() + 7});
    std::size_t i = 7;
    // The tally lines run up to the first digest or "end" line. Their number is not fixed, because
    // the writer leaves out receivers without trials.
    for (; i < lines.size() && lines[i] != "end" && lines[i].substr(0, 7) != "digest "; ++i) {
        const auto tally = record(i, "tally");
        const std::vector<std::string_view> f = tally ? fields(*tally) : std::vector<std::string_view>{};
        std::uint32_t point = 0;
        // Receivers go by name in the file, so a slot may have another number in the program that
        // reads it.
        const std::optional<std::size_t> slot = f.size() > 1 ? tallySlotNamed(f[1]) : std::nullopt;
        if (f.size() != 2 + kCounts + kCells || !number(f[0], point) || !slot || point < 1 || point > shard.points)
            return bad(i, "expected \"tally POINT RECEIVER\", " + std::to_string(kCounts) + " counts and " +
                              std::to_string(kCells) + " cells");
        AlgorithmTally& t = shard.tallies[point - 1][*slot];
        // Trials other than 0 mark a slot as filled. That holds because a line with 0 trials is
        // refused below, the shard's range being at least one trial long.
        if (t.trials != 0)
            return bad(i, "point " + std::to_string(point) + ", receiver " + receiverName(*slot) + " a second time");
        // The same order as sweepShardText writes them in; a change to one needs the same change
        // in the other, and a new format number.
        std::uint64_t* counts[kCounts] = {&t.trials, &t.packetsRead, &t.digitErrors,
                                          &t.digits, &t.falseSure,   &t.partial};
        for (std::size_t c = 0; c < kCounts; ++c) {
            if (!number(f[2 + c], *counts[c])) return bad(i, "a count that is not a number");
        }
        for (std::size_t c = 0; c < kCells; ++c) {
            // Cell c belongs to row c / kCombinationValues and column c % kCombinationValues, the
            // row-by-row order of the writer.
            if (!number(f[2 + kCounts + c], t.confusion[c / kCombinationValues][c % kCombinationValues]))
                return bad(i, "a cell that is not a number");
        }
        // Each trial sends one packet of eight positions, so 5 trials must show exactly 40 digits,
        // at most 40 digit errors and at most 5 packets read. Trials are tested first, so the
        // product 8 * trials is formed only from a number that fits the range.
        if (t.trials != shard.range.end - shard.range.first || t.packetsRead > t.trials || t.digits != 8 * t.trials ||
            t.digitErrors > t.digits || t.falseSure > t.trials || t.partial > t.trials)
            return bad(i, "counts that do not fit the shard's trials");
        // The cells count the windows of the trials, by combination sent and decided: together
        // no more than the trials' windows. A reference receiver decides no windows.
        const std::uint64_t windows = tallyReceiver(*slot).reference ? 0 : t.trials * kMostWindowsPerTrial;
        // The sum stays at or below windows throughout, so windows - cells cannot wrap and neither
        // can the sum. With 10 windows and 7 counted, a cell of 3 passes and one of 4 is refused.
        // For a reference receiver, whose bound is 0, any cell above 0 is refused.
        std::uint64_t cells = 0;
        for (const auto& row : t.confusion) {
            for (const std::uint64_t cell : row) {
                if (cell > windows - cells)
                    return bad(i, "cells that hold more windows than " + std::to_string(t.trials) + " trials have");
                cells += cell;
            }
        }
    }
    // From the line after "points" up to the digests. Without tally lines this is the digest of no
    // lines, which the writer gives too.
    shard.talliesComputed = shardDigest({lines.begin() + 7, lines.begin() + static_cast<std::ptrdiff_t>(i)});
    // Exactly what shardDigest prints: 16 digits in lower case, with leading zeros.
    const auto hex = [](std::string_view digits) {
        return digits.size() == 16 && digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    };
    // Both digests in this fixed order. A file that ends here was cut at a line's end, which the
    // newline test above cannot see.
    for (auto [what, digest] :
         {std::pair{"digest record", &shard.recordDigest}, std::pair{"digest tallies", &shard.talliesDigest}}) {
        if (i >= lines.size()) return "no \"end\" line (cut short?)";
        const auto given = record(i, what);
        if (!given || !hex(*given)) return bad(i, "expected \"" + std::string(what) + " HEX\" (16 hex digits)");
        *digest = *given;
        ++i;
    }
    if (i >= lines.size() || lines[i] != "end") {
        if (i >= lines.size()) return "no \"end\" line (cut short?)";
        return bad(i, "expected \"end\"");
    }
    // Text past "end" is covered by neither digest, so it is refused instead of ignored.
    if (i + 1 != lines.size()) return bad(i + 1, "text after the \"end\" line");
    return {};
}

std::string listOf(const std::vector<std::uint32_t>& numbers) {
    std::string text;
    for (std::uint32_t n : numbers) text += (text.empty() ? "" : ", ") + std::to_string(n);
    return text;
}

// Two records that differ, each shown from a little before the place where they part, so that a
// long run line shows what tells the two apart.
std::string againstText(const std::string& a, const std::string& b) {
    // The length of the part both records share; where one is the start of the other, it is the
    // length of the shorter.
    std::size_t parting = 0;
    while (parting < a.size() && parting < b.size() && a[parting] == b[parting]) ++parting;
    // From the word that starts some way before the parting.
    const std::size_t space = parting > 24 ? a.rfind(' ', parting - 24) : std::string::npos;
    // With the parting at 60, the last space at or before 36 is sought and the text shown from the
    // character after it. Without such a space, or with a parting at 24 or before, both records
    // are shown from their start.
    const std::size_t from = space == std::string::npos ? 0 : space + 1;
    const auto shown = [from](const std::string& t) {
        return (from > 0 ? "..." : "") + visibleText(std::string_view(t).substr(std::min(from, t.size())), 80);
    };
    return shown(a) + " against " + shown(b);
}

// The receivers that ran trials at a point, one character each, as a record to compare.
std::string receiversRun(const TrialTally& tally) {
    // Three slots of which the first and third ran give "101"; the position is the slot, which
    // mergeSweepShards uses to turn the record back into names.
    std::string ran;
    for (const AlgorithmTally& t : tally) ran += t.trials != 0 ? '1' : '0';
    return ran;
}

} // namespace

// The 64-bit FNV-1a hash of the lines, each followed by a newline, as 16 hex digits. The newline
// keeps the line breaks in the hash, so "ab", "c" and "a", "bc" differ. Writer and reader must
// pass the same lines, or every shard is refused.
std::string shardDigest(const std::vector<std::string_view>& lines) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto add = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    };
    for (const std::string_view line : lines) {
        for (const char c : line) add(static_cast<unsigned char>(c));
        add('\n');
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Nothing when all records are equal, which includes none or one. Otherwise the result names two
// that differ; `told` says that `odd` is the one against a majority.
std::optional<ShardDisagreement> shardDisagreement(const std::vector<std::string>& records) {
    // records.size() stands for "none differs", and the loop stops at the first that does.
    std::size_t differing = records.size();
    for (std::size_t i = 1; i < records.size() && differing == records.size(); ++i) {
        if (records[i] != records[0]) differing = i;
    }
    if (differing == records.size()) return std::nullopt;
    // The only record that can hold a majority (Boyer and Moore's vote), then whether it does.
    std::size_t candidate = 0, lead = 0;
    // For A, B, B the lead goes 1, 0, 1 and the candidate ends as the third record. Adding
    // size_t(-1) takes one away by unsigned wrap; the lead is at least 1 then, as at 0 record i
    // has just become the candidate and equals itself.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (lead == 0) candidate = i;
        lead += records[i] == records[candidate] ? 1 : std::size_t(-1);
    }
    const auto holders = static_cast<std::size_t>(std::count(records.begin(), records.end(), records[candidate]));
    // More than half, not just the most: 2 of 3 tell the odd one, 1 of 2 or 2 of 4 do not. A, B, B
    // gives odd 0 and other 1.
    if (2 * holders > records.size()) {
        // The search has no bound of its own. It ends because the candidate itself holds its
        // record, and because the records are known to differ, so one without it exists too.
        const auto first = [&](bool holding) {
            std::size_t i = 0;
            while ((records[i] == records[candidate]) != holding) ++i;
            return i;
        };
        return ShardDisagreement{first(false), first(true), true};
    }
    // No majority: the first record and the first that differs from it, with neither blamed.
    return ShardDisagreement{differing, 0, false};
}

// Returns an empty text on success, else the message to show. `share` is written only on success.
std::string parseShardShare(const std::string& text, std::uint32_t trials, ShardShare& share) {
    const std::size_t slash = text.find('/');
    ShardShare s;
    if (slash == std::string::npos || !number(std::string_view(text).substr(0, slash), s.index) ||
        !number(std::string_view(text).substr(slash + 1), s.count) || s.count == 0 || s.index >= s.count)
        return "--shard \"" + text + "\": expected K/N with 0 <= K < N (shard 0 of 4 is 0/4)";
    // With more shards than trials some share would be empty, and readSweepShard refuses a shard
    // without trials.
    if (s.count > trials)
        return "--shard " + text + ": more shards than the " + std::to_string(trials) + " trials a point";
    share = s;
    return {};
}

// Share K runs from trials * K / N up to, not including, trials * (K + 1) / N, rounded down. 10
// trials in 4 shards give 0-2, 2-5, 5-7 and 7-10: each end is the next start, and sizes differ by
// at most one. The product is formed in 64 bits, where it cannot overflow for 32-bit trials and K.
TrialRange shardTrials(std::uint32_t trials, const ShardShare& share) {
    auto at = [&](std::uint64_t k) { return static_cast<std::uint32_t>(trials * k / share.count); };
    return {at(share.index), at(std::uint64_t{share.index} + 1)};
}

// The run must hold this share's tallies but the trials of the whole sweep, as the share's range
// is worked out from them here.
std::string sweepShardText(const SweepRun& run, const ShardShare& share) {
    const TrialRange range = shardTrials(run.trials, share);
    // The program's name goes in front so that the line reads as a full command; merge checks for
    // it and takes it off again.
    std::vector<std::string> words{"kalvar-cli"};
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    std::ostringstream text;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", run.seconds);
    text << "version " << run.version << "\n"
         << "run " << shellLine(words) << "\n"
         << "shard " << share.index << "/" << share.count << "\n"
         << "trials " << range.first << " " << range.end << "\n"
         << "seconds " << seconds << "\n"
         << "points " << run.tallies.size() << "\n";
    // Points are numbered from 1 in the file and from 0 in memory.
    for (std::size_t p = 0; p < run.tallies.size(); ++p) {
        for (std::size_t a = 0; a < kTallySlots; ++a) {
            const AlgorithmTally& t = run.tallies[p][a];
            // A receiver that did not run gets no line, which merge reads back as a tally of
            // zeros.
            if (t.trials == 0) continue;
            text << "tally " << p + 1 << " " << tallyReceiver(a).name << " " << t.trials << " " << t.packetsRead << " "
                 << t.digitErrors << " " << t.digits << " " << t.falseSure << " " << t.partial;
            for (const auto& row : t.confusion) {
                for (std::uint64_t cell : row) text << " " << cell;
            }
            text << "\n";
        }
    }
    // The digests of what was written, line by line as merge reads it.
    const std::string body = text.str();
    std::vector<std::string_view> lines;
    // The body ends in a newline, so each search finds one and the loop ends exactly at the end of
    // the text.
    for (std::string_view rest = body; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    const auto tallies = lines.begin() + 6;
    return "kalvar-shard " + std::string(kSweepShardKind) + " " + std::to_string(kSweepShardFormat) + "\n" + body +
           "digest record " + shardDigest({lines.begin(), tallies}) + "\ndigest tallies " +
           shardDigest({tallies, lines.end()}) + "\nend\n";
}

// Refusals of a shard's contents return kExitOutput; a set with a shard twice or missing returns
// kExitUsage. The first problem found ends the merge, before any output is written.
int mergeSweepShards(const std::vector<ShardInput>& inputs, const SweepOutputs& outputs, std::ostream& out,
                     std::ostream& err) {
    auto refuse = [&err](const std::string& name, const std::string& why) {
        err << "kalvar-cli: merge: " << name << ": " << why << "\n";
        return kExitOutput;
    };
    // Shards whose copies of a record differ: the odd one named where it can be told ("NAME: a
    // shard of another run than OTHER"), else both ("A and B are shards of different runs").
    auto refuseOdd = [&](const ShardDisagreement& d, const std::string& odd, const std::string& both,
                         const std::vector<std::string>& records) {
        // The values shown follow the order of the names: the odd shard first when it is told,
        // else the other one first.
        if (d.told)
            return refuse(inputs[d.odd].name, odd + " than " + inputs[d.other].name + " (" +
                                                  againstText(records[d.odd], records[d.other]) + ")");
        err << "kalvar-cli: merge: " << inputs[d.other].name << " and " << inputs[d.odd].name << " " << both << " ("
            << againstText(records[d.other], records[d.odd]) << "); nothing tells which of them is damaged\n";
        return kExitOutput;
    };
    std::vector<SweepShard> shards(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (const std::string why = readSweepShard(inputs[i].text, shards[i]); !why.empty())
            return refuse(inputs[i].name, why);
        // The version is tested before the run line is used, since another version might build
        // another plan from the same arguments.
        if (shards[i].version != kVersion)
            return refuse(inputs[i].name, "made by kalvar-cli " + visibleText(shards[i].version) + ", this is " +
                                              kVersion + ": merge with the program that ran the shards");
    }
    // The share counts become text so that one comparison and one form of message serve both.
    std::vector<std::string> runs, splits;
    for (const SweepShard& s : shards) {
        runs.push_back(s.run);
        splits.push_back("one of " + std::to_string(s.share.count));
    }
    if (const auto d = shardDisagreement(runs))
        return refuseOdd(*d, "a shard of another run", "are shards of different runs", runs);
    if (const auto d = shardDisagreement(splits))
        return refuseOdd(*d, "a shard of another split", "are shards of different splits", splits);

    // Needs at least one input. All shards agree on the count by now, so any of them could give
    // it.
    const std::uint32_t count = shards[0].share.count;
    // Which input holds each share, with inputs.size() for none. The index fits, as reading
    // required it below the shard's count and the counts are equal.
    std::vector<std::size_t> holder(count, inputs.size());
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const ShardShare& s = shards[i].share;
        if (holder[s.index] != inputs.size()) {
            err << "kalvar-cli: merge: shard " << s.index << " of " << count
                << " twice: " << inputs[holder[s.index]].name << " and " << inputs[i].name << "\n";
            return kExitUsage;
        }
        holder[s.index] = i;
    }
    std::vector<std::uint32_t> missing;
    // With duplicates refused above, no gap here means that each share is held exactly once,
    // whatever the order of the inputs.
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
    words.erase(words.begin());
    PreparedSweep prepared;
    std::ostringstream why;
    // Messages go to a stream of their own, so that the refusal can put the shard's name in front
    // and show them on one line.
    if (prepareSweepFromArguments(words, prepared, why) != kExitOk) {
        std::string reason = why.str();
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        return refuse(inputs[0].name, "its run is refused: " + visibleText(reason, 240));
    }
    // The ranges are worked out again from the run's trials instead of being taken from the file.
    // As each share is held once, matching ranges cover each trial of a point exactly once.
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const TrialRange expected = shardTrials(prepared.trials, shards[i].share);
        if (shards[i].range.first != expected.first || shards[i].range.end != expected.end)
            return refuse(inputs[i].name, "its trials are not those of shard " + std::to_string(shards[i].share.index) +
                                              " of " + std::to_string(count));
        // The loops below index every shard's tallies by the plan's points and depend on this.
        if (shards[i].points != prepared.plan.points.size())
            return refuse(inputs[i].name, std::to_string(shards[i].points) + " points where the run has " +
                                              std::to_string(prepared.plan.points.size()));
    }
    // Every shard ran the same receivers at every point (a tally line lost or edited shows here).
    // Where they differ and no majority tells the odd one, the one of the two that differs from
    // what the run switches on at the point.
    for (std::size_t p = 0; p < prepared.plan.points.size(); ++p) {
        std::vector<std::string> ran;
        for (const SweepShard& s : shards) ran.push_back(receiversRun(s.tallies[p]));
        std::optional<ShardDisagreement> d = shardDisagreement(ran);
        if (!d) continue;
        // Typical for two shards, where one against one is no majority.
        if (!d->told) {
            const SweepPlan& plan = prepared.plan;
            std::string planned;
            for (std::size_t a = 0; a < kTallySlots; ++a) {
                const TallyReceiver r = tallyReceiver(a);
                // A reference receiver is switched on for the whole plan, an algorithm by the
                // settings of the point, so the expected record may change from point to point.
                const bool on = r.reference ? (a == kSpandspTally && plan.spandsp) || (a == kLinearTally && plan.linear)
                                            : plan.algorithms && algorithmOn(r.algorithm, plan.points[p].settings);
                planned += on ? '1' : '0';
            }
            // The plan decides only when exactly one of the two matches it. If "110" is planned
            // and the records are "110" and "100", the second is odd; if neither matches, both are
            // named.
            if ((ran[d->odd] == planned) != (ran[d->other] == planned)) {
                if (ran[d->odd] == planned) std::swap(d->odd, d->other);
                d->told = true;
            }
        }
        // The same order as `ran`, so the indices in d still fit; these texts serve only the
        // message.
        std::vector<std::string> names;
        for (const std::string& record : ran) {
            std::string text;
            for (std::size_t a = 0; a < record.size(); ++a) {
                if (record[a] == '1') text += (text.empty() ? "" : ",") + receiverName(a);
            }
            names.push_back(text.empty() ? "no receiver" : "receivers " + text);
        }
        const std::string at = " at point " + std::to_string(p + 1);
        return refuseOdd(*d, "other receivers" + at, "ran different receivers" + at, names);
    }
    // Last, as every record agrees and every count fits: the digests, which show an edit that
    // keeps to the bounds (a seed changed in every shard, a count within its trials).
    for (std::size_t i = 0; i < shards.size(); ++i) {
        if (shards[i].recordDigest != shards[i].recordComputed)
            return refuse(inputs[i].name, "its record (version, run, share, trials, points) does not match its "
                                          "digest: edited or damaged since the shard was written");
        if (shards[i].talliesDigest != shards[i].talliesComputed)
            return refuse(inputs[i].name,
                          "its tallies do not match their digest: edited or damaged since the shard was written");
    }
    // Before the sums, so an output that cannot be used ends the merge with that check's own
    // status.
    if (const int status = checkSweepOutputs(outputs, prepared.plan, "merge", err); status != kExitOk) return status;

    SweepRun run;
    // Points into `prepared`, which therefore has to outlive the writing of the outputs below.
    run.plan = &prepared.plan;
    run.seed = prepared.seed;
    run.trials = prepared.trials;
    run.version = shards[0].version;
    run.arguments = prepared.arguments;
    run.changedSettings = prepared.changedSettings;
    run.shards = count;
    run.tallies.assign(prepared.plan.points.size(), TrialTally{});
    // The sums cannot wrap: every shard's trials are its share of the run's (at most 10^7 in
    // all), and each line's counts and cells were bounded by its trials when it was read.
    for (const SweepShard& s : shards) {
        // The total over the shards, which is more than the time that passed when they ran side by
        // side.
        run.seconds += s.seconds;
        for (std::size_t p = 0; p < run.tallies.size(); ++p) {
            // Slots that no shard ran add zeros and stay at 0 trials.
            for (std::size_t a = 0; a < kTallySlots; ++a) run.tallies[p][a].add(s.tallies[p][a]);
        }
    }
    return writeSweepOutputs(run, outputs, "merge", out, err);
}

} // namespace kalvar::cli
