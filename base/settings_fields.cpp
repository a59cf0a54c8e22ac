#include "base/settings_fields.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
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

// The setters look only at rules that suit their type: setInteger at radio and check, setReal at
// positive and singleInterval, setText at structure. A rule given to a field of another type is
// ignored without notice, so the table has to pair them correctly.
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

// What `kalvar-cli fields` says of a field besides what the table's rule tells: the unit (or the
// items of a group) and, short, what the field does.
struct Doc {
    const char* unit = nullptr;
    const char* what = nullptr;
    // The values taken, where a check beyond the type's (made when an answer is made) narrows them.
    const char* range = nullptr;
};

struct Field {
    const char* name;
    Member member;
    Rule rule = Rule::plain;
    long long low = std::numeric_limits<long long>::min(); // integers: inclusive bounds
    long long high = std::numeric_limits<long long>::max();
    int items = 0;                // radio and check groups
    const char* source = nullptr; // derived: where it comes from
    // A derived switch that one bit of a group stands for: the group and, switched on and off,
    // the bits it sets (a check group: on sets `onBits`, off clears them; a radio group: the
    // group becomes `onBits` or `offBits`).
    std::int16_t Settings::*group = nullptr;
    std::int16_t onBits = 0, offBits = 0;
    bool radioGroup = false;
    Doc doc{};
    // What the command line knows of the field beyond its value: the switch without which the
    // value does nothing, and what that switch switches (a sweep warns of a field varied while
    // its switch is off; limits switches it on); whether deviationRandom draws the size at
    // random instead of taking it as given; the label of a plot's axis over it, with its unit.
    const char* switchName = nullptr;
    const char* switchWhat = nullptr;
    bool drawnWhenRandom = false;
    const char* axisLabel = nullptr;

    Field whileOn(const char* on, const char* what) const {
        Field f = *this;
        f.switchName = on;
        f.switchWhat = what;
        return f;
    }
    Field drawnAtRandom() const {
        Field f = *this;
        f.drawnWhenRandom = true;
        return f;
    }
    Field onAxis(const char* label) const {
        Field f = *this;
        f.axisLabel = label;
        return f;
    }
};

// Open bounds for a field that its type alone limits: setInteger narrows them to the type, so
// ranged(..., 1, kNoHigh) on the unsigned 16-bit sampleRate comes out as 1..65535.
constexpr long long kNoLow = std::numeric_limits<long long>::min();
constexpr long long kNoHigh = std::numeric_limits<long long>::max();

Field documented(Field f, Doc doc) {
    f.doc = doc;
    return f;
}
Field plain(const char* name, Member m, Doc doc = {}) { return documented({name, m}, doc); }
Field ranged(const char* name, Member m, long long low, long long high, Doc doc = {}) {
    return documented({name, m, Rule::plain, low, high}, doc);
}
Field positive(const char* name, Member m, Doc doc = {}) { return documented({name, m, Rule::positive}, doc); }
Field radio(const char* name, Member m, int items, Doc doc = {}) {
    return documented({name, m, Rule::radio, kNoLow, kNoHigh, items}, doc);
}
Field check(const char* name, Member m, int items, Doc doc = {}) {
    return documented({name, m, Rule::check, kNoLow, kNoHigh, items}, doc);
}
// A field with a rule of its own (the answer's Structure, the single interval's range).
Field special(const char* name, Member m, Rule rule, Doc doc = {}) { return documented({name, m, rule}, doc); }
Field derived(const char* name, Member m, const char* source, Doc doc = {}) {
    return documented({name, m, Rule::derived, kNoLow, kNoHigh, 0, source}, doc);
}
// A switch derived from bit `bit` of a check-box group.
Field derivedBit(const char* name, Member m, const char* source, std::int16_t Settings::*group, int bit, Doc doc = {}) {
    Field f = derived(name, m, source, doc);
    f.group = group;
    f.onBits = static_cast<std::int16_t>(1 << bit);
    return f;
}
// A switch derived from which item of a radio group is chosen.
Field derivedChoice(const char* name, Member m, const char* source, std::int16_t Settings::*group, std::int16_t on,
                    std::int16_t off, Doc doc = {}) {
    Field f = derived(name, m, source, doc);
    f.group = group;
    f.onBits = on;
    f.offBits = off;
    f.radioGroup = true;
    return f;
}
Field state(const char* name, Member m, Doc doc = {}) { return documented({name, m, Rule::state}, doc); }

