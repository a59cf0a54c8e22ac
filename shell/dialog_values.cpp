/*
 * Carries values between the settings and a dialog's flat value list, in both directions. Filling
 * formats the fields in the order of groups and lines; taking dispatches to one routine for the
 * dialog, which walks the list in that same order and writes fields as it goes. A refused number
 * keeps its old field and makes the result false, but reading goes on with the next value. Where
 * flags or values depend on the fields, they are derived again after the fields are stored. The
 * values carry no names, so the fill routine, the take routine and the dialog table must agree on
 * the order.
 */
#include "shell/dialog_values.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "base/text_utils.h"
#include "shell/dialog_numbers.h"
#include "base/answer_structure.h"

namespace kalvar {

namespace {

// Walks a dialog's values in their order and converts them into settings fields. Every
// refused number leaves its field alone and marks the whole read as refused.
class ValueReader {
public:
    // Keeps a reference, so the list must outlive the reader.
    explicit ValueReader(const DialogValues& values) : values_(values) {}

    // Past the end of the list this gives 0, a mask with no bit set, and does not mark the read as
    // refused.
    std::uint16_t choice() {
        const DialogValue* v = next();
        return v ? v->bits : 0;
    }

    // Past the end this gives an empty text, which the number parsers refuse.
    std::string text() {
        const DialogValue* v = next();
        return v ? v->text : std::string();
    }

    // A decimal number into a float32 field; `accept` may refuse values beyond the syntax.
    template <typename Accept>
    void number(float& field, Accept accept) {
        // The value is consumed before it is parsed, so a bad number does not shift the reads that
        // follow.
        store(field, parseFloat32(text()), accept);
    }
    // The same for a number that is only a part of a line's text.
    void numberIn(std::string_view part, float& field) {
        // Does not advance the index; the line it belongs to was already consumed by text().
        store(field, parseFloat32(part), [](float) { return true; });
    }
    void number(float& field) { number(field, [](float) { return true; }); }

    template <typename Accept>
    void number(double& field, Accept accept) {
        const auto value = parseDecimal(text());
        store(field, value, accept);
    }
    void number(double& field) { number(field, [](double) { return true; }); }

    // An integer into an integer field, within min..max (by default the field's whole range).
    template <typename Int>
    void integer(Int& field, std::int64_t min = std::numeric_limits<Int>::min(),
                 std::int64_t max = std::numeric_limits<Int>::max()) {
        // The limits are applied to the 64-bit value before the cast, so a number too large for
        // the field is refused and not wrapped: 40000 never becomes negative in a signed 16-bit
        // field.
        const auto value = parseInteger(text(), min, max);
        if (value) field = static_cast<Int>(*value);
        else ok_ = false;
    }

    // Up to four hexadecimal digits into a 16-bit field (bit pattern kept).
    template <typename Word>
    void hexWord(Word& field) {
        // In a signed 16-bit field "FFFF" is held as -1; the fill routine casts it back to
        // unsigned before formatting.
        const auto value = parseHexWord(text());
        if (value) field = static_cast<Word>(*value);
        else ok_ = false;
    }

    // For checks made outside the reader. Once cleared, the flag stays false for the rest of the
    // walk.
    void refuse() { ok_ = false; }
    bool ok() const { return ok_; }

private:
    const DialogValue* next() {
        return index_ < values_.size() ? &values_[index_++] : nullptr;
    }

    template <typename Field, typename Value, typename Accept>
    void store(Field& field, const std::optional<Value>& value, Accept accept) {
        // The test for a value comes first, so accept is called just with a number that parsed.
        if (value && accept(*value)) field = *value;
        else ok_ = false;
    }

