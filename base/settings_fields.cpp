#include "base/settings_fields.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

#include "base/text_utils.h"
#include "base/answer_structure.h"

namespace kalvar {

namespace {

using Member = std::variant<std::uint8_t Settings::*, std::int16_t Settings::*, std::uint16_t Settings::*,
                            std::int32_t Settings::*, float Settings::*, double Settings::*, bool Settings::*,
                            std::string Settings::*>;

enum class Rule : std::uint8_t {
    plain,          // any value of the type (integers: also limited by low/high)
    positive,       // a number above 0
    radio,          // exactly one of `items` bits
    check,          // any combination of `items` bits
    singleInterval, // inside singleIntervalLow .. singleIntervalHigh
    structure,      // the answer's Structure text
    derived,        // recomputed from `source`; not set directly
    state,          // program state, set by the operations
};

struct Field {
    const char* name;
    Member member;
    Rule rule = Rule::plain;
    long long low = std::numeric_limits<long long>::min(); // integers: inclusive bounds
    long long high = std::numeric_limits<long long>::max();
    int items = 0;                                          // radio and check groups
    const char* source = nullptr;                           // derived: where it comes from
    // A derived switch that one bit of a group stands for: the group and, switched on and off,
    // the bits it sets (a check group: on sets `onBits`, off clears them; a radio group: the
    // group becomes `onBits` or `offBits`).
    std::int16_t Settings::*group = nullptr;
    std::int16_t onBits = 0, offBits = 0;
    bool radioGroup = false;
};

constexpr long long kNoLow = std::numeric_limits<long long>::min();
constexpr long long kNoHigh = std::numeric_limits<long long>::max();

Field plain(const char* name, Member m) { return {name, m}; }
Field ranged(const char* name, Member m, long long low, long long high) {
    return {name, m, Rule::plain, low, high};
}
Field positive(const char* name, Member m) { return {name, m, Rule::positive}; }
Field radio(const char* name, Member m, int items) { return {name, m, Rule::radio, kNoLow, kNoHigh, items}; }
Field check(const char* name, Member m, int items) { return {name, m, Rule::check, kNoLow, kNoHigh, items}; }
Field derived(const char* name, Member m, const char* source) {
    return {name, m, Rule::derived, kNoLow, kNoHigh, 0, source};
}
// A switch derived from bit `bit` of a check-box group.
Field derivedBit(const char* name, Member m, const char* source, std::int16_t Settings::*group, int bit) {
    Field f = derived(name, m, source);
    f.group = group;
    f.onBits = static_cast<std::int16_t>(1 << bit);
    return f;
}
// A switch derived from which item of a radio group is chosen.
Field derivedChoice(const char* name, Member m, const char* source, std::int16_t Settings::*group, std::int16_t on,
                    std::int16_t off) {
    Field f = derived(name, m, source);
    f.group = group;
    f.onBits = on;
    f.offBits = off;
    f.radioGroup = true;
    return f;
}
Field state(const char* name, Member m) { return {name, m, Rule::state}; }

const std::vector<Field>& fieldTable() {
    using S = Settings;
    static const std::vector<Field> table = {
        // File names and saving
        radio("saveMode", &S::saveMode, 3),
        ranged("autoSaveNumber", &S::autoSaveNumber, 0, 999),
        plain("currentFileName", &S::currentFileName),
        plain("saveFileName", &S::saveFileName),
        plain("loadFileName", &S::loadFileName),
        plain("renameNewName", &S::renameNewName),
        plain("renameBaseName", &S::renameBaseName),
        radio("renameResultSource", &S::renameResultSource, 2),
        radio("renameMode", &S::renameMode, 2),
        // Sampling
        ranged("sampleRate", &S::sampleRate, 1, kNoHigh),
        ranged("sampleCount", &S::sampleCount, 1, kNoHigh),
        positive("signalInterval", &S::signalInterval),
        radio("activeParameter", &S::activeParameter, 2),
        ranged("activeBit", &S::activeBit, 0, 7),
        derived("activeBitMask", &S::activeBitMask, "activeBit"),
        // Simulation
        positive("answerInterval", &S::answerInterval),
        plain("answerBegin", &S::answerBegin),
        {"answerStructureText", &S::answerStructureText, Rule::structure},
        ranged("answerStartSample", &S::answerStartSample, 0, kMaxSamples),
        ranged("answerCombinationCount", &S::answerCombinationCount, 0, 30),
        plain("answerSimulationOn", &S::answerSimulationOn),
        {"singleInterval", &S::singleInterval, Rule::singleInterval},
        plain("singleIntervalLow", &S::singleIntervalLow),
        plain("singleIntervalHigh", &S::singleIntervalHigh),
        radio("singleCombinationMask", &S::singleCombinationMask, 12),
        derived("singleCombination", &S::singleCombination, "singleCombinationMask"),
        check("singleDisplayMask", &S::singleDisplayMask, 3),
        derived("showSines", &S::showSines, "singleDisplayMask"),
        derived("showSum", &S::showSum, "singleDisplayMask"),
        derived("showPulse", &S::showPulse, "singleDisplayMask"),
        plain("phase1Init", &S::phase1Init),
        plain("phase2Init", &S::phase2Init),
        plain("signalScale", &S::signalScale),
        // Deviations
        derivedBit("devFrequencyOn", &S::devFrequencyOn, "deviationMask (bit 0)", &S::deviationMask, 0),
        derivedBit("devAmplitudeOn", &S::devAmplitudeOn, "deviationMask (bit 1)", &S::deviationMask, 1),
        derivedBit("devPhaseOn", &S::devPhaseOn, "deviationMask (bit 2)", &S::deviationMask, 2),
        derivedBit("devThresholdOn", &S::devThresholdOn, "deviationMask (bit 3)", &S::deviationMask, 3),
        derivedBit("devIntervalOn", &S::devIntervalOn, "deviationMask (bit 4)", &S::deviationMask, 4),
        derivedBit("devNoiseOn", &S::devNoiseOn, "deviationMask (bit 5)", &S::deviationMask, 5),
        derivedBit("devDistortionOn", &S::devDistortionOn, "deviationMask (bit 6)", &S::deviationMask, 6),
        check("deviationMask", &S::deviationMask, 7),
        derivedChoice("deviationRandom", &S::deviationRandom, "deviationKind", &S::deviationKind, 2, 1),
        radio("deviationKind", &S::deviationKind, 2),
        plain("devFreq1", &S::devFreq1),
        plain("devFreq2", &S::devFreq2),
        plain("devA1A2Db", &S::devA1A2Db),
        plain("devPhasePi", &S::devPhasePi),
        plain("devLevel", &S::devLevel),
        plain("devTime", &S::devTime),
        plain("devSnrDb", &S::devSnrDb),
        plain("devH3H1Db", &S::devH3H1Db),
        // Estimation
        positive("estimateInterval", &S::estimateInterval),
        ranged("estimateSamples", &S::estimateSamples, 1, kNoHigh),
        plain("estimateBegin", &S::estimateBegin),
        check("estimateBasis", &S::estimateBasis, 2),
        radio("estimateResultForm", &S::estimateResultForm, 2),
        radio("estimateSignalLevels", &S::estimateSignalLevels, 2),
        derivedChoice("zeroSampleIsMinusOne", &S::zeroSampleIsMinusOne, "estimateSignalLevels", &S::estimateSignalLevels, 1, 2),
        plain("windowOffset", &S::windowOffset),
        radio("estimateDiscretization", &S::estimateDiscretization, 2),
        derived("windowLength", &S::windowLength, "sampleRate and estimateInterval"),
        derived("windowCount", &S::windowCount, "sampleCount and windowLength"),
        // Construction
        plain("constructFilter", &S::constructFilter),
        check("constructInterpolation", &S::constructInterpolation, 1),
        check("constructArrayPlace", &S::constructArrayPlace, 4),
        radio("constructLogic", &S::constructLogic, 2),
        plain("constructN", &S::constructN),
        plain("constructSplit", &S::constructSplit),
        plain("constructSLimit", &S::constructSLimit),
        // Processing options
        radio("startupMode", &S::startupMode, 2),
        derived("startupAuto", &S::startupAuto, "startupMode"),
        radio("performMode", &S::performMode, 2),
        derived("performByStep", &S::performByStep, "performMode"),
        check("showProcessMask", &S::showProcessMask, 5),
        derived("showProcessLevel", &S::showProcessLevel, "showProcessMask"),
        derived("showFrequencyDiagram", &S::showFrequencyDiagram, "showProcessMask"),
        derived("showIntervalTrace", &S::showIntervalTrace, "showProcessMask"),
        derivedBit("algorithm1On", &S::algorithm1On, "estimateBasis (bit 0)", &S::estimateBasis, 0),
        derivedBit("algorithm2On", &S::algorithm2On, "estimateBasis (bit 1)", &S::estimateBasis, 1),
        plain("algorithm3On", &S::algorithm3On),
        // Recording and screen saver
        plain("recordDelay", &S::recordDelay),
        plain("saverSeconds", &S::saverSeconds),
        radio("syncMode", &S::syncMode, 2),
        radio("syncLevel", &S::syncLevel, 2),
        plain("portAddress", &S::portAddress),
        ranged("syncBit", &S::syncBit, 0, 7),
        plain("recordDelayCount", &S::recordDelayCount),
        plain("recordWait", &S::recordWait),
        plain("recordTest", &S::recordTest),
        derived("recordRepeat", &S::recordRepeat, "syncMode"),
        derived("samplingPeriodUs", &S::samplingPeriodUs, "sampleRate"),
        derived("delayTicks", &S::delayTicks, "recordDelayCount and recordDelay"),
        derived("ticksPerSecond", &S::ticksPerSecond, "recordWait"),
        derived("syncBitMask", &S::syncBitMask, "syncBit"),
        derived("syncExpected", &S::syncExpected, "syncBit and syncLevel"),
        // Sound and display
        check("soundChoice", &S::soundChoice, 1),
        derived("soundOn", &S::soundOn, "soundChoice"),
        plain("plotAmplitude", &S::plotAmplitude),
        plain("plotLeft", &S::plotLeft),
        // Shared state flags
        state("signalSaved", &S::signalSaved),
        state("signalLoaded", &S::signalLoaded),
        state("processingDone", &S::processingDone),
        state("numberDecoded", &S::numberDecoded),
        state("signalSource", &S::signalSource),
        state("pulseViewShown", &S::pulseViewShown),
        // Algorithm 4, the sign fit (no dialog holds it)
        plain("algorithm4On", &S::algorithm4On),
    };
    return table;
}

const Field* findField(std::string_view name) {
    for (const Field& f : fieldTable()) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

std::optional<long long> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    constexpr unsigned long long kLimit = 1ULL << 62; // far beyond any field's width
    if (magnitude > kLimit) return std::nullopt;
    const long long value = static_cast<long long>(magnitude);
    return negative ? -value : value;
}

std::optional<double> parseDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

template <typename T>
std::string setInteger(const Field& f, T Settings::*member, std::string_view text, Settings& s) {
    const auto parsed = parseInteger(text);
    long long low = std::max<long long>(f.low, std::numeric_limits<T>::min());
    long long high = std::min<long long>(f.high, std::numeric_limits<T>::max());
    if (!parsed || *parsed < low || *parsed > high) {
        return std::string(f.name) + ": " + quoted(text) + " is not an integer in " + std::to_string(low) +
               ".." + std::to_string(high);
    }
    const long long v = *parsed;
    if (f.rule == Rule::radio) {
        const bool oneBit = v > 0 && (v & (v - 1)) == 0 && v < (1LL << f.items);
        if (!oneBit) {
            return std::string(f.name) + ": " + quoted(text) + " is not one of the " + std::to_string(f.items) +
                   " choices (1, 2, 4, ... " + std::to_string(1LL << (f.items - 1)) + ")";
        }
    } else if (f.rule == Rule::check) {
        if (v < 0 || v >= (1LL << f.items)) {
            return std::string(f.name) + ": " + quoted(text) + " is not a mask of " + std::to_string(f.items) +
                   " items (0.." + std::to_string((1LL << f.items) - 1) + ")";
        }
    }
    s.*member = static_cast<T>(v);
    return {};
}

template <typename T>
std::string setReal(const Field& f, T Settings::*member, std::string_view text, Settings& s) {
    const auto parsed = parseDecimal(text);
    if (!parsed || std::fabs(*parsed) > static_cast<double>(std::numeric_limits<T>::max())) {
        return std::string(f.name) + ": " + quoted(text) + " is not a decimal number";
    }
    const T v = static_cast<T>(*parsed);
    if (f.rule == Rule::positive && !(v > 0)) {
        return std::string(f.name) + ": " + quoted(text) + " is not above 0";
    }
    if (f.rule == Rule::singleInterval && !(v >= s.singleIntervalLow && v <= s.singleIntervalHigh)) {
        return std::string(f.name) + ": " + quoted(text) + " is outside " + std::to_string(s.singleIntervalLow) +
               ".." + std::to_string(s.singleIntervalHigh);
    }
    s.*member = v;
    return {};
}

std::string setBool(const Field& f, bool Settings::*member, std::string_view text, Settings& s) {
    if (text != "0" && text != "1") return std::string(f.name) + ": " + quoted(text) + " is not 0 or 1";
    s.*member = (text == "1");
    return {};
}

std::string setText(const Field& f, std::string Settings::*member, std::string_view text, Settings& s) {
    if (text.size() > kMaxText) {
        return std::string(f.name) + ": longer than " + std::to_string(kMaxText) + " characters";
    }
    if (f.rule == Rule::structure) {
        if (!applyAnswerStructure(std::string(text), s)) {
            return std::string(f.name) + ": " + quoted(text) + " is not a list of 1 to 30 combination numbers 0..12";
        }
        return {};
    }
    s.*member = std::string(text);
    return {};
}

} // namespace

std::string applySetting(std::string_view assignment, Settings& s) {
    const std::size_t eq = assignment.find('=');
    if (eq == std::string_view::npos) return quoted(assignment) + " is not FIELD=VALUE";
    const std::string_view name = assignment.substr(0, eq);
    const std::string_view value = assignment.substr(eq + 1);
    const Field* f = findField(name);
    if (f == nullptr) return "unknown settings field " + quoted(name);
    // A switch the dialogs derive from a group's bit is set through that bit, so that the
    // derivations that follow keep it.
    if (std::optional<std::string> through = applySwitchThroughItsGroup(assignment, s)) return *through;
    if (f->rule == Rule::derived) {
        return std::string(f->name) + " is derived from " + f->source + "; set that instead";
    }
    if (f->rule == Rule::state) return std::string(f->name) + " is program state, not a parameter";

    return std::visit(
        [&](auto member) -> std::string {
            using T = std::remove_reference_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, bool>) {
                return setBool(*f, member, value, s);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return setText(*f, member, value, s);
            } else if constexpr (std::is_floating_point_v<T>) {
                return setReal(*f, member, value, s);
            } else {
                return setInteger(*f, member, value, s);
            }
        },
        f->member);
}

