/*
 * Turns the sweep's texts into points ready for trials and refuses whatever could not run, with
 * one-line messages in which an empty text means success. parseAxis makes the value texts of an
 * axis, and buildPoints applies them, or a preset's rows, over the --set assignments, derives the
 * dependent values and passes every point through checkPoint. The plan's flags for random numbers,
 * algorithms and alignment must therefore be set before buildPoints, and switchedOffWarnings is
 * useful only after it, since it reads the built settings. The background under the answers is
 * handled apart: parseUnder splits its option and loadUnder fetches the samples.
 */
#include "cli/sweep/sweep_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "cli/common/text_formats.h"
#include "base/settings_fields.h"
#include "base/text_utils.h"
#include "signal/line_model.h"
#include "signal/mf_code.h"
#include "signal/speech.h"
#include "storage/recording.h"

namespace kalvar::cli {

namespace {

// Strips spaces and tabs, no other white space. The early return matters: substr would throw on a
// text that is all blanks.
std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Decimals written after the point; -1 for exponent notation.
int decimalsOf(const std::string& text) {
    // The range is then printed by significant digits, since an exponent says nothing direct about
    // decimals. Otherwise "0.005" gives 3 and "20" gives 0.
    if (text.find_first_of("eE") != std::string::npos) return -1;
    const std::size_t dot = text.find('.');
    return dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

// The text of FROM + i * STEP: with the decimals the range was written with, so that
// -0.05:0.05:0.005 gives "0.000" rather than a sum's rounding residue; integral values
// without decimals, since integer fields take only those.
std::string valueText(double value, int decimals, double step) {
    // The step matters only in the exponent form, where a value smaller than a billionth of the
    // step counts as zero. In the other form the value is rounded to the range's decimals first
    // and then tested for being whole, so 1:2:0.5 gives "1", "1.5" and "2".
    char buffer[64];
    if (decimals < 0) {
        if (std::fabs(value) < std::fabs(step) * 1e-9) value = 0;
        std::snprintf(buffer, sizeof buffer, "%.10g", value);
        return buffer;
    }
    const double scale = std::pow(10.0, decimals);
    value = std::nearbyint(value * scale) / scale;
    if (value == 0) value = 0; // no "-0"
    if (value == std::nearbyint(value) && std::fabs(value) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    }
    return buffer;
}

// Returns the first reason why a point cannot run, or an empty text. It expects derived settings,
// and the order counts: the zero tests for rate and samples come before the division that gives
// the signal's length.
std::string checkPoint(const Settings& s, bool randomNumbers, bool algorithms, bool aligned) {
    if (s.answerSimulationOn != kAnswerSimulationOn) {
        return "answerSimulationOn is " + std::to_string(s.answerSimulationOn) + ", so no answer is made";
    }
    if (s.sampleRate == 0)
        return "the sampling rate comes out as 0 (signalInterval " + numberText(s.signalInterval, "s") + ")";
    if (s.sampleCount == 0) return "the signal comes out without samples";
    if (s.sampleCount > kMaxSamples) {
        return "sampleCount " + std::to_string(s.sampleCount) + " is more than the " + std::to_string(kMaxSamples) +
               " samples the sample array holds";
    }
    // Matters only when the workbench's own algorithms are among the receivers; a sweep of the
    // line receivers alone may have all four off.
    if (algorithms && !s.algorithm1On && !s.algorithm2On && !s.algorithm3On && !s.algorithm4On)
        return "no algorithm is switched on";
    if (std::string line = lineModelRefusal(s); !line.empty()) return line;
    // Showing the signal shortens the window to the signal; the lowest tone needs at least one
    // whole reference period in it.
    float window = s.estimateInterval;
    const double signal = static_cast<double>(s.sampleCount) / s.sampleRate;
    if (signal < window) window = static_cast<float>(signal);
    // Rounding puts the limit at half a period: a 700 Hz tone in a window of 1 ms makes 0.7
    // periods, which rounds to 1 and passes, while 0.5 ms makes 0.35 and is refused.
    if (std::nearbyint(static_cast<long double>(s.toneHz[1]) * window) < 1) {
        return "estimateInterval " + numberText(window, "s") + " holds less than half a period of the lowest tone";
    }
    // The answer must lie inside the signal: the longest combination the timing deviation can
    // make, times the number of combinations.
    const int combinations = randomNumbers ? 18 : s.answerCombinationCount;
    double longest = s.answerInterval;
    // A random deviation can go either way, so its size counts whatever its sign. A fixed one
    // counts with its sign but never below the nominal length: 30 ms with devTime 0.1 gives 33 ms,
    // with -0.1 it stays at 30 ms.
    if (s.devIntervalOn) {
        longest = s.deviationRandom ? longest * (1.0 + std::fabs(s.devTime))
                                    : std::max(longest, longest + longest * s.devTime);
    }
    // Lengths are rounded to whole samples per combination before they are multiplied, so the
    // rounding is repeated for each one: 30 ms at 8000 Hz is 240 samples, and 18 of them 4320.
    const double perCombination = std::nearbyint(s.sampleRate * longest);
    const double pause = std::nearbyint(s.sampleRate * static_cast<double>(s.lineGapMs) / 1000.0);
    // An answer arriving at a drawn time may start up to a window less one sample later.
    if (!aligned && s.answerStartSample + static_cast<long>(s.windowLength) > 32768) {
        return "answerStartSample " + std::to_string(s.answerStartSample) +
               " leaves no room for the answer's arrival time (it starts up to a window later; --aligned keeps it)";
    }
    // The latest arrival is the window less one sample. The max keeps a window of 0 from giving a
    // negative arrival.
    const double arrival = aligned ? 0.0 : std::max(1, static_cast<int>(s.windowLength)) - 1.0;
    const double end =
        s.answerStartSample + arrival + combinations * perCombination + std::max(0, combinations - 1) * pause;
    if (end > s.sampleCount) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the answer runs to sample %.0f, beyond the %u samples of the signal (raise signalInterval)", end,
                      static_cast<unsigned>(s.sampleCount));
        return text;
    }
    if (!randomNumbers) {
        // Only the verdict is used here. buildPoints extracts the packet again into the point, and
        // can ignore the result there because this test has passed.
        Packet packet{};
        if (!packetOfAnswer(s, packet)) {
            return "the answer holds no packet of a category and seven digits after an \"S\" "
                   "(use --random-numbers or another answerStructureText)";
        }
    }
    return {};
}

// Where a refusal happened, as the start of its message ("" for a sweep of one point).
std::string describePoint(const SweepPlan& plan, const SweepPoint& point) {
    // A preset row is named by its label, a grid point by its coordinates, as in "at devSnrDb=10,
    // devFreq1=0: ". The point must hold one value per axis.
    if (!point.label.empty()) return "row \"" + point.label + "\": ";
    if (plan.axes.empty()) return {};
    std::string text;
    for (std::size_t a = 0; a < plan.axes.size(); ++a) {
        if (a > 0) text += ", ";
        text += plan.axes[a].field + "=" + point.values[a];
    }
    return "at " + text + ": ";
}

} // namespace

