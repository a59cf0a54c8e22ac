/*
 * Turns finished searches into text and back. On the way out, options, counts and steps become
 * lines with a digest over each group. On the way in, a merge parses all texts, makes sure that
 * they come from one run and hold each share once, and rebuilds the configuration from the first
 * shard's option lines. Each search line is then checked against that configuration, and a
 * bisection's outcome is computed again from its steps. The parsing helpers return the end of a
 * sentence, empty on success, and the merge puts the shard's name in front.
 */
#include "cli/limits/shards.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <sstream>

#include "base/settings.h"
#include "base/text_utils.h"
#include "cli/common/messages.h"
#include "cli/common/text_formats.h"
#include "cli/limits/outputs.h"
#include "cli/limits/run.h"
#include "cli/sweep/sweep_report.h"
#include "cli/sweep/sweep_shard.h"
#include "kalvar_version.h"

namespace kalvar::cli::limits {

// std::from_chars takes no blank or sign for an unsigned type and reports a number past 64 bits as
// an error. The end is compared as well because it stops quietly at the first other character:
// "12x" gives 12 without an error. value has then been changed although the result is false, so
// use it only after true.
bool readUnsigned(const std::string& text, std::uint64_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

namespace {

// --- Shard files ---------------------------------------------------------------------------
//
//   kalvar-shard limits 4
//   version TEXT               the program that ran the searches
//   shard K/N
//   option NAME=VALUE          the run's options, one a line, in a fixed order
//   search I QUANTITY RECEIVER STEP...      a bisection: per step index:read:trials:falsesure:partial
//   search I talk-off RECEIVER MINUTES ANSWERS FALSE
//   digest record HEX          shardDigest of the version, shard and option lines
//   digest searches HEX        shardDigest of the search lines
//   end
//
// The digests show an edit that still reads as a run's (a seed changed in every shard, a count
// within its bounds); anyone can compute them again, so they check integrity, not authorship.

std::string escaped(const std::string& text) {
    // One option must stay one line, since parseShard reads line by line. The backslash is escaped
    // too, otherwise a text holding a backslash followed by n would come back as a line break.
    std::string e;
    for (const char ch : text) {
        if (ch == '\\') e += "\\\\";
        else if (ch == '\n') e += "\\n";
        else if (ch == '\r') e += "\\r";
        else e += ch;
    }
    return e;
}

// The character after a backslash is consumed with it, so two backslashes and an n give one
// backslash and an n, not a line break. A pair that escaped does not write loses its backslash; a
// lone backslash at the end stays.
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

// Seventeen significant digits bring any finite double back unchanged: 0.1 is written as
// 0.10000000000000001. Equal values give equal lines, which the merge needs as it compares options
// as text.
std::string exactNumber(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// The order matters twice: the merge compares these lines as text across shards, and the record
// digest runs over them. A new option needs a branch in readOptionLine as well, or the merge
// refuses the shard.
std::vector<std::string> optionLines(const LimitsOptions& o) {
    std::vector<std::string> lines = {
        "receiver=" + escaped(o.receivers),
        "quantity=" + escaped(o.quantities),
        "trials=" + std::to_string(o.trials),
        "criterion=" + exactNumber(o.criterion),
        "seed=" + std::to_string(o.seed),
        "hours=" + exactNumber(o.hours),
        "talk-off=" + escaped(o.talkOff),
        "stream=" + std::string(o.stream ? "1" : "0"),
        "aligned=" + std::string(o.aligned ? "1" : "0"),
    };
    // An unset rate has no line. The lists below give one line per entry in their own order, so
    // the same entries in another order count as another run.
    if (o.lineRate) lines.push_back("line-rate=" + std::to_string(*o.lineRate));
    for (const std::string& r : o.resolutions) lines.push_back("resolution=" + escaped(r));
    for (const std::string& r : o.ranges) lines.push_back("range=" + escaped(r));
    for (const std::string& a : o.assignments) lines.push_back("set=" + escaped(a));
    return lines;
}

// One option line back into the options; false when it is none of them.
bool readOptionLine(const std::string& line, LimitsOptions& o) {
    // Only the first equals sign splits the line, so a value may hold more of them: "set=a=1"
    // gives the key set and the value a=1.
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
    else if (key == "aligned") o.aligned = value == "1";
    else if (key == "line-rate") {
        long long rate = 0;
        if (!integer(rate) || !lineRateRefusal(rate).empty()) return false;
        o.lineRate = rate;
    } else if (key == "resolution") o.resolutions.push_back(value);
    else if (key == "range") o.ranges.push_back(value);
    else if (key == "set") o.assignments.push_back(value);
    else return false;
    return true;
}

// The search's result from its steps, replayed through the bisection, so that a step list that
// no run could have made is refused.
bool replaySteps(const LimitsConfig& c, const std::vector<LimitStep>& steps, std::int64_t last, SearchResult& r) {
    // The file holds no verdict for a step; it is derived here. A step fails when more than the
    // allowed number of trials were not read: with 2 allowed, 37 read of 40 leaves 3 and fails. A
    // negative allowance fails every step.
    const std::int64_t allowed = failuresAllowed(c.trials, c.criterion);
    Bisection b(last);
    r.steps.clear();
    for (LimitStep s : steps) {
        // done() is asked first because next() is dereferenced right after it. Refusing read above
        // trials also keeps the unsigned difference below from wrapping round to a huge number of
        // failures.
        if (b.done() || *b.next() != s.index || s.read > s.trials || s.trials > c.trials || s.falseSure > s.trials ||
            s.partial > s.trials)
            return false;
        const bool failed = allowed < 0 || s.trials - s.read > static_cast<std::uint64_t>(allowed);
        // Only a failed step may have fewer trials than the run asks for, as further trials cannot
        // undo its failures. With 100 trials and 2 failures allowed, 39 read of 40 has decided
        // nothing, so it is refused.
        if (!failed && s.trials != c.trials) return false;
        s.passed = !failed;
        b.record(s.passed);
        r.steps.push_back(s);
    }
    // Too few steps are refused here, too many by done() inside the loop.
    if (!b.done()) return false;
    r.outcome = b.outcome();
    r.limit = b.limit();
    r.beyond = b.beyond();
    return true;
}

// The shard's first line and what follows it; an empty text or why it is refused.
struct ParsedShard {
    std::string recordDigest, searchesDigest;     // as the file gives them
    std::string recordComputed, searchesComputed; // as its lines give them
    std::string version;
    // Once parseShard has accepted the shard line, k lies in 1..n.
    unsigned k = 0, n = 0;
    std::vector<std::string> optionLines;
    std::vector<std::vector<std::string>> searches; // the words of each search line
};

// The first three lines have fixed places; after them option, search and digest lines may come in
// any order up to "end". The digests are computed here but not compared: mergeLimitShards does
// that after its other checks.
std::string parseShard(const std::string& text, ParsedShard& shard) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) return "is empty";
    if (line != kLimitShardMark) {
        // rfind from position 0 can match only at the start, so this is a prefix test. The longer
        // prefix is tried before the shorter one, which would match it too and give the less exact
        // message.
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
        // The numbers are compared in 64 bits, so the casts below lose nothing. "0/3" is accepted
        // and becomes k = 1, n = 3, while "3/3" is refused. The upper bound on n also limits the
        // table that the merge sizes by it.
        if (slash == std::string::npos || !readUnsigned(kn.substr(0, slash), k) ||
            !readUnsigned(kn.substr(slash + 1), n) || n == 0 || k >= n || n > 1'000'000)
            return "has a bad shard line \"" + visibleText(line) + "\"";
        shard.k = static_cast<unsigned>(k) + 1; // counted from 1 here, from 0 in the file
        shard.n = static_cast<unsigned>(n);
    }
    // line still holds the shard line here. These must be the lines that shardText digests, in the
    // same order and with their leading words; the format line is not among them.
    std::vector<std::string> recordLines = {"version " + shard.version, line}, searchLines;
    bool ended = false;
    while (std::getline(in, line)) {
        if (ended) return "goes on after its \"end\" line";
        if (line == "end") {
            ended = true;
        } else if (line.rfind("option ", 0) == 0) {
            shard.optionLines.push_back(line.substr(7));
            recordLines.push_back(line);
        } else if (line.rfind("digest record ", 0) == 0 && shard.recordDigest.empty()) {
            shard.recordDigest = line.substr(14);
        } else if (line.rfind("digest searches ", 0) == 0 && shard.searchesDigest.empty()) {
            shard.searchesDigest = line.substr(16);
        } else if (line.rfind("search ", 0) == 0) {
            // The digest takes the line as it stands, while the words are split at blanks.
            // Quantity and receiver names must therefore hold no blank, or the words after them
            // would shift.
            searchLines.push_back(line);
            std::vector<std::string> words;
            std::istringstream w(line.substr(7));
            for (std::string word; w >> word;) words.push_back(word);
            shard.searches.push_back(std::move(words));
        } else {
            return "has a line that is no part of a limits shard: \"" + visibleText(line, 60) + "\"";
        }
    }
    if (!ended) return "is cut short (no \"end\" line)";
    if (shard.recordDigest.empty() || shard.searchesDigest.empty())
        return "lacks its \"digest record\" or \"digest searches\" line";
    shard.recordComputed = shardDigest({recordLines.begin(), recordLines.end()});
    shard.searchesComputed = shardDigest({searchLines.begin(), searchLines.end()});
    return {};
}

// Every search's result from its line of a shard.
std::string readSearch(const LimitsConfig& c, const std::vector<std::string>& words, std::size_t& index,
                       SearchResult& r) {
    // r is filled piece by piece, so it and index count only when the returned text is empty. The
    // names are compared as well as the number, which catches a line whose number fits the run but
    // whose search is another.
    std::uint64_t i = 0;
    if (words.size() < 3 || !readUnsigned(words[0], i) || i >= c.searches.size()) return "has a search the run has not";
    index = static_cast<std::size_t>(i);
    const Search& s = c.searches[index];
    const QuantityPlan& q = quantityOf(c, s);
    if (words[1] != q.quantity->name || words[2] != receiverOf(c, s).name)
        return "has search " + words[0] + " for another quantity or receiver";
    if (q.quantity->talkOff()) {
        // t is another name for r.talkOff, so the last part of the condition compares the minutes
        // that readUnsigned has just stored.
        const SearchCounts& t = r.talkOff;
        if (words.size() != 6 || !readUnsigned(words[3], r.talkOff.minutes) ||
            !readUnsigned(words[4], r.talkOff.answers) || !readUnsigned(words[5], r.talkOff.falseAnswers) ||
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
        // The added 1 makes up for what the division cuts off: at 44100 samples a second, windows
        // of 1024 give 2583 + 1 = 2584 a minute. max() prevents a division by zero, and the 64-bit
        // 60 keeps the product from overflowing 32 bits.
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
        std::vector<std::string> parts;
        for (std::size_t from = 0;;) {
            // "3:98:100:0:1" becomes index 3, read 98, trials 100, falseSure 0 and partial 1. Two
            // colons in a row give an empty part, which readUnsigned refuses.
            const std::size_t colon = word.find(':', from);
            parts.push_back(word.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
        std::uint64_t idx = 0;
        LimitStep step;
        if (parts.size() != 5 || !readUnsigned(parts[0], idx) || !readUnsigned(parts[1], step.read) ||
            !readUnsigned(parts[2], step.trials) || !readUnsigned(parts[3], step.falseSure) ||
            !readUnsigned(parts[4], step.partial) || idx > static_cast<std::uint64_t>(q.last))
            return "has a damaged step \"" + visibleText(word, 40) + "\" in search " + words[0];
        step.index = static_cast<std::int64_t>(idx);
        steps.push_back(step);
    }
    if (!replaySteps(c, steps, q.last, r)) return "has steps in search " + words[0] + " that no bisection makes";
    return {};
}

} // namespace

std::string shardText(const LimitsConfig& c, unsigned k, unsigned n, const std::vector<std::size_t>& chosen,
                      const std::vector<SearchResult>& results) {
    // k counts from 1 and is written from 0, so it must not be 0. results[i] belongs to the search
    // chosen[i]; its line carries the search's number in the whole run, by which the merge puts it
    // back in place.
    std::vector<std::string> record = {std::string("version ") + kVersion,
                                       "shard " + std::to_string(k - 1) + "/" + std::to_string(n)};
    for (const std::string& line : optionLines(c.options)) record.push_back("option " + line);
    std::ostringstream text;
    text << kLimitShardMark << "\n";
    for (const std::string& line : record) text << line << "\n";
    std::vector<std::string> searchLines;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const Search& s = c.searches[chosen[i]];
        const SearchResult& r = results[i];
        std::ostringstream line;
        line << "search " << chosen[i] << " " << quantityOf(c, s).quantity->name << " " << receiverOf(c, s).name;
        if (quantityOf(c, s).quantity->talkOff()) {
            line << " " << r.talkOff.minutes << " " << r.talkOff.answers << " " << r.talkOff.falseAnswers;
        } else {
            for (const LimitStep& step : r.steps)
                line << " " << step.index << ":" << step.read << ":" << step.trials << ":" << step.falseSure << ":"
                     << step.partial;
        }
        searchLines.push_back(line.str());
        text << searchLines.back() << "\n";
    }
    // Both digests run over the lines without their line breaks, just as parseShard collects them.
    text << "digest record " << shardDigest({record.begin(), record.end()}) << "\ndigest searches "
         << shardDigest({searchLines.begin(), searchLines.end()}) << "\nend\n";
    return text.str();
}

} // namespace kalvar::cli::limits

namespace kalvar::cli {

using namespace limits;

// On success refusal is empty; on a refusal the returned text is. The checks build on one another:
// the runs must agree before the table of holders, which is sized by the first shard's N, and the
// configuration must stand before the searches, which are read against it.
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
            refusal = nameOf(i) + " was made by kalvar-cli " + visibleText(shards[i].version) + ", this is " +
                      kVersion + ": merge with the program that ran the shards";
            return {};
        }
        // N is part of the text, so the same options split into another number of shares count as
        // another run.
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
    // Indexed by k, so slot 0 stays unused. shards.size() is no valid position in the list and
    // marks a share that nobody holds yet.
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
    // Results are placed by search number, so the order in which the shards are given does not
    // change the report.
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
            // Search i belongs to share i modulo N: with 3 shards, search 7 belongs to 1/3, whose
            // k is 2. readSearch has already bounded index, so seen[index] is in range.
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
    // Last, as every record agrees and every count fits: the digests, which show an edit that
    // keeps to the bounds (a seed changed in every shard, a count a run could give).
    for (std::size_t i = 0; i < shards.size(); ++i) {
        // Two digests for each shard let the message tell a changed record from changed searches.
        if (shards[i].recordDigest != shards[i].recordComputed) {
            refusal = nameOf(i) + "'s record (version, share, options) does not match its digest: edited or damaged "
                                  "since the shard was written";
            return {};
        }
        if (shards[i].searchesDigest != shards[i].searchesComputed) {
            refusal =
                nameOf(i) + "'s searches do not match their digest: edited or damaged since the shard was written";
            return {};
        }
    }
    return formText(config, results, form);
}

} // namespace kalvar::cli
