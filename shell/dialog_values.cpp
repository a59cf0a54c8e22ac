#include "shell/dialog_values.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/answer_structure.h"
#include "base/text_utils.h"
#include "shell/dialog_numbers.h"

namespace kalvar {

namespace {

// Walks a dialog's values in their order; a value missing at the end reads as an empty mask
// or text. Every refused number leaves its field alone and marks the whole read as refused.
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

    // A parsed number into its field when it converted and `accept` takes it.
    template <typename Field, typename Value, typename Accept>
    void store(Field& field, const std::optional<Value>& value, Accept accept) {
        // The test for a value comes first, so accept is called just with a number that parsed.
        if (value && accept(*value)) field = *value;
        else ok_ = false;
    }

    // For checks made outside the reader. Once cleared, the flag stays false for the rest of the
    // walk.
    void refuse() { ok_ = false; }
    bool ok() const { return ok_; }

private:
    const DialogValue* next() { return index_ < values_.size() ? &values_[index_++] : nullptr; }

    const DialogValues& values_;
    std::size_t index_ = 0;
    bool ok_ = true;
};

// Radio masks are 16-bit in the record; a group's mask is its bit pattern.
std::int16_t asMask(std::uint16_t bits) { return static_cast<std::int16_t>(bits); }
// The unsigned step stops sign extension: a mask of -32768 becomes 32768 and not a negative 32-bit
// number.
std::uint16_t maskBits(std::int16_t mask) { return static_cast<std::uint16_t>(mask); }

// A decimal number of the line's type: a float field takes only what a float holds.
template <typename Real>
std::optional<Real> parseReal(std::string_view text) {
    if constexpr (std::is_same_v<Real, float>) return parseFloat32(text);
    else return parseDecimal(text);
}

template <typename Real>
bool accepted(NumberRule rule, Real v, const Settings& s) {
    switch (rule) {
    case NumberRule::any: return true;
    case NumberRule::positive: return static_cast<double>(v) > 0.0;
    case NumberRule::singleInterval:
        return static_cast<double>(v) >= s.singleIntervalLow && static_cast<double>(v) <= s.singleIntervalHigh;
    case NumberRule::wholePeriodWindow: return estimateIntervalUsable(static_cast<float>(v), s);
    }
    return true;
}

// --- the odd lines ---------------------------------------------------------------------------

// "F1+;F2+" holds both frequency deviations; each half is read on its own, and a text without
// the ';' keeps both.
std::string showFrequencyPair(const Settings& s) {
    return realToText(s.devFreq1, 2, 3) + ";" + realToText(s.devFreq2, 2, 3);
}
void takeFrequencyPair(const std::string& pair, ValueReader& r, Settings& s) {
    const std::size_t split = pair.find(';');
    if (split == std::string::npos) {
        r.refuse();
        return;
    }
    const std::string_view whole(pair);
    const auto any = [](float) { return true; };
    r.store(s.devFreq1, parseFloat32(whole.substr(0, split)), any);
    r.store(s.devFreq2, parseFloat32(whole.substr(split + 1)), any);
}

// The structure text becomes the answer's combination list; a text that is no list of
// combination numbers is refused like a bad number and the old structure stays.
void takeAnswerStructure(const std::string& text, ValueReader& r, Settings& s) {
    if (!applyAnswerStructure(text, s)) r.refuse();
}

// The port address is shown as four hexadecimal digits and read back as up to four, its bit
// pattern kept in the signed field.
std::string showPortAddress(const Settings& s) { return wordToHex(static_cast<std::uint16_t>(s.portAddress)); }
void takePortAddress(const std::string& text, ValueReader& r, Settings& s) {
    const auto value = parseHexWord(text);
    if (value) s.portAddress = static_cast<std::int16_t>(*value);
    else r.refuse();
}

// --- one bound control -----------------------------------------------------------------------

// A control bound to nothing shows an empty mask or text and stores nothing.
DialogValue shownChoice(const FieldBinding& b, const Settings& s) {
    if (b.format != ValueFormat::choice) return DialogValue::ofChoice(0);
    const std::uint16_t bits = std::visit(
        [&](auto member) -> std::uint16_t {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, std::int16_t>) return maskBits(s.*member);
            else if constexpr (std::is_same_v<T, std::uint16_t>) return s.*member;
            else return 0;
        },
        b.member);
    return DialogValue::ofChoice(static_cast<std::uint16_t>(bits & b.shownBits));
}

std::string shownText(const FieldBinding& b, const Settings& s) {
    switch (b.format) {
    case ValueFormat::none:
    case ValueFormat::choice: return {};
    case ValueFormat::portAddress: return showPortAddress(s);
    case ValueFormat::frequencyPair: return showFrequencyPair(s);
    default: break;
    }
    return std::visit(
        [&](auto member) -> std::string {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return s.*member; // a name, and the answer's structure text
            } else if constexpr (std::is_floating_point_v<T>) {
                return realToText(s.*member, b.width, b.decimals);
            } else {
                return intToText(s.*member);
            }
        },
        b.member);
}

void takeChoice(const FieldBinding& b, std::uint16_t bits, Settings& s) {
    if (b.format != ValueFormat::choice) return;
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, std::int16_t>) s.*member = asMask(bits);
            else if constexpr (std::is_same_v<T, std::uint16_t>) s.*member = bits;
        },
        b.member);
}