// One line per field, each helper ending in {"unit", "what it does"}, then what the command line
// knows of it beyond its value (whileOn, drawnAtRandom, onAxis): a new field is one more line at
// the end of its group (or of the table).
const std::vector<Field>& fieldTable() {
    using S = Settings;
    // clang-format off
    static const std::vector<Field> table = {
        // File names and saving
        radio("saveMode", &S::saveMode, 3, {"choice", "when a new signal is saved: 1 Manual (by command), 2 Auto, 4 auto Num (under a numbered name)"}),
        ranged("autoSaveNumber", &S::autoSaveNumber, 0, 999, {"number", "running number of the auto Num save mode, wraps from 999 to 0"}),
        plain("currentFileName", &S::currentFileName, {"name", "the file the signal in memory was loaded from or saved to"}),
        plain("saveFileName", &S::saveFileName, {"name", "file Save writes (simulate's default output)"}),
        plain("loadFileName", &S::loadFileName, {"name", "file Load reads; audio (WAV, AIFF, FLAC, Ogg, CAF) is known by its content"}),
        plain("renameNewName", &S::renameNewName, {"name", "name Rename gives currentFileName"}),
        plain("renameBaseName", &S::renameBaseName, {"name", "its first character begins an automatic rename name"}),
        radio("renameResultSource", &S::renameResultSource, 2, {"choice", "whose decoded number an automatic rename name carries: 1 Algorithm 1, 2 Algorithm 2"}),
        radio("renameMode", &S::renameMode, 2, {"choice", "1 Manual, 2 Auto: the saved file is renamed after the decoded number"}),
        // Sampling
        ranged("sampleRate", &S::sampleRate, 1, kNoHigh, {"Hz", "samples per second of the signal (settled to at most 30000)"}).onAxis("sampling frequency (Hz)"),
        ranged("sampleCount", &S::sampleCount, 1, kNoHigh, {"samples", "samples in the signal (at most 49997 are stored)"}).onAxis("samples"),
        positive("signalInterval", &S::signalInterval, {"s", "duration of the signal, sampleCount / sampleRate"}).onAxis("signal length (s)"),
        radio("activeParameter", &S::activeParameter, 2, {"choice", "which of sampleRate (1 Frequency) and sampleCount (2 Points) is kept when the other is derived"}),
        ranged("activeBit", &S::activeBit, 0, 7, {"bit number", "bit of every sample byte that carries the signal"}),
        derived("activeBitMask", &S::activeBitMask, "activeBit", {"mask", "2 ^ activeBit"}),
        // Simulation
        positive("answerInterval", &S::answerInterval, {"s per combination", "duration of one combination of the simulated answer"}).onAxis("combination length (s)"),
        plain("answerBegin", &S::answerBegin, {"s", "shown and edited, no effect"}),
        special("answerStructureText", &S::answerStructureText, Rule::structure, {"combination numbers", "the simulated answer: its combinations 1..12 in order (0 a pause)"}),
        ranged("answerStartSample", &S::answerStartSample, 0, kMaxSamples, {"samples", "where the first combination of the answer starts"}),
        ranged("answerCombinationCount", &S::answerCombinationCount, 0, 30, {"combinations", "combinations in the simulated answer (set by answerStructureText)"}),
        plain("answerSimulationOn", &S::answerSimulationOn, {"switch (1: on)", "the answer synthesis writes samples only when this is 1"}),
        special("singleInterval", &S::singleInterval, Rule::singleInterval, {"s", "duration of the single simulation's combination"}).onAxis("single combination's length (s)"),
        plain("singleIntervalLow", &S::singleIntervalLow, {"s", "lowest singleInterval accepted"}),
        plain("singleIntervalHigh", &S::singleIntervalHigh, {"s", "highest singleInterval accepted"}),
        radio("singleCombinationMask", &S::singleCombinationMask, 12, {"choice of 12", "the combination the single simulation shows: 1 700+900 Hz ... 2048 1300+1700 Hz"}),
        derived("singleCombination", &S::singleCombination, "singleCombinationMask", {"combination 1..12", "the chosen combination's number"}),
        check("singleDisplayMask", &S::singleDisplayMask, 3, {"mask", "traces the single simulation draws: 1 Sin1 & Sin2, 2 Sin1 + Sin2, 4 Pulse"}),
        derived("showSines", &S::showSines, "singleDisplayMask", {"switch", "draw the two tones separately"}),
        derived("showSum", &S::showSum, "singleDisplayMask", {"switch", "draw the sum of the two tones"}),
        derived("showPulse", &S::showPulse, "singleDisplayMask", {"switch", "draw the comparator's pulse train"}),
        plain("phase1Init", &S::phase1Init, {"multiples of pi", "initial phase of the lower tone"}).onAxis("lower tone's start phase"),
        plain("phase2Init", &S::phase2Init, {"multiples of pi", "initial phase of the upper tone"}).onAxis("higher tone's start phase"),
        plain("signalScale", &S::signalScale, {"signal units", "computed signal value for a tone amplitude of 1"}),
        // Deviations
        derivedBit("devFrequencyOn", &S::devFrequencyOn, "deviationMask (bit 0)", &S::deviationMask, 0, {"switch", "frequency deviation applied"}),
        derivedBit("devAmplitudeOn", &S::devAmplitudeOn, "deviationMask (bit 1)", &S::deviationMask, 1, {"switch", "amplitude-ratio deviation applied"}),
        derivedBit("devPhaseOn", &S::devPhaseOn, "deviationMask (bit 2)", &S::deviationMask, 2, {"switch", "phase deviation applied"}),
        derivedBit("devThresholdOn", &S::devThresholdOn, "deviationMask (bit 3)", &S::deviationMask, 3, {"switch", "comparator threshold deviation applied"}),
        derivedBit("devIntervalOn", &S::devIntervalOn, "deviationMask (bit 4)", &S::deviationMask, 4, {"switch", "timing deviation applied"}),
        derivedBit("devNoiseOn", &S::devNoiseOn, "deviationMask (bit 5)", &S::deviationMask, 5, {"switch", "noise added"}),
        derivedBit("devDistortionOn", &S::devDistortionOn, "deviationMask (bit 6)", &S::deviationMask, 6, {"switch", "third harmonic added"}),
        check("deviationMask", &S::deviationMask, 7, {"mask", "deviations applied: 1 Frequency, 2 Amplitude, 4 Phase, 8 Treshold, 16 Interval, 32 Noise, 64 Destortion"}),
        derivedChoice("deviationRandom", &S::deviationRandom, "deviationKind", &S::deviationKind, 2, 1, {"switch", "each deviation's size is scaled by a random factor in -1..1"}),
        radio("deviationKind", &S::deviationKind, 2, {"choice", "deviations 1 Define (as given) or 2 Random (deviationRandom)"}),
        plain("devFreq1", &S::devFreq1, {"fraction", "frequency deviation of the lower tone, of its nominal frequency"})
            .whileOn("devFrequencyOn", "the frequency deviation").drawnAtRandom()
            .onAxis("lower tone's frequency deviation (fraction of nominal)"),
        plain("devFreq2", &S::devFreq2, {"fraction", "frequency deviation of the upper tone, of its nominal frequency"})
            .whileOn("devFrequencyOn", "the frequency deviation").drawnAtRandom()
            .onAxis("higher tone's frequency deviation (fraction of nominal)"),
        plain("devA1A2Db", &S::devA1A2Db, {"dB", "amplitude ratio of the lower tone to the upper"})
            .whileOn("devAmplitudeOn", "the amplitude deviation").drawnAtRandom().onAxis("twist A1/A2 (dB)"),
        plain("devPhasePi", &S::devPhasePi, {"multiples of pi", "bound of the phase deviation"})
            .whileOn("devPhaseOn", "the phase deviation").onAxis("phase deviation (multiples of pi)"),
        plain("devLevel", &S::devLevel, {"fraction", "comparator threshold level, of the sum of the two tone amplitudes"})
            .whileOn("devThresholdOn", "the threshold deviation").drawnAtRandom()
            .onAxis("threshold deviation (fraction of the tones' amplitude sum)"),
        plain("devTime", &S::devTime, {"fraction", "deviation of a combination's duration, of its interval"})
            .whileOn("devIntervalOn", "the interval deviation").drawnAtRandom()
            .onAxis("combination length deviation (fraction of its interval)"),
        plain("devSnrDb", &S::devSnrDb, {"dB", "signal-to-noise ratio of the added noise: the tone amplitudes' sum to the noise peak"})
            .whileOn("devNoiseOn", "noise").onAxis("S/N (dB)"),
        plain("devH3H1Db", &S::devH3H1Db, {"dB", "level of the third harmonic relative to the fundamental"})
            .whileOn("devDistortionOn", "distortion").onAxis("third harmonic H3/H1 (dB)"),
        // Estimation
        positive("estimateInterval", &S::estimateInterval, {"s per window", "length of one estimation window (cut to the signal)"}).onAxis("window length (s)"),
        ranged("estimateSamples", &S::estimateSamples, 1, kNoHigh, {"every n-th sample", "the estimation uses every n-th sample of a window"}).onAxis("every n-th sample"),
        plain("estimateBegin", &S::estimateBegin, {"s", "shown and edited, no effect"}),
        check("estimateBasis", &S::estimateBasis, 2, {"mask", "reference families that run: 1 Sine (algorithm 1), 2 sQuere (algorithm 2)"}),
        radio("estimateResultForm", &S::estimateResultForm, 2, {"choice", "how a tone's sine and cosine sums combine: 1 Sin + Cos, 2 Max(Sin, Cos)"}),
        radio("estimateSignalLevels", &S::estimateSignalLevels, 2, {"choice", "the value of a sample whose active bit is clear: 1 \"-1,+1\" (-1), 2 \" 0, 1\" (0)"}),
        derivedChoice("zeroSampleIsMinusOne", &S::zeroSampleIsMinusOne, "estimateSignalLevels", &S::estimateSignalLevels, 1, 2, {"switch", "a sample whose active bit is clear counts -1 (else 0) for algorithms 1 and 2"}),
        plain("windowOffset", &S::windowOffset, {"samples", "skipped before the first window of a processing run"}),
        radio("estimateDiscretization", &S::estimateDiscretization, 2, {"choice", "sampling model of the estimation: 1 Real, 2 rEgular"}),
        derived("windowLength", &S::windowLength, "sampleRate and estimateInterval", {"samples", "samples per estimation window"}),
        derived("windowCount", &S::windowCount, "sampleCount and windowLength", {"windows", "whole windows in the signal"}),
        // Construction
        plain("constructFilter", &S::constructFilter, {"windows", "shortest run of equal decisions the construction takes"}).onAxis("construction filter (windows)"),
        check("constructInterpolation", &S::constructInterpolation, 1, {"switch", "shown and edited, no effect"}),
        check("constructArrayPlace", &S::constructArrayPlace, 4, {"mask", "arrays the construction compiles: 1 C1[1-8], 2 [1-8]S1, 4 [1-8]S2, 8 S1[1-8]"}),
        radio("constructLogic", &S::constructLogic, 2, {"choice", "how the arrays merge where they differ: 1 c1 & c2 = ?, 2 [N]S + S[8-N]"}),
        plain("constructN", &S::constructN, {"elements", "shown and edited, no effect (constructSplit is used)"}),
        plain("constructSplit", &S::constructSplit, {"elements", "split position of merge rule 2: positions below it take the after-S array"}),
        plain("constructSLimit", &S::constructSLimit, {"S ordinal", "highest \"S\" whose preceding runs are placed"}),
        // Processing options
        radio("startupMode", &S::startupMode, 2, {"choice", "1 Manual, 2 Auto: processing starts by itself after a new signal (startupAuto)"}),
        derived("startupAuto", &S::startupAuto, "startupMode", {"switch", "processing starts by itself after a new signal"}),
        radio("performMode", &S::performMode, 2, {"choice", "1 Auto, 2 By step: a run waits for a key after each window"}),
        derived("performByStep", &S::performByStep, "performMode", {"switch", "a run waits for a key after each window"}),
        check("showProcessMask", &S::showProcessMask, 5, {"mask", "what a run draws: 1 current Estimate, 2 Interval, 4 Frequency diagram, 8 Preparing array, 16 Initial array"}),
        derived("showProcessLevel", &S::showProcessLevel, "showProcessMask", {"level 0..3", "detail of the result panels"}),
        derived("showFrequencyDiagram", &S::showFrequencyDiagram, "showProcessMask", {"switch", "draw the frequency diagram"}),
        derived("showIntervalTrace", &S::showIntervalTrace, "showProcessMask", {"switch", "draw the window trace of a run"}),
        derivedBit("algorithm1On", &S::algorithm1On, "estimateBasis (bit 0)", &S::estimateBasis, 0, {"switch", "algorithm 1 (sine and cosine references) runs"}),
        derivedBit("algorithm2On", &S::algorithm2On, "estimateBasis (bit 1)", &S::estimateBasis, 1, {"switch", "algorithm 2 (square-wave references) runs"}),
        plain("algorithm3On", &S::algorithm3On, {"switch", "algorithm 3 runs (no control on the screen)"}),
        // Recording and screen saver
        plain("recordDelay", &S::recordDelay, {"s (0: none)", "delay step before a recording"}),
        plain("saverSeconds", &S::saverSeconds, {"s (ticks of Wait)", "idle time before the screen saver"}),
        radio("syncMode", &S::syncMode, 2, {"choice", "1 Single recording, 2 Serial: a series"}),
        radio("syncLevel", &S::syncLevel, 2, {"choice", "level of the synchro bit that starts a recording: 1 High, 2 Low"}),
        plain("portAddress", &S::portAddress, {"port address", "I/O address of the parallel port's status register (the dialog shows 0379 hexadecimal)"}),
        ranged("syncBit", &S::syncBit, 0, 7, {"bit number", "status bit used for synchronisation"}),
        plain("recordDelayCount", &S::recordDelayCount, {"Hz", "timer ticks per second of the delay step (delay = this x recordDelay ticks)"}),
        plain("recordWait", &S::recordWait, {"Hz", "timer ticks per second of the wait"}),
        plain("recordTest", &S::recordTest, {"switch", "shown and edited, no effect"}),
        derived("recordRepeat", &S::recordRepeat, "syncMode", {"switch", "after a recording the wait starts again unless 0"}),
        derived("samplingPeriodUs", &S::samplingPeriodUs, "sampleRate", {"us", "sampling period, 1000000 / sampleRate"}),
        derived("delayTicks", &S::delayTicks, "recordDelayCount and recordDelay", {"ticks", "ticks of the delay step, recordDelayCount x recordDelay"}),
        derived("ticksPerSecond", &S::ticksPerSecond, "recordWait", {"ticks per second", "ticks per second during the wait"}),
        derived("syncBitMask", &S::syncBitMask, "syncBit", {"mask", "2 ^ syncBit"}),
        derived("syncExpected", &S::syncExpected, "syncBit and syncLevel", {"mask", "the status bits that start a recording: syncBitMask when High, 0 when Low"}),
        // Sound and display
        check("soundChoice", &S::soundChoice, 1, {"switch (bit 1)", "tones and beeps sound (soundOn)"}),
        derived("soundOn", &S::soundOn, "soundChoice", {"switch", "tones and beeps sound"}),
        plain("plotAmplitude", &S::plotAmplitude, {"pixels", "half height of an oscillator trace; sets the trace strips' layout"}),
        plain("plotLeft", &S::plotLeft, {"pixels", "x of the left edge of the 620-pixel-wide signal plots"}),
        // Shared state flags
        state("signalSaved", &S::signalSaved, {"flag", "the signal in memory is in the file currentFileName"}),
        state("signalLoaded", &S::signalLoaded, {"flag", "the signal in memory came from a file"}),
        state("processingDone", &S::processingDone, {"flag", "a run has processed a window since the signal was made or loaded"}),
        state("numberDecoded", &S::numberDecoded, {"flag", "a decoded number is available for names"}),
        state("signalSource", &S::signalSource, {"choice", "what Processing Start processes: 1 the single combination, 2 the sample array, 0 nothing"}),
        state("pulseViewShown", &S::pulseViewShown, {"flag", "the sample array has been drawn"}),
        // Line model
        plain("lineBandLimit", &S::lineBandLimit, {"flag", "1 band-passes the line between lineBandLowHz and lineBandHighHz"}),
        ranged("lineBandLowHz", &S::lineBandLowHz, 1, kNoHigh, {"Hz", "lower edge of the line's band", "1..65535, below lineBandHighHz"})
            .whileOn("lineBandLimit", "the band limit"),
        ranged("lineBandHighHz", &S::lineBandHighHz, 1, kNoHigh, {"Hz", "upper edge of the line's band", "1..65535, below half sampleRate"})
            .whileOn("lineBandLimit", "the band limit"),
        ranged("lineCoding", &S::lineCoding, 0, 2, {"choice", "the line's coding: 0 linear, 1 G.711 mu-law, 2 G.711 A-law"}),
        plain("lineLevelDbm0", &S::lineLevelDbm0, {"dBm0", "level of one tone on the line", "-120..20"}),
        plain("lineSkewMs", &S::lineSkewMs, {"ms", "the upper tone starts this much later than the lower (< 0: earlier)", "-1000..1000"}),
        plain("lineGapMs", &S::lineGapMs, {"ms", "pause between combinations", "0..1000"}),
        plain("lineDropoutsPerSecond", &S::lineDropoutsPerSecond, {"1/s", "mean rate of interruptions of the line", "0 or more"}),
        positive("lineDropoutMs", &S::lineDropoutMs, {"ms", "length of one interruption", "above 0, up to 1000"}),
        plain("lineDelayFraction", &S::lineDelayFraction, {"samples", "the line's tones lag the sampling instants by this part of a sample", "0 up to but not 1"}),
        ranged("lineCodec", &S::lineCodec, 0, 4, {"choice", "the speech codec the line goes through at 8 kHz, after the band limit: 0 none, 1 GSM 06.10, 2 Opus, 3 MP3, 4 AMR-NB"}),
        plain("lineCodecKbps", &S::lineCodecKbps, {"kbit/s", "the codec's bit rate: Opus 6..64, MP3 8, 16, 24, 32, 40, 48, 56 or 64, AMR-NB 4.75..12.2 (the nearest of its modes), GSM 06.10 13 only; 0 the codec's own (Opus 16, MP3 16, AMR-NB 12.2)", "0, or a rate the codec takes"})
            .whileOn("lineCodec", "the speech codec"),
        // Algorithm 4, the sign fit (no dialog holds it)
        plain("algorithm4On", &S::algorithm4On, {"flag", "1 decodes with algorithm 4 too, the sign fit for the one-bit line (command line only)"}),
    };
    // clang-format on
    return table;
}

