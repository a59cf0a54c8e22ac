/*
 * Measures how often the receivers report an answer in generated material that holds none, and
 * gives the rate per hour with a 95 % Poisson interval. talkOffRows turns the names into rows of
 * one kind at one level; runTalkOffSweep cuts rows times minutes into chunks, which worker threads
 * run through runTalkOffMinute. Each worker counts in its own tallies, so counting needs no lock,
 * and these are added up after the run. A row's index also selects its tally and enters the seed
 * of its material, so rows must not be reordered during a run.
 */
#include "cli/sweep/talk_off_sweep.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <span>

#include "cli/common/messages.h"
#include "base/settings_fields.h"
#include "base/text_utils.h"
#include "cli/commands/commands.h"
#include "cli/sweep/sweep_command.h"
#include "cli/sweep/sweep_pool.h"
#include "cli/sweep/sweep_trial.h"
#include "cli/sweep/sweep_report.h"
#include "processing/linear_receiver.h"
#include "processing/stream_receiver.h"
#include "signal/speech.h"
#include "storage/file_access.h"

namespace kalvar::cli {

namespace {

constexpr std::uint32_t kMinuteSeconds = 60;
// Samples generated and fed at a time, which bounds the buffers of a minute: at 8000 Hz its 480000
// samples pass as 117 full blocks and a last one of 768.
constexpr std::size_t kBlock = 4096;

// The size of the returned list is the number of rows talkOffRows makes for the kind, so another
// level here also lengthens the sweep and shifts the index, and with it the seed, of the rows
// after it.
std::vector<double> levelsOf(TalkOffKind kind) {
    switch (kind) {
    case TalkOffKind::DitheredSilence: return {-70.0};
    case TalkOffKind::SpeechLikeNoise:
    case TalkOffKind::DtmfDigits:
    case TalkOffKind::Clicks:
    // tones, fax, modems and music
    case TalkOffKind::SteadyTones:
    case TalkOffKind::FaxCalling:
    case TalkOffKind::FaxAnswer:
    case TalkOffKind::FskV21:
    case TalkOffKind::FskV23:
    case TalkOffKind::FskBell103:
    case TalkOffKind::FskBell202:
    case TalkOffKind::Music:
        // end of tones, fax, modems and music
        return {-10.0, -25.0};
    // Real speech.
    case TalkOffKind::Voice: return {-10.0, -25.0};
    // Kinds without a case above, WhiteNoise among them, get three levels and so three rows.
    default: return {-10.0, -25.0, -40.0};
    }
}

// P(X <= k) for a Poisson count of mean m, summed in logarithms.
double poissonAtMost(std::uint64_t k, double m) {
    // At a mean of 0 the first term would multiply 0 by log(0), which is not a number, so the
    // certain case is answered before the sum.
    if (m <= 0.0) return 1.0;
    double sum = 0.0;
    for (std::uint64_t i = 0; i <= k; ++i) {
        const auto x = static_cast<double>(i);
        // The logarithm of m^i e^-m / i! is formed first, with lgamma(i + 1) for log i!, because
        // the power and the factorial would each overflow a double at large counts although their
        // quotient is small.
        sum += std::exp(x * std::log(m) - m - std::lgamma(x + 1.0));
    }
    // Rounding in the sum can carry it slightly past 1, which no probability may exceed.
    return std::min(sum, 1.0);
}

// The mean m at which f(m) crosses `target`, f falling in m, by bisection. The halving stops
// once a step leaves both ends as they were, as every later step would.
template <typename F>
double solveFalling(F f, double target) {
    // The upper end doubles until f falls to the target or below, so the root lies between the
    // ends. For k = 0, f is e^-m: with target 0.025 it is 0.368 at 1, 0.135 at 2 and 0.018 at 4,
    // so the halving starts from 0 to 4 and ends at 3.689.
    double lo = 0.0, hi = 1.0;
    while (f(hi) > target) hi *= 2.0;
    for (int i = 0; i < 200; ++i) {
        const double wasLo = lo, wasHi = hi;
        const double mid = (lo + hi) / 2.0;
        (f(mid) > target ? lo : hi) = mid;
        if (lo == wasLo && hi == wasHi) break;
    }
    return (lo + hi) / 2.0;
}

// Counts up to this get the exact interval, whose every evaluation sums k + 1 terms; above it
// the Wilson-Hilferty form of the chi-square quantiles, within 2e-8 of it there and closer
// beyond, at a cost that does not grow with the count.
constexpr std::uint64_t kLargestExactPoissonCount = 10000;

// The chi-square quantile of `degrees` degrees of freedom at the normal quantile z, over two.
double halfChiSquareQuantile(double degrees, double z) {
    // The cube root of chi-square over its degrees is nearly normal with mean 1 - a and variance
    // a, so t is that root at z and its cube leads back to the quantile. The degrees must be above
    // 0.
    const double a = 2.0 / (9.0 * degrees);
    const double t = 1.0 - a + z * std::sqrt(a);
    return degrees * t * t * t / 2.0;
}

// Three decimals for the table, so 36.88879 becomes 36.889.
std::string fixedText(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", value);
    return buf;
}

std::string levelText(double db) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", db);
    return buf;
}

} // namespace

