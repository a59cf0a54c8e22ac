/*
 * Turns the finished searches of a run into one text: a table for people, CSV, or JSON. formText
 * picks the writer, and each writer walks c.searches and results by the same index, so results[i]
 * must belong to c.searches[i]. A talk-off search is written as a count with a Poisson interval
 * per hour, a bisection as packets read with Wilson intervals at the limit and just beyond it. The
 * helpers look up the steps and word the limit, so the three forms agree on which step stands for
 * the limit.
 */
#include "cli/limits/outputs.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <sstream>

#include "cli/common/text_formats.h"
#include "cli/sweep/sweep_report.h"
#include "cli/sweep/talk_off_sweep.h"

namespace kalvar::cli::limits {

namespace {

// Writes a fixed number of decimals, so that columns line up and equal values give equal text:
// fixed(2.5, 3) is "2.500".
std::string fixed(double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// These words go into the CSV and JSON as they are, so changing one changes what readers of those
// outputs must match.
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
    // Walks from the newest step back, so if an index was tried more than once the latest counts
    // decide.
    for (auto it = r.steps.rbegin(); it != r.steps.rend(); ++it) {
        if (it->index == index) return &*it;
    }
    return nullptr;
}

// The step the table's "read at the limit" shows: the limit's, or for None the easy end's.
const LimitStep* limitStep(const SearchResult& r) { return stepAt(r, r.limit); }

// For BeyondRange the sign follows the direction of the grid, because the hard end still passed
// and the true limit lies further on. With easy 20 and hard -5 the text is "<= -5"; with easy 0
// and hard 12 it is ">= 12".
std::string limitText(const QuantityPlan& q, const SearchResult& r) {
    switch (r.outcome) {
    case LimitOutcome::Found: return q.textAt(r.limit);
    case LimitOutcome::BeyondRange: return (q.hard < q.easy ? "<= " : ">= ") + q.textAt(q.last);
    case LimitOutcome::None: return "none";
    }
    return "none";
}

// Adds up the steps' own counts instead of multiplying steps by trials per step, because a failing
// step may stop after an early round and hold fewer trials.
std::uint64_t trialsOf(const SearchResult& r) {
    std::uint64_t n = 0;
    for (const LimitStep& s : r.steps) n += s.trials;
    return n;
}

// The false-sure trials of a step: "k/n [low, high]" in per cent.
std::string falseSureText(const LimitStep& s) {
    // The interval comes as fractions and is shown in per cent: 3 of 500 with bounds 0.002 and
    // 0.0175 gives "3/500 [0.20, 1.75]".
    const RateInterval w = wilsonInterval(s.falseSure, s.trials);
    return std::to_string(s.falseSure) + "/" + std::to_string(s.trials) + " [" + fixed(100.0 * w.low, 2) + ", " +
           fixed(100.0 * w.high, 2) + "]";
}

// The minutes of all materials together, so 300 minutes count as 5 hours whatever the number of
// materials.
double talkOffHours(const SearchResult& r) { return static_cast<double>(r.talkOff.minutes) / 60.0; }

// Writes the heading lines, then one row per search in the order of c.searches, then the totals.
// The header and both kinds of row use the same column widths, so a width changed in one format
// string must be changed in all three.
void writeTable(const LimitsConfig& c, const std::vector<SearchResult>& results, std::ostream& out) {
    char line[400];
    // The pass rule restated as a count of lost packets, which is easier to compare with the read
    // counts in the rows than a bound is.
    const std::int64_t allowed = failuresAllowed(c.trials, c.criterion);
    // The criterion is held as a fraction, so 0.99 is printed as 99; shortNumber leaves out
    // trailing zeros and hides rounding noise from the multiplication.
    out << "Limits by bisection, seed " << c.seed << ": the last value at which the packets read have a 95 % lower "
        << "bound of at least " << shortNumber(c.criterion * 100.0) << " %\n";
    out << c.trials << " trials a step, passing with at most " << allowed << " lost (a step stops at the round of "
        << kRoundTrials << " trials that loses more); random numbers" << (c.options.stream ? "; stream receiver" : "")
        << (c.options.aligned ? "; answers on the window grid" : "; answers arriving at random times")
        << (c.options.lineRate ? "; receiver 5 reading the line at " + std::to_string(*c.options.lineRate) + " Hz"
                               : std::string())
        << "\n";
    // With no minutes per material there is no talk-off to explain, and the last line leaves out
    // its hours by the same test.
    if (c.minutesPerRow > 0)
        out << "Talk-off: " << c.talkOffRows.size() << " materials x " << c.minutesPerRow
            << " min per receiver; complete, consistent answers per hour with the 95 % interval\n";
    out << "False sure at the limit: the limit's trials that gave a wrong number as complete and consistent, with "
           "the 95 % interval (%)\n";
    std::snprintf(line, sizeof line, "%-12s %-22s %9s  %-8s  %-19s %-17s %10s  %5s  %-20s  %s\n", "receiver",
                  "quantity", "limit", "unit", "read at the limit", "95 % interval", "resolution", "steps",
                  "failing beyond", "false sure at the limit");
    out << line;
    std::uint64_t trials = 0;
    double hours = 0;
    for (std::size_t i = 0; i < c.searches.size(); ++i) {
        const Search& s = c.searches[i];
        const QuantityPlan& q = quantityOf(c, s);
        const SearchResult& r = results[i];
        const char* receiver = receiverOf(c, s).label.c_str();
        // Talk-off has no grid and no limit, so its rate takes the limit column and the columns
        // that describe steps get "-".
        if (q.quantity->talkOff()) {
            const double h = talkOffHours(r);
            hours += h;
            // The interval is for the number of false answers, so both bounds are divided by the
            // hours, as the count is. With 10 false answers in 5 h the rate is 2.000, and count
            // bounds of 5 and 20 would show as [1.000, 4.000].
            const std::array<double, 2> interval = poissonInterval(r.talkOff.falseAnswers);
            const std::string read = std::to_string(r.talkOff.falseAnswers) + " in " + fixed(h, 2) + " h";
            // Not "[" + ...: GCC 12 at -O3 takes that for overlapping copies in libstdc++ (-Wrestrict).
            const std::string range =
                std::string(1, '[') + fixed(interval[0] / h, 3) + ", " + fixed(interval[1] / h, 3) + "]";
            // The steps column is a string here and a number in the bisection rows; both take five
            // characters.
            std::snprintf(line, sizeof line, "%-12s %-22s %9s  %-8s  %-19s %-17s %10s  %5s  %-20s  %s\n", receiver,
                          q.quantity->label, fixed(static_cast<double>(r.talkOff.falseAnswers) / h, 3).c_str(),
                          q.quantity->unit, read.c_str(), range.c_str(), "-", "-", "-", "-");
            out << line;
            // Skips the trial total below, since talk-off is measured in hours and not in trials.
            continue;
        }
        trials += trialsOf(r);
        // Each cell stays "-" unless the step it needs is found.
        std::string read = "-", range = "-", beyond = "-", sure = "-";
        if (const LimitStep* at = limitStep(r)) {
            sure = falseSureText(*at);
            const RateInterval w = wilsonInterval(at->read, at->trials);
            read = std::to_string(at->read) + "/" + std::to_string(at->trials);
            // The limit column says "none" in this case, so the value these counts were taken at
            // is added here, as in "480/500 at 20".
            if (r.outcome == LimitOutcome::None) read += " at " + q.textAt(at->index);
            range = std::string(1, '[') + fixed(100.0 * w.low, 2) + ", " + fixed(100.0 * w.high, 2) + "]";
        }
        // A negative index means that no failing step beyond the limit is known, as when the hard
        // end itself passed.
        if (const LimitStep* next = r.beyond >= 0 ? stepAt(r, r.beyond) : nullptr)
            beyond =
                q.textAt(next->index) + " (" + std::to_string(next->read) + "/" + std::to_string(next->trials) + ")";
        std::snprintf(line, sizeof line, "%-12s %-22s %9s  %-8s  %-19s %-17s %10s  %5zu  %-20s  %s\n", receiver,
                      q.quantity->label, limitText(q, r).c_str(), q.quantity->unit, read.c_str(), range.c_str(),
                      q.resolutionText.c_str(), r.steps.size(), beyond.c_str(), sure.c_str());
        out << line;
    }
    // The trials come from the bisections and the hours from the talk-off searches, so neither
    // total covers the whole run alone.
    out << "Trials: " << trials;
    if (c.minutesPerRow > 0) out << "; talk-off material: " << fixed(hours, 2) << " h";
    out << "\n";
}

// Both kinds of row must fill the same 33 columns. Cells that do not apply are left empty but keep
// their commas, so a column added to the header needs a matching comma or value in every branch
// below.
void writeCsv(const LimitsConfig& c, const std::vector<SearchResult>& results, std::ostream& out) {
    out << "receiver,quantity,unit,outcome,limit,easy,hard,resolution,trials_per_step,steps,trials,limit_read,"
           "limit_trials,limit_rate,limit_low,limit_high,beyond,beyond_read,beyond_trials,hours,answers,"
           "false_answers,per_hour,per_hour_low,per_hour_high,limit_false_sure,limit_false_sure_rate,"
           "limit_false_sure_low,limit_false_sure_high,limit_partial,limit_partial_rate,limit_partial_low,"
           "limit_partial_high\n";
    for (std::size_t i = 0; i < c.searches.size(); ++i) {
        const Search& s = c.searches[i];
        const QuantityPlan& q = quantityOf(c, s);
        const SearchResult& r = results[i];
        out << csvField(receiverOf(c, s).label) << "," << q.quantity->name << "," << q.quantity->unit << ",";
        if (q.quantity->talkOff()) {
            const double h = talkOffHours(r);
            const std::array<double, 2> interval = poissonInterval(r.talkOff.falseAnswers);
            // The leading commas leave outcome to beyond_trials empty, and the closing ones leave
            // the eight false-sure and partial columns empty.
            out << ",,,,,,,,,,,,,,,," << fixed(h, 6) << "," << r.talkOff.answers << "," << r.talkOff.falseAnswers << ","
                << fixed(static_cast<double>(r.talkOff.falseAnswers) / h, 6) << "," << fixed(interval[0] / h, 6) << ","
                << fixed(interval[1] / h, 6) << ",,,,,,,,\n";
            continue;
        }
        out << outcomeName(r.outcome) << ",";
        // For None the limit cell stays empty, although r.limit still names the easy end and the
        // counts that follow are taken there.
        if (r.outcome != LimitOutcome::None) out << q.textAt(r.limit);
        out << "," << q.easyText << "," << q.hardText << "," << q.resolutionText << "," << c.trials << ","
            << r.steps.size() << "," << trialsOf(r) << ",";
        // Rates and bounds are fractions here, not per cent as in the table: 99 % is written as
        // 0.990000.
        if (const LimitStep* at = limitStep(r)) {
            const RateInterval w = wilsonInterval(at->read, at->trials);
            out << at->read << "," << at->trials << "," << fixed(w.rate, 6) << "," << fixed(w.low, 6) << ","
                << fixed(w.high, 6);
        } else {
            // Four commas part five empty cells; the comma that ends the group is written after
            // both branches.
            out << ",,,,";
        }
        out << ",";
        if (const LimitStep* next = r.beyond >= 0 ? stepAt(r, r.beyond) : nullptr)
            out << q.textAt(next->index) << "," << next->read << "," << next->trials;
        else out << ",,";
        // Leaves hours to per_hour_high empty. The next group begins with its own comma, so this
        // one must not end with an extra one.
        out << ",,,,,,";
        // The false-sure and partial trials of the limit's step.
        if (const LimitStep* at = limitStep(r)) {
            // Both rates are shares of all trials of the step, not of the packets read, so they
            // can be set beside limit_rate.
            const RateInterval f = wilsonInterval(at->falseSure, at->trials),
                               p = wilsonInterval(at->partial, at->trials);
            out << "," << at->falseSure << "," << fixed(f.rate, 6) << "," << fixed(f.low, 6) << "," << fixed(f.high, 6)
                << "," << at->partial << "," << fixed(p.rate, 6) << "," << fixed(p.low, 6) << "," << fixed(p.high, 6);
        } else {
            // Eight commas, because each of the eight cells brings its leading comma in the other
            // branch too.
            out << ",,,,,,,,";
        }
        out << "\n";
    }
}

// Used for the limit, the step beyond it and the full list of steps, so that all three carry the
// same keys. Rates and bounds are fractions, and the value is a number where the table has text.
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
    const RateInterval f = wilsonInterval(s.falseSure, s.trials), p = wilsonInterval(s.partial, s.trials);
    j["falseSure"] = s.falseSure;
    j["falseSureRate"] = f.rate;
    j["falseSureLow"] = f.low;
    j["falseSureHigh"] = f.high;
    j["partial"] = s.partial;
    j["partialRate"] = p.rate;
    j["partialLow"] = p.low;
    j["partialHigh"] = p.high;
    return j;
}

// Writes the whole run as one JSON object on a single line. Keys keep the order in which they are
// set here, so moving an assignment changes the output text even though the data stay the same.
void writeJson(const LimitsConfig& c, const std::vector<SearchResult>& results, std::ostream& out) {
    using Json = nlohmann::ordered_json;
    Json doc;
    doc["seed"] = c.seed;
    doc["criterion"] = c.criterion;
    doc["confidence"] = 0.95;
    doc["trialsPerStep"] = c.trials;
    doc["failuresAllowed"] = failuresAllowed(c.trials, c.criterion);
    doc["stream"] = c.options.stream;
    doc["arrival"] = c.options.aligned ? "aligned" : "random";
    // The key is left out when no line rate was given, so a reader must allow for its absence.
    if (c.options.lineRate) doc["lineRate"] = *c.options.lineRate;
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
        if (q.quantity->talkOff()) {
            const double h = talkOffHours(r);
            const std::array<double, 2> interval = poissonInterval(r.talkOff.falseAnswers);
            // The materials are the same for each receiver but are repeated in each talk-off
            // entry, so that an entry can be read alone.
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
        // Null for None, so that a number here always means a value that passed.
        j["limit"] = r.outcome == LimitOutcome::None ? Json() : Json(q.valueAt(r.limit));
        // The ends are taken from the grid as numbers, rounded to its decimals, while the CSV
        // writes the range's own texts.
        j["easy"] = q.valueAt(0);
        j["hard"] = q.valueAt(q.last);
        j["resolution"] = q.resolution;
        j["trials"] = trialsOf(r);
        // Both keys are missing, not null, when there is no such step.
        if (const LimitStep* at = limitStep(r)) j["atLimit"] = stepJson(q, *at);
        if (const LimitStep* next = r.beyond >= 0 ? stepAt(r, r.beyond) : nullptr) j["beyond"] = stepJson(q, *next);
        Json steps = Json::array();
        // Keeps the order of r.steps, which shows the path of the search.
        for (const LimitStep& step : r.steps) steps.push_back(stepJson(q, step));
        j["steps"] = std::move(steps);
        list.push_back(std::move(j));
    }
    doc["limits"] = std::move(list);
    out << doc.dump() << "\n";
}

} // namespace

// Builds the whole text in memory, so the caller has it complete before any of it is written out.
std::string formText(const LimitsConfig& c, const std::vector<SearchResult>& results, LimitsForm form) {
    std::ostringstream text;
    switch (form) {
    case LimitsForm::Table: writeTable(c, results, text); break;
    case LimitsForm::Csv: writeCsv(c, results, text); break;
    case LimitsForm::Json: writeJson(c, results, text); break;
    }
    return text.str();
}

} // namespace kalvar::cli::limits