const Field* findField(std::string_view name) {
    for (const Field& f : fieldTable()) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

// Parses the whole text or nothing: sign, optional 0x, digits. "0x379" gives 889, "-0x10" gives
// -16 and "12a" gives nothing. The prefix is taken off by hand because std::from_chars does not
// accept one in base 16.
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
    // Capping the magnitude at 2^62 keeps both the cast to signed and the negation below from
    // overflowing.
    constexpr unsigned long long kLimit = 1ULL << 62; // far beyond any field's width
    if (magnitude > kLimit) return std::nullopt;
    const long long value = static_cast<long long>(magnitude);
    return negative ? -value : value;
}

// Reads with std::from_chars, which ignores the locale, so the decimal separator is a point
// everywhere. It takes exponents such as "1e-3" but no leading plus, hence the step that removes
// one.
std::optional<double> parseDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan"; isfinite keeps them out, since the size limit in
    // setReal would not catch a NaN.
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string quoted(std::string_view text) { return std::string("\"").append(text) + '"'; }

template <typename T>
std::string setInteger(const Field& f, T Settings::*member, std::string_view text, Settings& s) {
    const auto parsed = parseInteger(text);
    long long low = std::max<long long>(f.low, std::numeric_limits<T>::min());
    long long high = std::min<long long>(f.high, std::numeric_limits<T>::max());
    if (!parsed || *parsed < low || *parsed > high) {
        return std::string(f.name) + ": " + quoted(text) + " is not an integer in " + std::to_string(low) + ".." +
               std::to_string(high);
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
        return std::string(f.name) + ": " + quoted(text) + " is outside " + numberText(s.singleIntervalLow) + ".." +
               numberText(s.singleIntervalHigh, "s");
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
        // member is not written on this path: applyAnswerStructure gets the whole record, and its
        // false result becomes the refusal.
        if (!applyAnswerStructure(std::string(text), s)) {
            return std::string(f.name) + ": " + quoted(text) + " is not a list of 1 to 30 combination numbers 0..12";
        }
        return {};
    }
    s.*member = std::string(text);
    return {};
}

} // namespace