// Plain sums, so the order in which the workers' tallies are added does not change the total.
void TalkOffTally::add(const TalkOffTally& other) {
    minutes += other.minutes;
    for (std::size_t a = 0; a < kTallySlots; ++a) {
        answers[a] += other.answers[a];
        falseAnswers[a] += other.falseAnswers[a];
    }
}

std::array<double, 2> poissonInterval(std::uint64_t k) {
    // The two ends use different degrees, 2k below and 2k + 2 above, as the exact interval does.
    // For k = 20000 this gives about 19724 to 20279.
    if (k > kLargestExactPoissonCount) {
        const double z = 1.959963984540054; // the normal's 97.5 % quantile
        const auto n = static_cast<double>(k);
        return {halfChiSquareQuantile(2.0 * n, -z), halfChiSquareQuantile(2.0 * n + 2.0, z)};
    }
    // The upper end is the mean at which k or fewer events have a chance of just 2.5 %.
    const double high = solveFalling([k](double m) { return poissonAtMost(k, m); }, 0.025);
    // The lower end is the mean at which k or more events have a chance of 2.5 %, so k - 1 or
    // fewer have 97.5 %. A count of 0 has no such mean and k - 1 would wrap around, hence the
    // fixed 0.
    const double low = k == 0 ? 0.0 : solveFalling([k](double m) { return poissonAtMost(k - 1, m); }, 0.975);
    return {low, high};
}