std::optional<std::string> applySwitchThroughItsGroup(std::string_view assignment, Settings& s) {
    const std::size_t eq = assignment.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const Field* f = findField(assignment.substr(0, eq));
    if (f == nullptr || f->group == nullptr) return std::nullopt;
    const std::string_view value = assignment.substr(eq + 1);
    if (value != "0" && value != "1") return std::string(f->name) + ": " + quoted(value) + " is not 0 or 1";
    const bool on = value == "1";
    std::int16_t& group = s.*(f->group);
    if (f->radioGroup) {
        group = on ? f->onBits : f->offBits;
    } else {
        group = static_cast<std::int16_t>(on ? (group | f->onBits) : (group & ~f->onBits));
    }
    return std::string{};
}

void deriveAfterSettings(Settings& s) { deriveAllValues(s); }

std::string settingsFromAssignments(const std::vector<std::string>& assignments, Settings& s) {
    resetSettings(s);
    for (const std::string& a : assignments) {
        std::string refusal = applySetting(a, s);
        if (!refusal.empty()) return refusal;
    }
    deriveAfterSettings(s);
    return {};
}

std::vector<std::string> settableFieldNames() {
    std::vector<std::string> names;
    for (const Field& f : fieldTable()) {
        if (f.rule != Rule::derived && f.rule != Rule::state) names.emplace_back(f.name);
    }
    return names;
}

} // namespace kalvar