// Grouped switches are handled before the derived test because their rule is derived too, and they
// would be refused there. A handled switch returns an engaged optional even when its text is
// empty, so the optional is tested, not the text.
std::string applySetting(std::string_view assignment, Settings& s) {
    // Splits at the first '=', so a value may hold more of them: "saveFileName=a=b" stores "a=b".
    // Nothing is trimmed; a space beside the '=' becomes part of the name or the value.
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

    // visit calls the lambda with the actual member pointer, and T is the type it points to. bool
    // and std::string need their tests before the last branch, which takes whatever is left as an
    // integer; std::uint8_t lands there and is parsed as a number, not a character.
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

// The result has three states: no value means this is not a grouped switch and the caller goes on,
// a non-empty text is a refusal, and an empty text means the group was set. The switch's own bool
// is not touched; it follows when the derivations run.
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
        // Other bits of the mask are kept: from the default deviationMask 4, devNoiseOn=1 gives 4
        // | 32 = 36, and devPhaseOn=0 then gives 36 & ~4 = 32.
        group = static_cast<std::int16_t>(on ? (group | f->onBits) : (group & ~f->onBits));
    }
    return std::string{};
}

void deriveAfterSettings(Settings& s) { deriveAllValues(s); }

// Later assignments build on earlier ones: "deviationMask=0" followed by "devNoiseOn=1" ends with
// mask 32, the reverse order with 0.
std::string settingsFromAssignments(const std::vector<std::string>& assignments, Settings& s) {
    resetSettings(s);
    for (const std::string& a : assignments) {
        std::string refusal = applySetting(a, s);
        // Returns before the derivations, so after a refusal the earlier assignments are in the
        // record but the derived values have not been recomputed from them.
        if (!refusal.empty()) return refusal;
    }
    // Runs once, at the end, because a derived value can depend on several fields: windowLength
    // follows sampleRate and estimateInterval, and either may be assigned last.
    deriveAfterSettings(s);
    return {};
}