std::string talkOffRows(const std::string& names, std::vector<TalkOffRow>& rows) {
    rows.clear();
    std::vector<TalkOffKind> kinds;
    if (names.empty() || names == "all") {
        const auto all = talkOffKinds();
        kinds.assign(all.begin(), all.end());
    } else {
        std::size_t from = 0;
        // The bound includes the size itself: after a trailing comma, from equals the size, substr
        // still returns an empty name there, and that name is looked up like the others instead of
        // being dropped.
        while (from <= names.size()) {
            const std::size_t comma = names.find(',', from);
            const std::string name = names.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            const std::optional<TalkOffKind> kind = talkOffKindNamed(name);
            // Tested before the unknown name, so that "all" within a list gets its own reason.
            if (name == "all") return "--talk-off: all stands alone, not in a list";
            if (!kind) {
                std::string known;
                for (const TalkOffKind k : talkOffKinds())
                    known += (known.empty() ? "" : ", ") + std::string(talkOffName(k));
                return "--talk-off: unknown material \"" + name + "\" (known: all, " + known + ")";
            }
            // A kind named twice is kept at its first place, so "dtmf,dtmf" gives the same rows as
            // "dtmf".
            if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) kinds.push_back(*kind);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    for (const TalkOffKind kind : kinds) {
        for (const double level : levelsOf(kind)) rows.push_back({kind, level});
    }
    // Real speech needs espeak-ng and its voice data.
    if (std::find(kinds.begin(), kinds.end(), TalkOffKind::Voice) != kinds.end()) {
        // The rows are already filled when this refusal is returned, so a caller must go by the
        // text and not by whether rows is empty.
        if (const std::string missing = speechUnavailable(); !missing.empty()) return "--talk-off voice: " + missing;
    }
    return {};
}

void runTalkOffMinute(const Settings& settings, const TalkOffRow& row, std::uint32_t rowIndex, std::uint32_t minute,
                      std::uint32_t baseSeed, StreamReceiver& receiver, TalkOffTally& tally, LinearReceiver* linear,
                      bool algorithms) {
    kalvar::TalkOffOptions material;
    material.kind = row.kind;
    material.levelDb = row.levelDb;
    material.rateHz = settings.sampleRate;
    // Mixing after each step makes the order of the parts count: a plain xor of the three would
    // give row 1, minute 2 the seed of row 2, minute 1. The row enters by its index, so a kind
    // named at another place in the list gets other material.
    material.seed = mixBits(mixBits(mixBits(baseSeed) ^ rowIndex) ^ minute);
    TalkOffSource source(material);
    // A worker keeps its receivers for the whole run and takes minutes of different rows, so both
    // are restarted before the first sample.
    if (algorithms) receiver.restart(settings);
    if (linear != nullptr) linear->restart();
    // Every reported answer goes into answers, and the complete and consistent ones into
    // falseAnswers as well. The second count can therefore not exceed the first, which the
    // subtraction in runTalkOffSweep relies on.
    const auto sink = [&tally](const StreamAnswer& a) {
        const std::size_t i = algorithmSlot(a.algorithm);
        tally.answers[i] += 1;
        if (a.complete && a.consistent) tally.falseAnswers[i] += 1;
    };
    const auto lineSink = [&tally](const LinearAnswer& a) {
        tally.answers[kLinearTally] += 1;
        if (a.complete && a.consistent) tally.falseAnswers[kLinearTally] += 1;
    };
    std::vector<std::uint8_t> block(kBlock);
    std::vector<float> values(linear != nullptr ? kBlock : 0);
    std::uint64_t left = static_cast<std::uint64_t>(kMinuteSeconds) * settings.sampleRate;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
        if (linear != nullptr) {
            // One call fills the values and the bits for the same n samples, so the two receivers
            // see the same line. Two separate calls would each move the source on.
            source.generateWithBits(std::span<float>(values.data(), n), std::span<std::uint8_t>(block.data(), n));
            linear->feed(std::span<const float>(values.data(), n), lineSink);
        } else {
            source.generateBits(std::span<std::uint8_t>(block.data(), n));
        }
        if (algorithms) receiver.feed(std::span<const std::uint8_t>(block.data(), n), sink);
        left -= n;
    }
    // Finishing takes the same sinks, so an answer reported only at the end of the material still
    // counts for this minute.
    if (algorithms) receiver.finish(sink);
    if (linear != nullptr) linear->finish(lineSink);
    tally.minutes += 1;
}

