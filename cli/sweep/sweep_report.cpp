/*
 * Turns the tallies of a sweep into rates with confidence intervals and writes them as CSV, JSON
 * or a text table. The three writers walk plan.points and run.tallies by the same index and get
 * their figures through forEachAlgorithm, so they agree on the rates and on which receivers are
 * left out. Pass or fail is decided in rowPasses alone, and the verdict counts build on it. The
 * command that repeats a run is quoted by shellLine, and splitShellLine takes such a line apart
 * again. The run is only read, and nothing is kept between calls.
 */
#include "cli/sweep/sweep_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "cli/common/text_formats.h"
#include "signal/mf_code.h"

namespace kalvar::cli {

namespace {

// Prints v with a fixed number of decimals: fixed(12.34, 1) gives "12.3". Text beyond 47
// characters would be cut, far more than the rates and totals here need.
std::string fixed(double v, int decimals) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// The non-zero cells, row by row: "sent/decided=windows" joined by ";".
std::string confusionCells(const AlgorithmTally& t) {
    std::string text;
    for (int r = 0; r < kCombinationValues; ++r) {
        for (int c = 0; c < kCombinationValues; ++c) {
            if (t.confusion[r][c] == 0) continue;
            // The separator is a semicolon, not a comma, so the whole list fits in one CSV field
            // without quotes, as in "3/4=2;5/0=1".
            if (!text.empty()) text += ';';
            text += std::to_string(r) + "/" + std::to_string(c) + "=" + std::to_string(t.confusion[r][c]);
        }
    }
    return text;
}

// A run counts as a preset when its plan names one. The writers then label points by row name and
// add the pass or fail results.
bool isPreset(const SweepRun& run) { return !run.plan->preset.empty(); }

// What lay under the answers, for the table's and the CSV's first line: ", under speech at
// -10 dB" (the level against the answer's tones), or nothing.
std::string underText(const SweepPlan& plan) {
    if (plan.underSource.empty()) return {};
    char level[32];
    // The sign is always printed, so 6 reads "+6" and -10 reads "-10". Zero would come out as "+0"
    // and is therefore written as a plain "0" below.
    std::snprintf(level, sizeof level, "%+g", plan.underLevelDb);
    return ", under " + plan.underSource + " at " + (plan.underLevelDb == 0.0 ? "0" : level) + " dB against the answer";
}

// What the table's and the CSV's first line say after the arrival: what lay under the answers,
// and ", receiver 5 reading the line at 15000 Hz" when it did not read it at the default rate.
std::string lineText(const SweepPlan& plan) {
    std::string text = underText(plan);
    // The rate is mentioned only when the line was read and at a rate other than the default; the
    // JSON gives it for every linear run.
    if (plan.linear && plan.lineRate != kDefaultLineRate)
        text += ", receiver 5 reading the line at " + std::to_string(plan.lineRate) + " Hz";
    return text;
}

// The characters a word may hold without quotes. shellLine leaves words made only of these bare,
// and splitShellLine accepts no others outside quotes, apart from the space and the escaped quote.
// Because both use this one test, whatever the first writes the second can read; a character added
// here changes both.
bool plainShellCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_+-=:,./%@").find(c) != std::string_view::npos;
}

// The command that writes the same figures again, the given output option at its end.
std::string reproducingLine(const SweepRun& run, const char* output) {
    // The arguments stay separate words until shellLine quotes them, so an argument with a space
    // survives: "a" and "b c" with "--csv" give kalvar-cli a 'b c' --csv.
    std::vector<std::string> words{"kalvar-cli"};
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    words.emplace_back(output);
    return shellLine(words);
}

// The changed settings as one line, each quoted as a word of its own so that a space inside a
// value cannot be taken for the gap between two settings: a=1 and b=x y give a=1 'b=x y'. Without
// any changes the text is "none".
std::string changedSettingsText(const SweepRun& run) {
    std::string text;
    for (const std::string& a : run.changedSettings) {
        if (!text.empty()) text += ' ';
        text += shellLine({a});
    }
    return text.empty() ? "none" : text;
}

// The worst mix-up of a point: the most frequent off-diagonal cell between two combinations
// that were sent, as "3>?" with its share of the windows that carried the sent one.
std::string worstConfusion(const AlgorithmTally& t) {
    int bestR = -1, bestC = -1;
    std::uint64_t best = 0;
    // Row 0 is left out as a sent value, while column 0 still counts as a decision.
    for (int r = 1; r < kCombinationValues; ++r) {
        for (int c = 0; c < kCombinationValues; ++c) {
            // The comparison is strict, so of equally frequent cells the first one wins: the
            // lowest row, then the lowest column. Empty cells never win, which leaves bestR at -1
            // when there was no mix-up.
            if (r != c && t.confusion[r][c] > best) {
                best = t.confusion[r][c];
                bestR = r;
                bestC = c;
            }
        }
    }
    if (bestR < 0) return "-";
    std::uint64_t sent = 0;
    // The share is taken of the whole row, right decisions included. With 190 right, 8 in the
    // worst cell and 2 in another, it is 8 / 200, or "4.00 %". The sum is at least best, so it is
    // not zero.
    for (int c = 0; c < kCombinationValues; ++c) sent += t.confusion[bestR][c];
    return combinationText(static_cast<unsigned>(bestR)).text + ">" +
           combinationText(static_cast<unsigned>(bestC)).text + " " +
           fixed(100.0 * static_cast<double>(best) / static_cast<double>(sent), 2) + " %";
}

// The figures of one receiver at one point; only the receivers that ran trials have any.
struct Figures {
    std::size_t index; // its place in the tally (cli/common/tally_receivers.h)
    std::string name;  // receiverName
    // Refers to the tally inside the run instead of copying it with its confusion matrix.
    const AlgorithmTally& tally;
    // The two point in opposite directions: packets is the rate of packets read, digits the rate
    // of digits that were wrong.
    RateInterval packets, digits;
    RateInterval falseSure, partial; // of the trials
};

// Calls visit once for each receiver with trials, in the order of the tally, with the rates
// already worked out. All the writers go through here, so their rows come in the same order and
// none shows a receiver that did not run. The Figures passed is a temporary that holds a reference
// into the tally, so a visitor must not keep it after it returns.
template <typename Visit>
void forEachAlgorithm(const TrialTally& tally, Visit visit) {
    for (std::size_t a = 0; a < tally.size(); ++a) {
        const AlgorithmTally& t = tally[a];
        if (t.trials == 0) continue;
        visit(Figures{a, receiverName(a), t, wilsonInterval(t.packetsRead, t.trials),
                      wilsonInterval(t.digitErrors, t.digits), wilsonInterval(t.falseSure, t.trials),
                      wilsonInterval(t.partial, t.trials)});
    }
}

// A receiver in the JSON: the workbench's by their number (the line's 5 too), another maker's by
// name.
nlohmann::ordered_json receiverJson(std::size_t slot) {
    // The result is a JSON number or a JSON string depending on the receiver, so readers of the
    // document must be ready for both. A reference receiver whose number is 0 is the case that
    // gets its name.
    const TallyReceiver r = tallyReceiver(slot);
    if (r.reference == nullptr) return nlohmann::ordered_json(r.algorithm);
    if (r.reference->number != 0) return nlohmann::ordered_json(r.reference->number);
    return nlohmann::ordered_json(std::string(r.name));
}

} // namespace

