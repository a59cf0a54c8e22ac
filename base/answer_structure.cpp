#include "base/answer_structure.h"

#include <vector>

namespace kalvar {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One field: optional blanks, 1..2 digits, optional blanks; value 0..12.
bool parseCombination(const std::string& field, std::uint8_t& value) {
    std::size_t i = 0;
    while (i < field.size() && isBlank(field[i])) ++i;
    unsigned v = 0;
    std::size_t digits = 0;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') {
        v = v * 10 + static_cast<unsigned>(field[i] - '0');
        // Stopping at the third digit keeps v small however long the field is; "012" is refused,
        // "03" gives 3.
        if (++digits > 2) return false;
        ++i;
    }
    while (i < field.size() && isBlank(field[i])) ++i;
    // An empty field has no digits, so "1,,2" and a trailing comma fail; "1 2" fails because i
    // stops at the 2.
    if (digits == 0 || i != field.size() || v > 12) return false;
    value = static_cast<std::uint8_t>(v);
    return true;
}

} // namespace

bool applyAnswerStructure(const std::string& text, Settings& s) {
    std::vector<std::uint8_t> list;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = text.find(',', from);
        const std::string field = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        std::uint8_t v = 0;
        if (!parseCombination(field, v)) return false;
        list.push_back(v);
        if (list.size() > static_cast<std::size_t>(kMaxAnswerCombinations)) return false;
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    for (int i = 1; i <= kMaxAnswerCombinations; ++i) {
        // The list counts from 0 and the settings from 1: "3, 12" gives entries 1 and 2 the values
        // 3 and 12.
        s.answerCombinations[i] = i <= static_cast<int>(list.size()) ? list[i - 1] : 0;
    }
    s.answerCombinationCount = static_cast<std::uint8_t>(list.size());
    s.answerStructureText = text;
    return true;
}

} // namespace kalvar