std::vector<std::string> settableFieldNames() {
    std::vector<std::string> names;
    for (const Field& f : fieldTable()) {
        // Goes by the rule alone, so a new table entry joins the list without further work unless
        // it is derived or state.
        if (f.rule != Rule::derived && f.rule != Rule::state) names.emplace_back(f.name);
    }
    return names;
}

namespace {

template <typename T>
constexpr const char* typeName() {
    if constexpr (std::is_same_v<T, bool>) return "bool";
    else if constexpr (std::is_same_v<T, std::string>) return "text";
    else if constexpr (std::is_same_v<T, float>) return "float32";
    else if constexpr (std::is_same_v<T, double>) return "float64";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "int16";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
    else return "int32";
}

std::string decimal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// The items of a radio group as its values: "1, 2, 4", or "1, 2, 4, ... 2048" for many.
std::string radioValues(int items) {
    std::string text;
    for (int k = 0; k < items && k < 3; ++k) text += (k > 0 ? ", " : "") + std::to_string(1 << k);
    if (items > 3) text += (items > 4 ? ", ... " : ", ") + std::to_string(1 << (items - 1));
    return text;
}

template <typename T>
std::string rangeText(const Field& f) {
    switch (f.rule) {
    case Rule::derived:
        if (f.group != nullptr) return std::string("0 or 1, through ") + f.source;
        return std::string("derived from ") + f.source;
    case Rule::state: return "program state";
    case Rule::structure: return "1 to 30 combinations 0..12, by commas";
    case Rule::singleInterval: return "singleIntervalLow..singleIntervalHigh";
    case Rule::radio: return "one of " + radioValues(f.items);
    case Rule::check: return "mask 0.." + std::to_string((1 << f.items) - 1);
    case Rule::positive: return "above 0";
    case Rule::plain: break;
    }
    if constexpr (std::is_same_v<T, bool>) {
        return "0 or 1";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "up to " + std::to_string(kMaxText) + " characters";
    } else if constexpr (std::is_floating_point_v<T>) {
        return "any decimal";
    } else {
        const long long low = std::max<long long>(f.low, std::numeric_limits<T>::min());
        const long long high = std::min<long long>(f.high, std::numeric_limits<T>::max());
        return std::to_string(low) + ".." + std::to_string(high);
    }
}

template <typename T>
std::string valueText(const T& v) {
    if constexpr (std::is_same_v<T, bool>) return v ? "1" : "0";
    else if constexpr (std::is_same_v<T, std::string>) return v;
    else if constexpr (std::is_floating_point_v<T>) return decimal(static_cast<double>(v));
    else return std::to_string(static_cast<long long>(v));
}

} // namespace