// The axis is filled while parsing, so after a refusal it may hold a field and some of the values;
// use it only when the returned text is empty.
std::string parseAxis(const std::string& text, SweepAxis& axis) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return "--vary " + text + ": expected FIELD=FROM:TO:STEP";
    axis.field = text.substr(0, eq);
    axis.values.clear();
    const std::string range = trim(text.substr(eq + 1));

    // Only numbers vary: a field that takes any text, or the Structure list, does not.
    Settings scratch;
    // "@" is no number, so the reply sorts the fields: accepted means a text field, a refusal
    // starting with the field's name means a numeric field that disliked the value, and any other
    // refusal concerns the field itself and is passed on. The scratch settings are thrown away.
    const std::string probe = applySetting(axis.field + "=@", scratch);
    if (probe.empty() || axis.field == "answerStructureText") {
        return axis.field + " is a text field; a sweep varies numeric fields";
    }
    if (probe.rfind(axis.field + ": ", 0) != 0) return probe; // unknown, derived or state

    if (range.empty()) return axis.field + ": empty range";
    // A colon anywhere selects the range form, so the list form below never sees one. Exactly
    // three parts are required: "1:2" is refused.
    if (range.find(':') != std::string::npos) {
        std::vector<std::string> parts;
        std::size_t from = 0;
        for (;;) {
            const std::size_t colon = range.find(':', from);
            parts.push_back(trim(range.substr(from, colon == std::string::npos ? std::string::npos : colon - from)));
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
        if (parts.size() != 3) return axis.field + ": \"" + range + "\" is not FROM:TO:STEP";
        double start = 0, stop = 0, step = 0;
        for (int i = 0; i < 3; ++i) {
            double& v = i == 0 ? start : i == 1 ? stop : step;
            if (!parseNumber(parts[static_cast<std::size_t>(i)], v)) {
                return axis.field + ": \"" + parts[static_cast<std::size_t>(i)] + "\" in \"" + range +
                       "\" is not a number";
            }
        }
        if (step == 0) return axis.field + ": step 0 never reaches " + parts[1];
        // The number of steps from FROM to TO, positive when STEP points the right way, also for
        // falling ranges such as 10:0:-2. FROM equal to TO gives 0 steps and hence one value.
        const double steps = (stop - start) / step;
        if (steps < -1e-6) {
            return axis.field + ": step " + parts[2] + " has the wrong sign to go from " + parts[0] + " to " + parts[1];
        }
        // Compared as a double, before the conversion to an integer, so that a tiny step cannot
        // produce a count too large for the type. 0:999:1 just fits; 0:1000:1 has 1001 values and
        // is refused.
        if (steps + 1 > static_cast<double>(kMaxAxisValues)) {
            return axis.field + ": \"" + range + "\" has more than " + std::to_string(kMaxAxisValues) + " values";
        }
        // The small allowance saves the end point from rounding: 0.3 / 0.1 comes out just below 3,
        // yet 0:0.3:0.1 gives four values. A TO that no step meets is left out: 0:10:3 gives 0, 3,
        // 6 and 9.
        const auto count = static_cast<std::size_t>(std::floor(steps + 1e-6)) + 1;
        // The most decimals among the three parts win, so 0:1:0.25 is written with two. One part
        // in exponent notation sets -1, which then holds for the whole range.
        int decimals = 0;
        for (const std::string& p : parts) {
            const int d = decimalsOf(p);
            decimals = (d < 0 || decimals < 0) ? -1 : std::max(decimals, d);
        }
        // Each value is computed from FROM rather than from the one before, so rounding errors do
        // not add up along the axis.
        for (std::size_t i = 0; i < count; ++i) {
            axis.values.push_back(valueText(start + static_cast<double>(i) * step, decimals, step));
        }
        return {};
    }
    // The list form, also used for a single value. Items keep their text, order and duplicates:
    // "1.50" is not rewritten as "1.5".
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = range.find(',', from);
        const std::string item =
            trim(range.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        double v = 0;
        // Also catches a trailing comma: "1,2," leaves an empty last item.
        if (item.empty()) return axis.field + ": empty value in \"" + range + "\"";
        if (!parseNumber(item, v)) return axis.field + ": \"" + item + "\" is not a number";
        axis.values.push_back(item);
        if (axis.values.size() > kMaxAxisValues) {
            return axis.field + ": more than " + std::to_string(kMaxAxisValues) + " values";
        }
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return {};
}

// On false the packet may be partly overwritten, because digits are copied while they are checked.
bool packetOfAnswer(const Settings& s, Packet& packet) {
    // answerCombinations is read from index 1, and no further than 30 whatever the count says.
    const int count = std::min<int>(s.answerCombinationCount, 30);
    int separator = 0;
    for (int k = 1; k <= count; ++k) {
        if (s.answerCombinations[static_cast<std::size_t>(k)] == kCombinationSeparator) {
            separator = k;
            break;
        }
    }
    // All eight places must lie within the count: with the separator at 1, at least 9 combinations
    // are needed.
    if (separator == 0 || separator + 8 > count) return false;
    // The ninth element stays 0, so a repeat in the last place takes 0 and fails the range test
    // below instead of reading past the row.
    std::array<std::uint8_t, 9> row{};
    for (int k = 0; k < 8; ++k)
        row[static_cast<std::size_t>(k)] = s.answerCombinations[static_cast<std::size_t>(separator + 1 + k)];
    // Goes from left to right, each repeat copying its right neighbour as it stands: R 5 becomes 5
    // 5. Of two repeats in a row, the first receives the repeat code, not a digit.
    for (std::size_t k = 0; k < 8; ++k) {
        if (row[k] == kCombinationRepeat) row[k] = row[k + 1];
    }
    for (std::size_t k = 0; k < 8; ++k) {
        if (row[k] < 1 || row[k] > 10) return false;
        packet[k] = row[k];
    }
    return true;
}

// Must list the same names that presetRows accepts.
std::vector<std::string> presetNames() { return {"r1"}; }

// For an unknown name the rows are left untouched; for a known one they are replaced.
bool presetRows(const std::string& name, std::vector<PresetRow>& rows) {
    if (name != "r1") return false;
    // The tolerance frame of a receiver: each tone within +-(1.5 % + 5 Hz) of its nominal
    // frequency, a level difference (twist) of up to 6 dB either way, combinations from 30 ms,
    // and noise. The frequency deviation is relative per tone, so the 5 Hz enter as 5/700, the
    // share of the lowest tone: every tone is shifted at least as far as the frame allows.
    const std::string up = "0.022143", down = "-0.022143";
    // The shift above is 0.015 + 5/700 = 0.022143, which for 700 Hz makes 15.5 Hz, exactly 1.5 % +
    // 5 Hz. Higher tones move further than the frame asks. With deviationRandom=0 the same shift
    // applies in every trial.
    const std::vector<std::string> frequency = {"devFrequencyOn=1", "deviationRandom=0"};
    // Takes the first list by value, so the shared lists stay unchanged and can be reused in
    // several rows.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> twistUp = {"devAmplitudeOn=1", "deviationRandom=0", "devA1A2Db=6"};
    const std::vector<std::string> twistDown = {"devAmplitudeOn=1", "deviationRandom=0", "devA1A2Db=-6"};
    const std::vector<std::string> shortest = {"answerInterval=0.03"};
    const std::vector<std::string> noise = {"devNoiseOn=1", "devSnrDb=20"};
    // The first row is the reference, the next ones strain one limit at a time, and the last two
    // combine them all with opposite twists and opposite tone shifts.
    rows = {
        {"nominal", {}},
        {"both tones +1.5 % +5 Hz", with(frequency, {"devFreq1=" + up, "devFreq2=" + up})},
        {"both tones -1.5 % -5 Hz", with(frequency, {"devFreq1=" + down, "devFreq2=" + down})},
        {"low tone +, high tone -", with(frequency, {"devFreq1=" + up, "devFreq2=" + down})},
        {"low tone -, high tone +", with(frequency, {"devFreq1=" + down, "devFreq2=" + up})},
        {"twist +6 dB", twistUp},
        {"twist -6 dB", twistDown},
        {"combinations of 30 ms", shortest},
        {"noise S/N 20 dB", noise},
        {"all limits, +6 dB, tones apart",
         with(with(with(with(frequency, {"devFreq1=" + down, "devFreq2=" + up}), twistUp), shortest), noise)},
        {"all limits, -6 dB, tones together",
         with(with(with(with(frequency, {"devFreq1=" + up, "devFreq2=" + down}), twistDown), shortest), noise)},
    };
    return true;
}

// Reads the switches from the built points, so an unbuilt plan yields no warnings. One point with
// the switch on is enough for silence, as when the switch itself is varied over 0 and 1. Fields
// that only a preset's rows assign are not examined.
std::vector<std::string> switchedOffWarnings(const SweepPlan& plan, const std::vector<std::string>& assignments) {
    std::vector<std::string> fields;
    for (const SweepAxis& a : plan.axes) fields.push_back(a.field);
    for (const std::string& a : assignments) fields.push_back(a.substr(0, a.find('=')));
    std::vector<std::string> warnings;
    for (const FieldSwitch& w : switchedFields()) {
        if (std::find(fields.begin(), fields.end(), w.field) == fields.end()) continue;
        const bool onSomewhere = std::any_of(plan.points.begin(), plan.points.end(), [&w](const SweepPoint& p) {
            return switchIsOn(w.switchName, p.settings);
        });
        if (!onSomewhere && !plan.points.empty())
            warnings.push_back(w.field + " has no effect while " + w.what + " is off: add --set " + w.switchName +
                               "=1");
    }
    return warnings;
}

// Use the points only after an empty return: a refusal can leave them partly built. With a preset
// named, the axes produce no points.
std::string buildPoints(SweepPlan& plan, const std::vector<std::string>& assignments) {
    Settings base;
    resetSettings(base);
    // Applied to the common base first, so a bad --set is reported once under its own name and not
    // as the fault of some point.
    for (const std::string& a : assignments) {
        std::string refusal = applySetting(a, base);
        if (!refusal.empty()) return "--set " + a + ": " + refusal;
    }

    plan.points.clear();
    if (!plan.preset.empty()) {
        std::vector<PresetRow> rows;
        if (!presetRows(plan.preset, rows)) return "unknown preset \"" + plan.preset + "\"";
        for (PresetRow& r : rows) {
            SweepPoint p;
            p.label = std::move(r.label);
            p.assignments = std::move(r.assignments);
            plan.points.push_back(std::move(p));
        }
    } else {
        // Without axes the product is 1, and the loop below makes a single point from the --set
        // assignments alone. The limit is tested before any point is allocated.
        std::size_t product = 1;
        for (const SweepAxis& a : plan.axes) product *= std::max<std::size_t>(1, a.values.size());
        if (product > kMaxPoints) {
            std::string sizes;
            for (const SweepAxis& a : plan.axes)
                sizes += (sizes.empty() ? "" : " x ") + std::to_string(a.values.size());
            return "a grid of " + sizes + " = " + std::to_string(product) + " points is more than the " +
                   std::to_string(kMaxPoints) + " a sweep takes";
        }
        // The indices count like an odometer: axes A=1,2 and B=5,6 give 1 5, 1 6, 2 5, 2 6. When
        // the first axis wraps too, the grid is complete. Every axis needs at least one value,
        // which a successful parseAxis guarantees.
        std::vector<std::size_t> index(plan.axes.size(), 0);
        for (bool done = false; !done;) {
            SweepPoint p;
            for (std::size_t a = 0; a < plan.axes.size(); ++a) {
                p.values.push_back(plan.axes[a].values[index[a]]);
                p.assignments.push_back(plan.axes[a].field + "=" + p.values.back());
            }
            plan.points.push_back(std::move(p));
            // The last axis varies fastest.
            for (std::size_t a = plan.axes.size();;) {
                if (a == 0) {
                    done = true;
                    break;
                }
                --a;
                if (++index[a] < plan.axes[a].values.size()) break;
                index[a] = 0;
            }
        }
    }

    for (SweepPoint& p : plan.points) {
        // Each point starts from a fresh copy of the base, so nothing carries over from the point
        // before.
        p.settings = base;
        for (const std::string& a : p.assignments) {
            std::string refusal = applySetting(a, p.settings);
            if (!refusal.empty()) return describePoint(plan, p) + refusal;
        }
        // Runs after the last assignment, so the derived values fit the point's final settings,
        // and before checkPoint, which judges them.
        deriveAfterSettings(p.settings);
        p.settings.soundOn = false;       // nobody listens
        p.settings.performByStep = false; // nobody presses a key
        std::string refusal = checkPoint(p.settings, plan.randomNumbers, plan.algorithms, plan.aligned);
        if (!refusal.empty()) return describePoint(plan, p) + refusal;
        // With random numbers the packet stays all zeros, as no fixed answer exists to compare
        // with.
        if (!plan.randomNumbers) packetOfAnswer(p.settings, p.sent);
    }
    return {};
}

} // namespace kalvar::cli