// The Wilson score interval for k hits in n tries, with z the width in standard deviations; k must
// not exceed n. Unlike the plain rate plus or minus an error, it keeps a sensible width at rates
// of 0 and 1. With z = 1.96, 50 of 100 gives about 0.404 to 0.596, and 100 of 100 gives about
// 0.963 to 1. With no tries nothing is known, so the rate is 0 and the interval runs from 0 to 1.
RateInterval wilsonInterval(std::uint64_t k, std::uint64_t n, double z) {
    if (n == 0) return {0, 0, 1};
    const double nn = static_cast<double>(n);
    const double p = static_cast<double>(k) / nn;
    const double z2 = z * z;
    const double denominator = 1 + z2 / nn;
    const double centre = (p + z2 / (2 * nn)) / denominator;
    const double half = z * std::sqrt(p * (1 - p) / nn + z2 / (4 * nn * nn)) / denominator;
    RateInterval r{p, std::max(0.0, centre - half), std::min(1.0, centre + half)};
    // At these ends the formula gives exactly 0 or 1, but floating-point rounding can miss it by a
    // hair; the exact value is put in.
    if (k == 0) r.low = 0;
    if (k == n) r.high = 1;
    return r;
}

// The lower end of the interval has to reach the limit, not the measured rate, so a row with few
// trials can fail even when every packet was read. At z = 1.96, 100 of 100 only proves about
// 0.963. A receiver without trials does not pass; callers that should pass over it test the trials
// first.
bool rowPasses(const AlgorithmTally& t) {
    return t.trials > 0 && wilsonInterval(t.packetsRead, t.trials).low >= kMustAcceptRate;
}