std::vector<FieldDescription> describeFields() {
    Settings defaults;
    resetSettings(defaults);
    deriveAllValues(defaults);
    std::vector<FieldDescription> all;
    for (const Field& f : fieldTable()) {
        FieldDescription d;
        d.name = f.name;
        d.unit = f.doc.unit != nullptr ? f.doc.unit : "";
        d.what = f.doc.what != nullptr ? f.doc.what : "";
        d.settable = (f.rule != Rule::derived || f.group != nullptr) && f.rule != Rule::state;
        std::visit(
            [&](auto member) {
                using T = std::remove_cv_t<std::remove_reference_t<decltype(defaults.*member)>>;
                d.type = typeName<T>();
                d.range = f.doc.range != nullptr ? f.doc.range : rangeText<T>(f);
                d.defaultValue = valueText(defaults.*member);
            },
            f.member);
        all.push_back(std::move(d));
    }
    return all;
}

} // namespace kalvar

namespace kalvar {

std::vector<std::string> settingsOtherThanDefaults(const Settings& s) {
    Settings defaults;
    resetSettings(defaults);
    std::vector<std::string> changed;
    for (const Field& f : fieldTable()) {
        if (f.rule == Rule::derived || f.rule == Rule::state) continue;
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(s.*member)>;
                if (s.*member == defaults.*member) return;
                std::string value;
                if constexpr (std::is_same_v<T, std::string>) {
                    value = s.*member;
                } else if constexpr (std::is_same_v<T, bool>) {
                    value = s.*member ? "1" : "0";
                } else {
                    char buffer[64];
                    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, s.*member);
                    value.assign(buffer, ec == std::errc{} ? end : buffer);
                }
                changed.push_back(std::string(f.name) + "=" + value);
            },
            f.member);
    }
    return changed;
}

} // namespace kalvar