namespace kalvar::cli {

// Both outputs are set before the checks, so on a refusal the source may already be changed while
// the level is still 0.
std::string parseUnder(const std::string& text, std::string& source, double& levelDb) {
    source = text;
    levelDb = 0.0;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        source = text.substr(0, colon);
        const std::string level = text.substr(colon + 1);
        double value = 0.0;
        const char* end = level.data() + level.size();
        // from_chars takes no leading plus, so "+3" is read from its second character. The whole
        // rest must be consumed: "3dB" is refused. It does accept "nan", which would slip through
        // both range comparisons, hence the test for a finite value.
        const auto [at, ec] = std::from_chars(level.data() + (level.starts_with('+') ? 1 : 0), end, value);
        if (level.empty() || ec != std::errc{} || at != end || !std::isfinite(value))
            return "--under " + text + ": the level \"" + level + "\" is not a number of dB";
        if (value < -60.0 || value > 20.0)
            return "--under " + text + ": the level must lie within -60..20 dB of the answer's";
        levelDb = value;
    }
    // Reached by an empty text and by a level without a source, such as ":3".
    if (source.empty()) return "--under " + text + ": expected speech or a file before the level";
    return {};
}

// The old background is dropped first, so after a failure the plan has none rather than a stale
// one. The level plays no part here; it stays in the plan.
std::string loadUnder(SweepPlan& plan) {
    plan.under.reset();
    if (plan.underSource.empty()) return {};
    try {
        // The word is reserved for the corpus; a recording of that name must be given with a path,
        // such as ./speech.
        if (plan.underSource == "speech") {
            if (const std::string missing = speechUnavailable(); !missing.empty()) return "--under speech: " + missing;
            plan.under = LineBackground::speech();
            return {};
        }
        std::vector<float> samples;
        std::uint32_t rate = 0;
        if (std::string why = readRecording(plan.underSource, samples, rate); !why.empty()) return "--under: " + why;
        plan.under = LineBackground::recording(plan.underSource, std::move(samples), rate);
    } catch (const std::exception& e) {
        // Exceptions from loading become a refusal text like the others, so callers have one kind
        // of failure to handle.
        return std::string("--under ") + plan.underSource + ": " + e.what();
    }
    return {};
}

} // namespace kalvar::cli