int runTalkOffSweep(const TalkOffSweepOptions& options, std::ostream& out, std::ostream& err) {
    const Refusal refuse{err, "sweep"};
    // Written as a negation so that a value that is not a number is refused too, since its
    // comparison with 0 is false.
    if (!(options.hours > 0.0) || options.hours > 10000.0) {
        return refuse("--hours " + numberText(options.hours, "h") + ": expected more than 0 and at most 10000");
    }
    Settings settings;
    if (const std::string refusal = settingsFromAssignments(options.assignments, settings); !refusal.empty())
        return refuse(refusal);
    if (settings.sampleRate < kTalkOffMinRateHz)
        return refuse("sampleRate " + std::to_string(settings.sampleRate) + ": talk-off material needs at least " +
                      std::to_string(kTalkOffMinRateHz) + " Hz");
    if (options.algorithms && !anyAlgorithmOn(settings)) return refuse("no algorithm is switched on");
    std::vector<TalkOffRow> rows;
    if (const std::string refusal = talkOffRows(options.kinds, rows); !refusal.empty()) return refuse(refusal);

    // A part of a minute counts as a whole one: 0.11 hours are 6.6 minutes and run as 7. The small
    // subtraction keeps a rounding error just above a whole number from adding a minute, and the
    // lower bound of 1 catches hours so small that it would leave none.
    const auto minutes = static_cast<std::uint32_t>(std::max(1.0, std::ceil(options.hours * 60.0 - 1e-9)));
    const std::vector<ChunkTask> tasks = chunkTasks(static_cast<std::uint32_t>(rows.size()), minutes, options.jobs);
    // No more workers than chunks, as each further one would build receivers and tallies for
    // nothing.
    const unsigned jobs = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, options.jobs), tasks.size()));
    // Per worker: its receiver, and its own tallies per row, added up after the run.
    std::vector<std::unique_ptr<StreamReceiver>> receivers;
    std::vector<std::unique_ptr<LinearReceiver>> linears;
    // Indexed by worker, then by row. A worker writes to its own list alone.
    std::vector<std::vector<TalkOffTally>> tallies(jobs, std::vector<TalkOffTally>(rows.size()));
    for (unsigned w = 0; w < jobs; ++w) {
        receivers.push_back(std::make_unique<StreamReceiver>(settings));
        if (options.linear) linears.push_back(std::make_unique<LinearReceiver>(settings.sampleRate));
    }

    const auto started = std::chrono::steady_clock::now();
    // The pool's own tally and its result callback stay unused here, because runTalkOffMinute
    // counts into tallies[worker][row]. Those may be read once runChunks has returned.
    const std::string failure = runChunks(
        tasks, jobs,
        [&](unsigned worker, const ChunkTask& t, TrialTally&) {
            for (std::uint32_t k = 0; k < t.count; ++k)
                runTalkOffMinute(settings, rows[t.point], t.point, t.firstTrial + k, options.seed, *receivers[worker],
                                 tallies[worker][t.point], options.linear ? linears[worker].get() : nullptr,
                                 options.algorithms);
        },
        [](const ChunkResult&) {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // After a failure some minutes may be missing, so no figures are printed.
    if (!failure.empty()) {
        return refuse(failure, kExitWorker);
    }
    std::vector<TalkOffTally> total(rows.size());
    for (const auto& perWorker : tallies)
        for (std::size_t r = 0; r < rows.size(); ++r) total[r].add(perWorker[r]);

    bool anyFalse = false;
    nlohmann::ordered_json doc;
    nlohmann::ordered_json jsonRows = nlohmann::ordered_json::array();
    char line[256];
    if (!options.json) {
        out << "Talk-off: " << rows.size() << " rows x " << minutes << " minute" << (minutes == 1 ? "" : "s")
            << " of material, seed " << options.seed << "\n";
        out << "false: complete, consistent answers; partial: the other answers reported; per hour of material\n"
               "with the 95 % interval\n";
        out << "material      level  alg  hours   answers     false  per hour  95 % interval         partial  per hour "
               " "
               "95 % interval\n";
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const double hours = static_cast<double>(total[r].minutes) / 60.0;
        // The algorithms that are on, then receiver 5 (named 5 as the sweep names it).
        std::vector<std::pair<int, std::size_t>> shown;
        // Algorithms are numbered from 1 for the reader, while algorithmSlot gives the place in
        // the tally; the pair keeps both.
        for (int a = 1; a <= kAlgorithmCount; ++a) {
            if (options.algorithms && algorithmOn(a, settings)) shown.emplace_back(a, algorithmSlot(a));
        }
        if (options.linear) shown.emplace_back(5, kLinearTally);
        for (const auto& [a, i] : shown) {
            const std::uint64_t k = total[r].falseAnswers[i];
            // Partial answers do not enter here, so they show in the figures but leave the exit
            // status alone.
            anyFalse = anyFalse || k > 0;
            // The interval belongs to the count and is divided by the hours afterwards. Two false
            // answers in 0.1 hours give 20 per hour, and 0.242 to 7.225 counts become 2.422 to
            // 72.247 per hour.
            const std::array<double, 2> interval = poissonInterval(k);
            const std::uint64_t partial = total[r].answers[i] - k;
            const std::array<double, 2> partialInterval = poissonInterval(partial);
            if (options.json) {
                nlohmann::ordered_json j;
                j["material"] = std::string(talkOffName(rows[r].kind));
                j["levelDb"] = rows[r].levelDb;
                j["algorithm"] = a;
                j["hours"] = hours;
                j["answers"] = total[r].answers[i];
                j["falseAnswers"] = k;
                j["perHour"] = static_cast<double>(k) / hours;
                j["perHourLow"] = interval[0] / hours;
                j["perHourHigh"] = interval[1] / hours;
                j["partialAnswers"] = partial;
                j["partialPerHour"] = static_cast<double>(partial) / hours;
                j["partialPerHourLow"] = partialInterval[0] / hours;
                j["partialPerHourHigh"] = partialInterval[1] / hours;
                jsonRows.push_back(std::move(j));
            } else {
                // Joined into one text first, so that the format can pad the whole interval to its
                // column.
                std::string falseInterval = "[";
                falseInterval += fixedText(interval[0] / hours);
                falseInterval += ", ";
                falseInterval += fixedText(interval[1] / hours);
                falseInterval += "]";
                std::snprintf(
                    line, sizeof line, "%-12s %6s  %3d  %5.2f  %8llu  %8llu  %8.3f  %-20s %8llu  %8.3f  [%s, %s]\n",
                    std::string(talkOffName(rows[r].kind)).c_str(), levelText(rows[r].levelDb).c_str(), a, hours,
                    static_cast<unsigned long long>(total[r].answers[i]), static_cast<unsigned long long>(k),
                    static_cast<double>(k) / hours, falseInterval.c_str(), static_cast<unsigned long long>(partial),
                    static_cast<double>(partial) / hours, fixedText(partialInterval[0] / hours).c_str(),
                    fixedText(partialInterval[1] / hours).c_str());
                out << line;
            }
        }
    }
    if (options.json) {
        if (!options.arguments.empty()) {
            nlohmann::ordered_json changed = nlohmann::ordered_json::object();
            for (const std::string& a : settingsOtherThanDefaults(settings)) {
                // Split at the first equals sign, so a value that contains another one stays
                // whole.
                const std::size_t eq = a.find('=');
                changed[a.substr(0, eq)] = a.substr(eq + 1);
            }
            std::vector<std::string> words{"kalvar-cli"};
            words.insert(words.end(), options.arguments.begin(), options.arguments.end());
            words.emplace_back("--json");
            doc["run"] = {{"program", "kalvar-cli"},     {"version", options.version},
                          {"command", shellLine(words)}, {"arguments", options.arguments},
                          {"seed", options.seed},        {"settings", std::move(changed)}};
        }
        doc["seed"] = options.seed;
        doc["minutesPerRow"] = minutes;
        doc["rows"] = std::move(jsonRows);
        const std::string text = doc.dump() + "\n";
        if (!options.jsonFile.empty()) {
            // A view of the text's own memory, so text must live until the write is done.
            const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            if (const FileOutcome written = writeWholeFile(options.jsonFile, bytes); !written) {
                err << "kalvar-cli: sweep: cannot write " << options.jsonFile << ": " << describeFileOutcome(written)
                    << "\n";
                // A failed write decides the status even when false answers were found.
                return kExitOutput;
            }
        } else {
            out << text;
        }
    } else {
        double materialHours = 0.0;
        for (const TalkOffTally& t : total) materialHours += static_cast<double>(t.minutes) / 60.0;
        // Hours summed over the rows against the time the pool took: 2.4 hours in 60 seconds are
        // 144 times real time.
        std::snprintf(line, sizeof line, "Material: %.2f h in %.2f s on %u worker thread%s (%.0f times real time)\n",
                      materialHours, seconds, jobs, jobs == 1 ? "" : "s", materialHours * 3600.0 / seconds);
        out << line;
    }
    return anyFalse ? kExitRowFails : kExitOk;
}

} // namespace kalvar::cli
