// Small text services shared across the program: numbers to text, a field splitter for file
// names and lists, and the list of hint texts keyed by a one-byte id. Texts hold at most 255
// characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kalvar {

inline constexpr std::size_t kMaxText = 255;

// Decimal text, "-" in front of negative values.
std::string intToText(std::int32_t value);
// Fixed point with exactly `decimals` decimals, rounded, padded on the left to `width`.
std::string realToText(double value, std::uint8_t width, std::uint8_t decimals);
// A number in messages: the shortest decimal that reads back as the same value, never cut
// ("1e-07", "0.05", "15000", "inf", "nan"), with " unit" after it when a unit is given.
std::string numberText(double value, std::string_view unit = {});
// Four upper-case hexadecimal digits.
std::string wordToHex(std::uint16_t value);

// Splits a text field by field. index 0 starts a new scan of `source`; every later call of the
// same scan passes the index back unchanged and returns the next field. The remainder is one
// shared state, as in the original program: only one scan runs at a time.
bool nextField(const std::string& source, const std::string& separator, std::string& field, std::uint8_t& index);

// A list of texts keyed by a one-byte id, in the order of adding; ids need not be unique.
struct TextList {
    struct Entry {
        std::string text;
        std::uint8_t id;
    };
    std::vector<Entry> entries;
};

void textListCreate(TextList& list);
void textListAdd(TextList& list, std::uint8_t id, const std::string& text);
// The text of the first entry with that id, or the empty text.
std::string textListFind(const TextList& list, std::uint8_t id);

// Text from outside (a command line, a file) made fit to show in a one-line message: control
// characters and bytes above 126 as \xNN, and a text longer than `longest` characters cut to its
// first `longest` with "..." after them.
std::string visibleText(std::string_view text, std::size_t longest = 64);

} // namespace kalvar