void takeText(const FieldBinding& b, const std::string& text, ValueReader& r, Settings& s) {
    switch (b.format) {
    case ValueFormat::none:
    case ValueFormat::choice: return;
    case ValueFormat::portAddress: return takePortAddress(text, r, s);
    case ValueFormat::frequencyPair: return takeFrequencyPair(text, r, s);
    case ValueFormat::answerStructure: return takeAnswerStructure(text, r, s);
    default: break;
    }
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            T& field = s.*member;
            if constexpr (std::is_same_v<T, std::string>) {
                field = text;
            } else if constexpr (std::is_floating_point_v<T>) {
                r.store(field, parseReal<T>(text), [&](T v) { return accepted(b.rule, v, s); });
            } else {
                const auto value = parseInteger(text, b.low, b.high);
                r.store(field, value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt, [](T) { return true; });
            }
        },
        b.member);
}

// What accepting a dialog recomputes from what it stored. " Parameters " also settles the
// sampling: the kept value settles the other one against the interval, and a pair that would
// come out as no samples or no rate at all (1 point over 10 s) is refused as a whole.
struct KeptSampling {
    std::uint16_t rate, count;
    double interval;
};

bool afterTake(DialogId id, const KeptSampling& kept, Settings& s) {
    switch (id) {
    case DialogId::Single: deriveSingleFlags(s); break;
    case DialogId::Deviations: deriveDeviationFlags(s); break;
    case DialogId::Record:
        deriveSyncMode(s);
        rederiveValues(s);
        break;
    case DialogId::Parameters: {
        Settings settled = s;
        rederiveValues(settled);
        const bool usable = settled.sampleRate != 0 && settled.sampleCount != 0;
        if (!usable) {
            s.sampleRate = kept.rate;
            s.sampleCount = kept.count;
            s.signalInterval = kept.interval;
        }
        rederiveValues(s);
        return usable;
    }
    case DialogId::Estimate: deriveEstimateFlags(s); break;
    case DialogId::ProcessOptions: deriveProcessFlags(s); break;
    case DialogId::SoundOptions: deriveSoundFlag(s); break;
    case DialogId::Quit:
    case DialogId::Answer:
    case DialogId::Save:
    case DialogId::Rename:
    case DialogId::Load:
    case DialogId::Construct: break;
    }
    return true;
}

} // namespace

// --- fill -------------------------------------------------------------------------------------

DialogValues fillDialogValues(DialogId id, const Settings& s) {
    DialogValues values;
    for (const GroupSpec& group : dialogSpec(id).groups) {
        if (groupHasChoiceValue(group)) values.push_back(shownChoice(group.binding, s));
        if (groupHasTextValues(group)) {
            for (const LineSpec& line : group.lines) values.push_back(DialogValue::ofText(shownText(line.binding, s)));
        }
    }
    return values;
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

// --- read ------------------------------------------------------------------------------------

bool storeDialogValues(DialogId id, const DialogValues& values, Settings& s) {
    ValueReader r(values);
    for (const GroupSpec& group : dialogSpec(id).groups) {
        if (groupHasChoiceValue(group)) takeChoice(group.binding, r.choice(), s);
        if (groupHasTextValues(group)) {
            for (const LineSpec& line : group.lines) takeText(line.binding, r.text(), r, s);
        }
    }
    return r.ok();
}

bool takeDialogValues(DialogId id, const DialogValues& values, Settings& s) {
    const KeptSampling kept{s.sampleRate, s.sampleCount, s.signalInterval};
    const bool stored = storeDialogValues(id, values, s);
    const bool settled = afterTake(id, kept, s);
    return stored && settled;
}

bool takeAnswer(const DialogValues& values, Settings& s) { return takeDialogValues(DialogId::Answer, values, s); }
bool takeSingle(const DialogValues& values, Settings& s) { return takeDialogValues(DialogId::Single, values, s); }
bool takeDeviations(const DialogValues& values, Settings& s) {
    return takeDialogValues(DialogId::Deviations, values, s);
}
bool takeRecord(const DialogValues& values, Settings& s) { return takeDialogValues(DialogId::Record, values, s); }
bool takeParameters(const DialogValues& values, Settings& s) {
    return takeDialogValues(DialogId::Parameters, values, s);
}
bool takeSave(const DialogValues& values, Settings& s) { return takeDialogValues(DialogId::Save, values, s); }
bool takeRename(const DialogValues& values, Settings& s) { return takeDialogValues(DialogId::Rename, values, s); }
bool takeLoad(const DialogValues& values, Settings& s) { return takeDialogValues(DialogId::Load, values, s); }
bool takeEstimate(const DialogValues& values, Settings& s) { return takeDialogValues(DialogId::Estimate, values, s); }
bool takeConstruct(const DialogValues& values, Settings& s) { return takeDialogValues(DialogId::Construct, values, s); }
bool takeOptions(const DialogValues& values, Settings& s) {
    return takeDialogValues(DialogId::ProcessOptions, values, s);
}
bool takeSound(const DialogValues& values, Settings& s) { return takeDialogValues(DialogId::SoundOptions, values, s); }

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