// Joins words into one line for a POSIX shell. Words of plain characters go in bare; others, the
// empty word among them, are put in single quotes. A single quote cannot stand inside such quotes,
// so it closes them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string shellLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty()) line += ' ';
        if (!w.empty() && std::all_of(w.begin(), w.end(), plainShellCharacter)) {
            line += w;
            continue;
        }
        line += '\'';
        for (char c : w) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

// The reverse of shellLine, for the quoting that function writes and not for shell syntax in
// general. Neighbouring pieces join into one word: 'it'\''s' is read as it, then a quote, then s,
// which gives it's. An unclosed quote, a backslash before anything but a single quote, or any
// other bare character returns false, and words may then hold the part read so far.
bool splitShellLine(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    // Tells an empty quoted word from no word at all: '' adds an empty word, while several spaces
    // in a row add nothing.
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string::npos) return false;
            word += line.substr(i + 1, close - i - 1);
            // Jumps to the closing quote; the loop's own step then moves past it.
            i = close;
            inWord = true;
        } else if (c == '\\') {
            if (i + 1 >= line.size() || line[i + 1] != '\'') return false;
            word += '\'';
            ++i;
            inWord = true;
        } else if (plainShellCharacter(c)) {
            word += c;
            inWord = true;
        } else {
            return false;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return true;
}

// Adds up, for every receiver that ran, how many rows it ran, how many passed and where it gave
// wrong answers as sure. With three rows that pass, pass and fail and have 0, 2 and 1 false-sure
// trials, it returns rows 3, passed 2, falseSureRows 2, passedFalseSure 1 and falseSure 3.
// False-sure answers are counted beside the passes and do not take a pass away.
std::vector<AlgorithmVerdict> presetVerdicts(const SweepRun& run) {
    std::vector<AlgorithmVerdict> verdicts;
    for (std::size_t a = 0; a < std::tuple_size_v<TrialTally>; ++a) {
        AlgorithmVerdict v{a, 0, 0};
        for (const TrialTally& tally : run.tallies) {
            const AlgorithmTally& t = tally[a];
            if (t.trials == 0) continue;
            ++v.rows;
            if (rowPasses(t)) ++v.passed;
            if (t.falseSure == 0) continue;
            ++v.falseSureRows;
            if (rowPasses(t)) ++v.passedFalseSure;
            v.falseSure += t.falseSure;
        }
        if (v.rows > 0) verdicts.push_back(v);
    }
    return verdicts;
}

// Goes by the receivers that ran: a place without trials is skipped and does not count as a
// failure. One failing receiver in one row is enough for false.
bool allRowsPass(const SweepRun& run) {
    for (const TrialTally& tally : run.tallies) {
        for (const AlgorithmTally& t : tally) {
            if (t.trials > 0 && !rowPasses(t)) return false;
        }
    }
    return true;
}