    const DialogValues& values_;
    std::size_t index_ = 0;
    bool ok_ = true;
};

// Radio masks are 16-bit in the record; a group's mask is its bit pattern.
std::int16_t asMask(std::uint16_t bits) { return static_cast<std::int16_t>(bits); }
// The unsigned step stops sign extension: a mask of -32768 becomes 32768 and not a negative 32-bit
// number.
std::uint16_t maskBits(std::int16_t mask) { return static_cast<std::uint16_t>(mask); }

DialogValue text(std::string t) { return DialogValue::ofText(std::move(t)); }
// Takes 32 bits because an expression such as maskBits(m) & 0xFF is promoted to int; the cast
// brings it back to the mask width.
DialogValue choice(std::int32_t bits) { return DialogValue::ofChoice(static_cast<std::uint16_t>(bits)); }

bool positive(double v) { return v > 0.0; }

} // namespace

// --- fill routines ---------------------------------------------------------------------------

DialogValues fillDialogValues(DialogId id, const Settings& s) {
    switch (id) {
    case DialogId::Quit:
        return {};
    case DialogId::Answer:
        return {text(s.answerStructureText), text(realToText(s.answerInterval, 1, 3)),
                text(realToText(s.answerBegin, 1, 3))};
    case DialogId::Single:
        return {choice(maskBits(s.singleCombinationMask)), text(realToText(s.singleInterval, 1, 3)),
                choice(maskBits(s.singleDisplayMask))};
    case DialogId::Deviations:
        // The two frequency deviations share one input line, so they are joined with the semicolon
        // that takeDeviations splits on.
        return {choice(maskBits(s.deviationMask)),
                text(realToText(s.devFreq1, 2, 3) + ";" + realToText(s.devFreq2, 2, 3)),
                text(realToText(s.devA1A2Db, 2, 2)),
                text(realToText(s.devPhasePi, 2, 2)),
                text(realToText(s.devLevel, 2, 2)),
                text(realToText(s.devTime, 2, 2)),
                text(realToText(s.devSnrDb, 2, 1)),
                text(realToText(s.devH3H1Db, 2, 1)),
                choice(maskBits(s.deviationKind))};
    case DialogId::Record:
        // Follows recordGroups, with the three counts last. The port is written in hexadecimal
        // because it is read back that way.
        return {text(realToText(s.recordDelay, 1, 2)),
                text(intToText(s.saverSeconds)),
                choice(maskBits(s.syncMode)),
                choice(maskBits(s.syncLevel)),
                text(wordToHex(static_cast<std::uint16_t>(s.portAddress))),
                text(intToText(s.syncBit)),
                text(intToText(s.recordDelayCount)),
                text(intToText(s.recordWait)),
                text(intToText(s.recordTest))};
    case DialogId::Parameters:
        // Just the low byte of activeParameter reaches the radio group: 0x0102 would arrive as 2.
        return {text(intToText(s.sampleRate)), text(intToText(s.sampleCount)),
                text(realToText(s.signalInterval, 1, 2)),
                choice(maskBits(s.activeParameter) & 0xFF),
                text(intToText(s.activeBit))};
    case DialogId::Save:
        return {text(s.saveFileName), choice(maskBits(s.saveMode))};
    case DialogId::Rename:
        return {text(s.currentFileName), text(s.renameNewName), text(s.renameBaseName),
                choice(maskBits(s.renameMode)), choice(s.renameResultSource)};
    case DialogId::Load:
        return {text(s.loadFileName)};
    case DialogId::Estimate:
        return {text(realToText(s.estimateInterval, 2, 3)), text(intToText(s.estimateSamples)),
                text(realToText(s.estimateBegin, 1, 3)), choice(maskBits(s.estimateBasis)),
                choice(maskBits(s.estimateResultForm)), choice(maskBits(s.estimateSignalLevels)),
                choice(maskBits(s.estimateDiscretization))};
    case DialogId::Construct:
        return {text(intToText(s.constructFilter)), choice(maskBits(s.constructInterpolation)),
                choice(maskBits(s.constructArrayPlace)), choice(maskBits(s.constructLogic)),
                text(intToText(s.constructN))};
    case DialogId::ProcessOptions:
        return {choice(maskBits(s.startupMode)), choice(maskBits(s.performMode)),
                choice(maskBits(s.showProcessMask))};
    case DialogId::SoundOptions:
        return {choice(maskBits(s.soundChoice))};
    }
    return {};
}

// Builds the list from the dialog table, so its length and kinds follow the layout. Deviations
// gives a zero mask, seven empty texts and another zero mask.
DialogValues emptyDialogValues(DialogId id) {
    DialogValues values;
    for (const GroupSpec& group : dialogSpec(id).groups) {
        if (groupHasChoiceValue(group)) values.push_back(DialogValue::ofChoice(0));
        if (groupHasTextValues(group)) {
            for (std::size_t i = 0; i < group.lines.size(); ++i) values.push_back(DialogValue::ofText({}));
        }
    }
    return values;
}

// --- read routines ---------------------------------------------------------------------------

bool takeAnswer(const DialogValues& values, Settings& s) {
    ValueReader r(values);
    // The structure text becomes the answer's combination list; a text that is no list of
    // combination numbers is refused like a bad number and the old structure stays.
    if (!applyAnswerStructure(r.text(), s)) r.refuse();
    // Still read after a refused structure, so a good interval is kept even when the result is
    // false.
    r.number(s.answerInterval);
    r.number(s.answerBegin);
    return r.ok();
}

bool takeSingle(const DialogValues& values, Settings& s) {
    ValueReader r(values);
    s.singleCombinationMask = asMask(r.choice());
    // The limits come from the settings and both ends are allowed. A value outside them is refused
    // like a syntax error.
    r.number(s.singleInterval, [&](float v) {
        return static_cast<double>(v) >= s.singleIntervalLow && static_cast<double>(v) <= s.singleIntervalHigh;
    });
    s.singleDisplayMask = asMask(r.choice());
    // Called after both masks are stored, so the flags are worked out from the new choices.
    deriveSingleFlags(s);
    return r.ok();
}

bool takeDeviations(const DialogValues& values, Settings& s) {
    ValueReader r(values);
    s.deviationMask = asMask(r.choice());
    // "F1+;F2+" holds both frequency deviations; each half is read on its own.
    const std::string pair = r.text();
    // "0.001;-0.002" splits at index 5 into "0.001" and "-0.002". Without a semicolon both fields
    // stay as they were; a second semicolon falls into the right half, which the number syntax
    // then refuses.
    const std::size_t split = pair.find(';');
    if (split == std::string::npos) {
        r.refuse();
    } else {
        // A view into pair, which must stay alive until both halves are parsed.
        const std::string_view whole(pair);
        r.numberIn(whole.substr(0, split), s.devFreq1);
        r.numberIn(whole.substr(split + 1), s.devFreq2);
    }
    r.number(s.devA1A2Db);
    r.number(s.devPhasePi);
    r.number(s.devLevel);
    r.number(s.devTime);
    r.number(s.devSnrDb);
    r.number(s.devH3H1Db);
    s.deviationKind = asMask(r.choice());
    deriveDeviationFlags(s);
    return r.ok();
}

bool takeRecord(const DialogValues& values, Settings& s) {
    ValueReader r(values);
    r.number(s.recordDelay);
    r.integer(s.saverSeconds);
    s.syncMode = asMask(r.choice());
    s.syncLevel = asMask(r.choice());
    deriveSyncMode(s);
    r.hexWord(s.portAddress);
    // Just 0 to 7 is accepted, a bit position within one byte.
    r.integer(s.syncBit, 0, 7);
    r.integer(s.recordDelayCount);
    r.integer(s.recordWait);
    r.integer(s.recordTest);
    rederiveValues(s);
    return r.ok();
}

bool takeParameters(const DialogValues& values, Settings& s) {
    // Saved before anything is read, because the rate, the count and the interval are restored
    // together if they do not fit each other.
    const auto keptRate = s.sampleRate;
    const auto keptCount = s.sampleCount;
    const auto keptInterval = s.signalInterval;
    ValueReader r(values);
    // Zero is refused at once, and the upper limit is 65535 whatever the type of the field.
    r.integer(s.sampleRate, 1, std::numeric_limits<std::uint16_t>::max());
    r.integer(s.sampleCount, 1, std::numeric_limits<std::uint16_t>::max());
    r.number(s.signalInterval, positive);
    // Must be stored before the trial below, since rederiveValues passes this choice on to the
    // derivation.
    s.activeParameter = asMask(r.choice());
    r.integer(s.activeBit, 0, 7);
    // The kept value settles the other one against the interval; a pair that would come out
    // as no samples or no rate at all (1 point over 10 s) is refused as a whole.
    Settings settled = s;
    // Tried on a copy, so a derived zero does not reach the real settings.
    rederiveValues(settled);
    if (settled.sampleRate == 0 || settled.sampleCount == 0) {
        // Just these three go back; the radio choice and the active bit keep their new values.
        s.sampleRate = keptRate;
        s.sampleCount = keptCount;
        s.signalInterval = keptInterval;
        r.refuse();
    }
    // Runs in both cases, so the derived values match either the new three or the restored ones.
    rederiveValues(s);
    return r.ok();
}

bool takeSave(const DialogValues& values, Settings& s) {
    ValueReader r(values);
    // Names are stored as typed, without a check, so this routine has nothing to refuse.
    s.saveFileName = r.text();
    s.saveMode = asMask(r.choice());
    return r.ok();
}

bool takeRename(const DialogValues& values, Settings& s) {
    ValueReader r(values);
    s.currentFileName = r.text();
    s.renameNewName = r.text();
    s.renameBaseName = r.text();
    s.renameMode = asMask(r.choice());
    s.renameResultSource = r.choice();
    return r.ok();
}

bool takeLoad(const DialogValues& values, Settings& s) {
    ValueReader r(values);
    s.loadFileName = r.text();
    return r.ok();
}

bool takeEstimate(const DialogValues& values, Settings& s) {
    ValueReader r(values);
    // The interval is judged against the tone tables already in the settings, not against other
    // values of this dialog.
    r.number(s.estimateInterval, [&](float v) { return estimateIntervalUsable(v, s); });
    // From 1 to 255, so 0 and 256 are refused.
    r.integer(s.estimateSamples, 1, std::numeric_limits<std::uint8_t>::max());
    r.number(s.estimateBegin);
    s.estimateBasis = asMask(r.choice());
    s.estimateResultForm = asMask(r.choice());
    s.estimateSignalLevels = asMask(r.choice());
    s.estimateDiscretization = asMask(r.choice());
    deriveEstimateFlags(s);
    return r.ok();
}

bool takeConstruct(const DialogValues& values, Settings& s) {
    ValueReader r(values);
    // No limits are given, so the range of the field's own type applies.
    r.integer(s.constructFilter);
    s.constructInterpolation = asMask(r.choice());
    s.constructArrayPlace = asMask(r.choice());
    s.constructLogic = asMask(r.choice());
    r.integer(s.constructN);
    return r.ok();
}

bool takeOptions(const DialogValues& values, Settings& s) {
    ValueReader r(values);
    s.startupMode = asMask(r.choice());
    s.performMode = asMask(r.choice());
    s.showProcessMask = asMask(r.choice());
    deriveProcessFlags(s);
    return r.ok();
}

bool takeSound(const DialogValues& values, Settings& s) {
    ValueReader r(values);
    s.soundChoice = asMask(r.choice());
    deriveSoundFlag(s);
    return r.ok();
}

// False means that at least one value was refused; the accepted ones may already be stored, so a
// caller cannot take false to mean unchanged settings.
bool takeDialogValues(DialogId id, const DialogValues& values, Settings& s) {
    switch (id) {
    case DialogId::Quit: return true;
    case DialogId::Answer: return takeAnswer(values, s);
    case DialogId::Single: return takeSingle(values, s);
    case DialogId::Deviations: return takeDeviations(values, s);
    case DialogId::Record: return takeRecord(values, s);
    case DialogId::Parameters: return takeParameters(values, s);
    case DialogId::Save: return takeSave(values, s);
    case DialogId::Rename: return takeRename(values, s);
    case DialogId::Load: return takeLoad(values, s);
    case DialogId::Estimate: return takeEstimate(values, s);
    case DialogId::Construct: return takeConstruct(values, s);
    case DialogId::ProcessOptions: return takeOptions(values, s);
    case DialogId::SoundOptions: return takeSound(values, s);
    }
    return true;
}

// The derivation is steered by the stored activeParameter, so a new choice must be written before
// this call.
void rederiveValues(Settings& s) { deriveRecordValues(s.activeParameter, s); }

// Accepts an interval in which each tone, and the midpoint of each low and high pair, completes at
// least one period after rounding. With both tables empty, any finite interval passes.
bool estimateIntervalUsable(float interval, const Settings& s) {
    // Needed first, because a NaN is never less than 1 and would pass the tests below.
    if (!std::isfinite(interval)) return false;
    const long double t = interval;
    // Rounds to the nearest whole number, ties to even by default: 700 Hz over 0.001 gives 0.7,
    // which counts as 1, while over 0.0005 it gives 0.35, which counts as 0 and is refused.
    auto periods = [&](long double hz) { return std::nearbyint(hz * t); };
    // Element 0 holds the number of tones and the tones start at 1, hence the inclusive bound.
    for (int i = 1; i <= s.toneHz[0]; ++i) {
        if (periods(s.toneHz[i]) < 1.0L) return false;
    }
    // The count in toneLowHz[0] covers both tables, so toneHighHz needs an entry for each low
    // tone. A pair of 700 and 900 is tested at 800.
    for (int k = 1; k <= s.toneLowHz[0]; ++k) {
        const long double halfSum = (static_cast<long double>(s.toneLowHz[k]) + s.toneHighHz[k]) / 2.0L;
        if (periods(halfSum) < 1.0L) return false;
    }
    return true;
}

} // namespace kalvar
