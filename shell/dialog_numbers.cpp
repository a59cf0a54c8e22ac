/*
 * Turns typed text into numbers and refuses a text as a whole when any part of it breaks the
 * syntax. The decimal and integer parsers check the characters by hand first and then let
 * std::from_chars convert, while parseFloat32 narrows what parseDecimal accepted. Hexadecimal
 * words are built up digit by digit. No state is kept between calls, and a refusal is an empty
 * optional.
 */
#include "shell/dialog_numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kalvar {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of digits starting at pos.
std::size_t digitRun(std::string_view text, std::size_t pos) {
    std::size_t n = 0;
    while (pos + n < text.size() && isDigit(text[pos + n])) ++n;
    return n;
}

std::size_t skipSign(std::string_view text, std::size_t pos) {
    return (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ? pos + 1 : pos;
}

// Whether the whole text follows the decimal syntax.
bool isDecimalSyntax(std::string_view text) {
    std::size_t pos = skipSign(text, 0);
    std::size_t n = digitRun(text, pos);
    if (n == 0) return false;
    pos += n;
    if (pos < text.size() && text[pos] == '.') {
        // A point needs a digit after it, so "5." is refused; ".5" has already failed above for
        // want of a leading digit.
        n = digitRun(text, pos + 1);
        if (n == 0) return false;
        pos += 1 + n;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        pos = skipSign(text, pos + 1);
        n = digitRun(text, pos);
        if (n == 0) return false;
        pos += n;
    }
    return pos == text.size();
}

} // namespace

std::optional<double> parseDecimal(std::string_view text) {
    if (!isDecimalSyntax(text)) return std::nullopt;
    // from_chars takes no leading "+"; it reads the rest independent of the locale.
    std::string_view body = text;
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // "1e999" passes the syntax check but is out of range for a double, so it is refused here.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t min, std::int64_t max) {
    std::size_t pos = skipSign(text, 0);
    const std::size_t n = digitRun(text, pos);
    // The first test refuses a lone sign, the second trailing characters: "12a" stops at 2 of 3.
    if (n == 0 || pos + n != text.size()) return std::nullopt;
    std::string_view body = text;
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::optional<std::uint16_t> parseHexWord(std::string_view text) {
    // Four digits are the most that fit 16 bits. "0379" builds up as 0, 3, 55, 889.
    if (text.empty() || text.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return std::nullopt;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

std::optional<float> parseFloat32(std::string_view text) {
    const auto value = parseDecimal(text);
    // The range is tested before the cast: "1e39" is a valid double but too large for a float.
    if (!value || std::fabs(*value) > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::nullopt;
    }
    return static_cast<float>(*value);
}

} // namespace kalvar
