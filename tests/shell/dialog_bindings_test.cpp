// The dialogs' tables bind every control to its settings field: the fill and the read follow
// these bindings, so a line added, dropped or moved carries its field along. These tests catch
// a binding that names no field, a field shown in two places or in none of its own, a read that
// stores a value into another field than the one it was shown from, and a radio or check-box
// line whose code is not the bit of its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/settings_fields.h"
#include "shell/dialog_tables.h"
#include "shell/dialog_values.h"

namespace kalvar {
namespace {

// One bound control: its dialog, its place among the dialog's values, its binding.
struct BoundValue {
    DialogId dialog;
    std::size_t index;
    FieldBinding binding;
    bool group; // a radio or check-box group's mask, else an input line
};

std::vector<BoundValue> boundValues() {
    std::vector<BoundValue> all;
    for (const DialogSpec& layout : dialogSpecs()) {
        std::size_t index = 0;
        for (const GroupSpec& group : layout.groups) {
            if (groupHasChoiceValue(group)) all.push_back({layout.id, index++, group.binding, true});
            if (groupHasTextValues(group)) {
                for (const LineSpec& line : group.lines) all.push_back({layout.id, index++, line.binding, false});
            }
        }
    }
    return all;
}

std::string where(const BoundValue& v) {
    return std::string(dialogSpec(v.dialog).title) + " value " + std::to_string(v.index) + " (" +
           std::string(v.binding.field) + ")";
}

// Every dialog's values, one list after the other, as they read: "#bits" for a mask, else the text.
std::vector<std::vector<std::string>> fillEveryDialog(const Settings& s) {
    std::vector<std::vector<std::string>> all;
    for (const DialogSpec& layout : dialogSpecs()) {
        std::vector<std::string> shown;
        for (const DialogValue& v : fillDialogValues(layout.id, s)) {
            shown.push_back(v.choice ? "#" + std::to_string(v.bits) : v.text);
        }
        all.push_back(std::move(shown));
    }
    return all;
}

// The bound field changed so that it shows differently and its read still accepts it.
void changeField(const FieldBinding& b, Settings& s) {
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            T& field = s.*member;
            if constexpr (std::is_same_v<T, std::string>) {
                field += ",1";
            } else if constexpr (std::is_floating_point_v<T>) {
                field = static_cast<T>(field + 1);
            } else {
                const bool up = b.format != ValueFormat::integer || field + 1 <= b.high;
                field = static_cast<T>(up ? field + 1 : field - 1);
            }
        },
        b.member);
}

TEST(DialogBindings, EveryControlIsBoundToOneSettableFieldOfItsOwn) {
    const std::vector<std::string> names = settableFieldNames();
    std::set<std::string_view> seen;
    for (const BoundValue& v : boundValues()) {
        EXPECT_NE(v.binding.format, ValueFormat::none) << where(v);
        EXPECT_EQ(v.binding.format == ValueFormat::choice, v.group) << where(v);
        EXPECT_NE(std::find(names.begin(), names.end(), v.binding.field), names.end())
            << where(v) << " names no settable field";
        EXPECT_TRUE(seen.insert(v.binding.field).second) << where(v) << " is bound twice";
    }
}

TEST(DialogBindings, EachFieldShowsInItsOwnValueAndIsReadBackFromIt) {
    const Settings defaults;
    const auto before = fillEveryDialog(defaults);
    for (const BoundValue& v : boundValues()) {
        Settings changed = defaults;
        changeField(v.binding, changed);
        const auto after = fillEveryDialog(changed);
        const auto dialog = static_cast<std::size_t>(v.dialog);
        for (std::size_t d = 0; d < after.size(); ++d) {
            ASSERT_EQ(after[d].size(), before[d].size()) << where(v);
            for (std::size_t i = 0; i < after[d].size(); ++i) {
                const bool own = d == dialog && i == v.index;
                EXPECT_EQ(after[d][i] != before[d][i], own)
                    << where(v) << (own ? " does not show its change" : " changes another value");
            }
        }
        // What the changed record shows, read into the defaults, gives that record's values again.
        Settings read = defaults;
        EXPECT_TRUE(storeDialogValues(v.dialog, fillDialogValues(v.dialog, changed), read)) << where(v);
        EXPECT_EQ(fillEveryDialog(read), after) << where(v);
    }
}

TEST(DialogBindings, ChoiceLinesStandForTheBitOfTheirPlace) {
    for (const DialogSpec& layout : dialogSpecs()) {
        for (const GroupSpec& group : layout.groups) {
            if (!groupHasChoiceValue(group)) continue;
            const bool named = group.lines.front().code != 0;
            for (std::size_t k = 0; k < group.lines.size(); ++k) {
                const LineSpec& line = group.lines[k];
                if (named) EXPECT_EQ(line.code, 1 << k) << layout.title << " \"" << line.text << "\"";
                else EXPECT_EQ(line.code, 0) << layout.title << " \"" << line.text << "\"";
            }
        }
    }
}

} // namespace
} // namespace kalvar