namespace kalvar {

std::vector<FieldSwitch> switchedFields() {
    std::vector<FieldSwitch> all;
    for (const Field& f : fieldTable()) {
        if (f.switchName != nullptr) all.push_back({f.name, f.switchName, f.switchWhat});
    }
    return all;
}

std::optional<FieldSwitch> switchOfField(std::string_view field) {
    const Field* f = findField(field);
    if (f == nullptr || f->switchName == nullptr) return std::nullopt;
    return FieldSwitch{f->name, f->switchName, f->switchWhat};
}

bool switchIsOn(std::string_view switchName, const Settings& s) {
    const Field* f = findField(switchName);
    if (f == nullptr) return false;
    if (const auto* on = std::get_if<bool Settings::*>(&f->member)) return s.**on;
    // A choice whose 0 is "none" (lineCodec) is on at any other value.
    if (const auto* choice = std::get_if<std::int16_t Settings::*>(&f->member)) return s.**choice != 0;
    return false;
}

bool drawnAtRandom(std::string_view field) {
    const Field* f = findField(field);
    return f != nullptr && f->drawnWhenRandom;
}

std::string fieldAxisLabel(std::string_view field) {
    const Field* f = findField(field);
    return f != nullptr && f->axisLabel != nullptr ? f->axisLabel : std::string(field);
}

const std::vector<FieldQuantity>& fieldQuantities() {
    static const std::vector<FieldQuantity> table = {
        {"snr", "S/N", "dB", {"devSnrDb"}, 1, "40", "-20", "0.5", 1},
        {"twist-up", "twist +", "dB", {"devA1A2Db"}, 1, "0", "20", "0.5", 2},
        {"twist-down", "twist -", "dB", {"devA1A2Db"}, 1, "0", "-20", "0.5", 3},
        {"deviation-up", "frequency deviation +", "%", {"devFreq1", "devFreq2"}, 100, "0", "10", "0.1", 4},
        {"deviation-down", "frequency deviation -", "%", {"devFreq1", "devFreq2"}, 100, "0", "-10", "0.1", 5},
        {"shortest", "shortest combination", "ms", {"answerInterval"}, 1000, "40", "1", "1", 6},
    };
    return table;
}

} // namespace kalvar