void writeCsv(const SweepRun& run, std::ostream& out) {
    const SweepPlan& plan = *run.plan;
    // The two comment lines are written only when the command's arguments are known; without them
    // the file begins with the column names.
    if (!run.arguments.empty()) {
        std::string settings = changedSettingsText(run);
        // Line breaks become spaces, as a setting's text may contain one and the rest would then
        // stand as a line of its own without the "#".
        std::replace_if(
            settings.begin(), settings.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        out << "# made by kalvar-cli " << run.version << "; seed " << run.seed << ", " << run.trials
            << " trials a point; answers " << (plan.aligned ? "on the window grid" : "arriving at random times")
            << lineText(plan) << "; settings other than the defaults: " << settings << "\n";
        std::string line = reproducingLine(run, "--csv");
        // A text setting may hold a line break, which would end the comment early.
        std::replace_if(
            line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        out << "# " << line << "\n";
    }
    out << "point";
    // The columns that only a preset has, "row" and "pass", are switched by the same test here and
    // in the rows below. Names and values must keep the same order in both places.
    if (isPreset(run)) out << ",row";
    for (const SweepAxis& a : plan.axes) out << "," << a.field;
    out << ",algorithm,trials,packets_read,packet_rate,packet_low,packet_high,digit_errors,digits,"
           "digit_error_rate,digit_error_low,digit_error_high";
    if (isPreset(run)) out << ",pass";
    out << ",confusion,false_sure,false_sure_rate,false_sure_low,false_sure_high,partial,partial_rate,partial_low,"
           "partial_high\n";
    for (std::size_t p = 0; p < plan.points.size(); ++p) {
        forEachAlgorithm(run.tallies[p], [&](const Figures& f) {
            const AlgorithmTally& t = f.tally;
            const RateInterval& packets = f.packets;
            const RateInterval& digits = f.digits;
            // Points are numbered from 1 in the output; the index into plan.points and run.tallies
            // starts at 0.
            out << p + 1;
            // The row's name is free text and goes through csvField, while the axis values are
            // written as they are.
            if (isPreset(run)) out << "," << csvField(plan.points[p].label);
            for (const std::string& v : plan.points[p].values) out << "," << v;
            out << "," << f.name << "," << t.trials << "," << t.packetsRead << "," << fixed(packets.rate, 6) << ","
                << fixed(packets.low, 6) << "," << fixed(packets.high, 6) << "," << t.digitErrors << "," << t.digits
                << "," << fixed(digits.rate, 6) << "," << fixed(digits.low, 6) << "," << fixed(digits.high, 6);
            if (isPreset(run)) out << "," << (rowPasses(t) ? "pass" : "fail");
            out << "," << confusionCells(t) << "," << t.falseSure << "," << fixed(f.falseSure.rate, 6) << ","
                << fixed(f.falseSure.low, 6) << "," << fixed(f.falseSure.high, 6) << "," << t.partial << ","
                << fixed(f.partial.rate, 6) << "," << fixed(f.partial.low, 6) << "," << fixed(f.partial.high, 6)
                << "\n";
        });
    }
}

void writeJson(const SweepRun& run, std::ostream& out) {
    const SweepPlan& plan = *run.plan;
    using Json = nlohmann::ordered_json;
    // The ordered kind of JSON object keeps its keys in the order they are added, so the order of
    // the statements below is the order in the output.
    Json doc;
    if (!run.arguments.empty()) {
        Json settings = Json::object();
        for (const std::string& a : run.changedSettings) {
            // Split at the first "=", so a value may contain more of them: name=a=b gives the key
            // "name" and the value "a=b".
            const std::size_t eq = a.find('=');
            settings[a.substr(0, eq)] = a.substr(eq + 1);
        }
        doc["run"] = {
            {"program", "kalvar-cli"},        {"version", run.version}, {"command", reproducingLine(run, "--json")},
            {"arguments", run.arguments},     {"seed", run.seed},       {"trials", run.trials},
            {"settings", std::move(settings)}};
    }
    // Seed and trials stand here as well as under "run", because that part is present only when
    // the arguments are known.
    doc["seed"] = run.seed;
    doc["trials"] = run.trials;
    doc["randomNumbers"] = plan.randomNumbers;
    doc["arrival"] = plan.aligned ? "aligned" : "random";
    if (!plan.underSource.empty()) doc["under"] = {{"source", plan.underSource}, {"levelDb", plan.underLevelDb}};
    if (plan.linear) doc["lineRate"] = plan.lineRate;
    if (isPreset(run)) {
        doc["preset"] = plan.preset;
        doc["mustAcceptRate"] = kMustAcceptRate;
        doc["pass"] = allRowsPass(run);
        Json verdicts = Json::array();
        // A receiver's "pass" means that all the rows it ran passed, while the document's "pass"
        // above covers all receivers together.
        for (const AlgorithmVerdict& v : presetVerdicts(run))
            verdicts.push_back({{"algorithm", receiverJson(v.index)},
                                {"rows", v.rows},
                                {"rowsPassed", v.passed},
                                {"pass", v.passed == v.rows},
                                {"rowsFalseSure", v.falseSureRows},
                                {"rowsPassedFalseSure", v.passedFalseSure},
                                {"falseSure", v.falseSure}});
        doc["verdicts"] = std::move(verdicts);
    }
    Json vary = Json::array();
    for (const SweepAxis& a : plan.axes) {
        Json values = Json::array();
        // The plan keeps axis values as text; they are turned into numbers here and for each point
        // below in the same way, so the two can be matched.
        for (const std::string& v : a.values) values.push_back(axisValueNumber(v));
        vary.push_back({{"field", a.field}, {"values", std::move(values)}});
    }
    doc["vary"] = std::move(vary);
    Json points = Json::array();
    for (std::size_t p = 0; p < plan.points.size(); ++p) {
        Json point;
        point["point"] = p + 1;
        if (isPreset(run)) {
            point["row"] = plan.points[p].label;
            point["settings"] = plan.points[p].assignments;
        }
        Json values = Json::object();
        for (std::size_t a = 0; a < plan.axes.size(); ++a)
            values[plan.axes[a].field] = axisValueNumber(plan.points[p].values[a]);
        point["values"] = std::move(values);
        Json algorithms = Json::array();
        forEachAlgorithm(run.tallies[p], [&](const Figures& f) {
            const AlgorithmTally& t = f.tally;
            const RateInterval& packets = f.packets;
            const RateInterval& digits = f.digits;
            Json j;
            j["algorithm"] = receiverJson(f.index);
            j["trials"] = t.trials;
            j["packetsRead"] = t.packetsRead;
            j["packetRate"] = packets.rate;
            // Two numbers in braces become a JSON array, lower end first.
            j["packetInterval"] = {packets.low, packets.high};
            j["digitErrors"] = t.digitErrors;
            j["digits"] = t.digits;
            j["digitErrorRate"] = digits.rate;
            j["digitErrorInterval"] = {digits.low, digits.high};
            if (isPreset(run)) j["pass"] = rowPasses(t);
            Json confusion = Json::array();
            // The whole matrix with its zeros, sent value by row and decided value by column; the
            // CSV lists only the cells that are not zero.
            for (const auto& row : t.confusion) confusion.push_back(row);
            j["confusion"] = std::move(confusion);
            j["falseSure"] = t.falseSure;
            j["falseSureRate"] = f.falseSure.rate;
            j["falseSureInterval"] = {f.falseSure.low, f.falseSure.high};
            j["partial"] = t.partial;
            j["partialRate"] = f.partial.rate;
            j["partialInterval"] = {f.partial.low, f.partial.high};
            algorithms.push_back(std::move(j));
        });
        point["algorithms"] = std::move(algorithms);
        points.push_back(std::move(point));
    }
    doc["points"] = std::move(points);
    // The document is built in full before anything is written, and goes out as a single line.
    out << doc.dump() << "\n";
}

void writeTable(const SweepRun& run, std::ostream& out) {
    const SweepPlan& plan = *run.plan;
    std::string what;
    if (isPreset(run)) {
        what = "preset " + plan.preset;
    } else if (plan.axes.empty()) {
        what = "one point";
    } else {
        // Two axes are joined as "first x second".
        for (const SweepAxis& a : plan.axes) what += (what.empty() ? "" : " x ") + a.field;
    }
    out << "Sweep of " << what << ": " << plan.points.size() << " point" << (plan.points.size() == 1 ? "" : "s")
        << " x " << run.trials << " trials, seed " << run.seed
        << (plan.randomNumbers ? ", random numbers" : ", the answer's own number")
        << (plan.stream ? ", decoded as a stream" : "")
        << (plan.aligned ? ", answers on the window grid" : ", answers arriving at random times") << lineText(plan)
        << "\n";

    // Left columns: the point's values or the row's name.
    std::vector<std::string> heads;
    if (isPreset(run)) heads.push_back("row");
    for (const SweepAxis& a : plan.axes) heads.push_back(a.field);
    std::vector<std::size_t> widths;
    for (std::size_t h = 0; h < heads.size(); ++h) {
        // A column is as wide as its heading or its longest cell, whichever is longer, so all
        // values must be looked at before the first line is written.
        std::size_t w = heads[h].size();
        for (const SweepPoint& p : plan.points) {
            w = std::max(w, isPreset(run) ? (h == 0 ? p.label.size() : 0) : p.values[h].size());
        }
        widths.push_back(w);
    }
    // Fills up to width w, with the text at the right or the left edge. Longer text is not cut; it
    // pushes the rest of its line to the right.
    auto pad = [](const std::string& s, std::size_t w, bool right) {
        const std::string fill(w > s.size() ? w - s.size() : 0, ' ');
        return right ? fill + s : s + fill;
    };
    std::string headLeft;
    // Row names of a preset stand at the left of their column, axis values at the right. The
    // heading is kept for the second table, which has the same left columns.
    for (std::size_t h = 0; h < heads.size(); ++h) headLeft += pad(heads[h], widths[h], !isPreset(run)) + "  ";
    const auto pointLeft = [&](std::size_t p) {
        std::string left;
        for (std::size_t h = 0; h < heads.size(); ++h) {
            const std::string cell = isPreset(run) ? plan.points[p].label : plan.points[p].values[h];
            left += pad(cell, widths[h], !isPreset(run)) + "  ";
        }
        return left;
    };
    std::string line = headLeft;
    // The receiver's column: "alg", as wide as the longest name of a receiver in the run.
    std::size_t nameWidth = 3;
    for (const TrialTally& tally : run.tallies) {
        for (std::size_t a = 0; a < tally.size(); ++a) {
            if (tally[a].trials > 0) nameWidth = std::max(nameWidth, receiverName(a).size());
        }
    }
    line += pad("alg", nameWidth, false) +
            "  packets read        95 % interval      digit errors  95 % interval     worst mix-up";
    if (isPreset(run)) line += "  verdict";
    out << line << "\n";
    for (std::size_t p = 0; p < plan.points.size(); ++p) {
        forEachAlgorithm(run.tallies[p], [&](const Figures& f) {
            const AlgorithmTally& t = f.tally;
            const RateInterval& packets = f.packets;
            const RateInterval& digits = f.digits;
            line = pointLeft(p) + pad(f.name, nameWidth, true) + "  ";
            // The widths fit the longest usual texts: "100.0 %" has 7 characters and "(1000/1000)"
            // has 11. The fixed spaces in the heading rely on them, so both have to change
            // together.
            line += pad(fixed(100 * packets.rate, 1) + " %", 7, true) + " " +
                    pad("(" + std::to_string(t.packetsRead) + "/" + std::to_string(t.trials) + ")", 11, false) + " ";
            line +=
                pad("[" + fixed(100 * packets.low, 1) + ", " + fixed(100 * packets.high, 1) + "]", 14, false) + "    ";
            line += pad(fixed(100 * digits.rate, 2) + " %", 8, true) + "      ";
            line += pad("[" + fixed(100 * digits.low, 2) + ", " + fixed(100 * digits.high, 2) + "]", 16, false) + "  ";
            const std::string worst = worstConfusion(t);
            // A row that passes with wrong answers reported as sure is no clean pass.
            const std::string verdict =
                std::string(rowPasses(t) ? "pass" : "FAIL") + (t.falseSure > 0 ? ", false sure" : "");
            // The mix-up is padded only when a verdict follows; otherwise it ends the line and
            // needs no spaces after it.
            line += isPreset(run) ? pad(worst, 12, false) + "  " + verdict : worst;
            out << line << "\n";
        });
    }
    // The answers given out as sure that are wrong, and those given out as not sure, beside the
    // same points: a table of their own, as one line with both would run far past 100 characters.
    out << "False-sure answers (complete, consistent, wrong) and partial ones (not complete and consistent), "
           "of the trials:\n";
    out << headLeft << pad("alg", nameWidth, false) << "  false sure          95 % interval     partial             "
        << "95 % interval\n";
    for (std::size_t p = 0; p < plan.points.size(); ++p) {
        forEachAlgorithm(run.tallies[p], [&](const Figures& f) {
            const AlgorithmTally& t = f.tally;
            // Both groups of columns in the second table are shares of the same trials and look
            // alike, so one helper writes them.
            const auto cells = [&](std::uint64_t k, const RateInterval& r) {
                return pad(fixed(100 * r.rate, 2) + " %", 8, true) + " " +
                       pad("(" + std::to_string(k) + "/" + std::to_string(t.trials) + ")", 11, false) + " " +
                       pad("[" + fixed(100 * r.low, 2) + ", " + fixed(100 * r.high, 2) + "]", 16, false);
            };
            // The last interval is padded like the others, so the spaces it leaves at the end of
            // the line are taken off afterwards.
            line = pointLeft(p) + pad(f.name, nameWidth, true) + "  " + cells(t.falseSure, f.falseSure) + "  " +
                   cells(t.partial, f.partial);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out << line << "\n";
        });
    }
    if (isPreset(run)) {
        for (const AlgorithmVerdict& v : presetVerdicts(run)) {
            out << "Must accept, " << receiverLabel(v.index) << ": " << v.passed << " of " << v.rows
                << " rows pass (a row passes when the 95 % interval of its packets read lies at or above "
                << fixed(100 * kMustAcceptRate, 0) << " %)\n";
            // Receivers without false-sure answers get no second line. The number of rows that
            // pass in spite of them is given because such a row still counts as passed.
            if (v.falseSureRows > 0)
                out << "  false sure: a wrong number given as complete and consistent in " << v.falseSure << " trial"
                    << (v.falseSure == 1 ? "" : "s") << " of " << v.falseSureRows << " row"
                    << (v.falseSureRows == 1 ? "" : "s") << " (" << v.passedFalseSure << " of those rows pass)\n";
        }
    }
    // Multiplied as floating-point numbers, so a large sweep cannot overflow an integer type.
    // Trials are counted per point, not once more for each receiver.
    const double total = static_cast<double>(run.trials) * static_cast<double>(plan.points.size());
    // For merged shards the time is the sum over all of them, so neither a thread count nor a
    // speed is given and the function ends here.
    if (run.shards > 0) {
        out << "Trials: " << fixed(total, 0) << " merged from " << run.shards << " shard"
            << (run.shards == 1 ? "" : "s") << ", which took " << fixed(run.seconds, 2) << " s in all\n";
        return;
    }
    out << "Trials: " << fixed(total, 0) << " in " << fixed(run.seconds, 2) << " s "
        << (run.jobs == 1 ? std::string("in one thread") : "on " + std::to_string(run.jobs) + " worker threads");
    // A run too short to measure gets no speed, which avoids dividing by zero. 2000 trials in 4 s
    // read "(500 trials/s)".
    if (run.seconds > 0) out << " (" << fixed(total / run.seconds, 0) << " trials/s)";
    out << "\n";
}

// Reads the number at the start of an axis value; the JSON and the curve's x positions both come
// from here. std::from_chars ignores the locale, so the decimal sign is always a point, but it
// refuses a leading "+", which is therefore removed first: "+6" gives 6. Text that does not start
// with a number gives 0, and whatever follows the number is ignored.
double axisValueNumber(const std::string& text) {
    double v = 0;
    std::string_view t = text;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::from_chars(t.data(), t.data() + t.size(), v);
    return v;
}

} // namespace kalvar::cli
