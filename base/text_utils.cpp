#include "base/text_utils.h"

#include <charconv>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kalvar {

namespace {
// What the scan of the current thread has left (the scan goes on from the call with index 0).
thread_local std::string nextFieldRemainder;

std::string cut(std::string s) {
    if (s.size() > kMaxText) s.resize(kMaxText);
    return s;
}
} // namespace

std::string intToText(std::int32_t value) { return std::to_string(value); }

std::string numberText(double value, std::string_view unit) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, written.ptr);
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

std::string realToText(double value, std::uint8_t width, std::uint8_t decimals) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(width), static_cast<int>(decimals), value);
    return cut(buf);
}

std::string wordToHex(std::uint16_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[value & 0xF];
        value = static_cast<std::uint16_t>(value >> 4);
    }
    return out;
}

bool nextField(const std::string& source, const std::string& separator, std::string& field, std::uint8_t& index) {
    if (index == 0) nextFieldRemainder = cut(source);
    if (nextFieldRemainder.empty()) return false;
    index = static_cast<std::uint8_t>(index + 1);
    const std::size_t p = separator.empty() ? std::string::npos : nextFieldRemainder.find(separator);
    if (p != std::string::npos) {
        field = nextFieldRemainder.substr(0, p);
        nextFieldRemainder.erase(0, p + separator.size());
    } else {
        field = nextFieldRemainder;
        nextFieldRemainder.clear();
    }
    return true;
}

void textListCreate(TextList& list) { list.entries.clear(); }

void textListAdd(TextList& list, std::uint8_t id, const std::string& text) { list.entries.push_back({cut(text), id}); }

// The first entry wins when an id was added twice; an unknown id gives an empty text.
std::string textListFind(const TextList& list, std::uint8_t id) {
    for (const auto& e : list.entries) {
        if (e.id == id) return e.text;
    }
    return {};
}

std::string visibleText(std::string_view text, std::size_t longest) {
    std::string shown;
    const std::size_t n = std::min(text.size(), longest);
    for (std::size_t i = 0; i < n; ++i) {
        // With a signed char, a byte such as 0xE9 would turn negative and not print as two hex
        // digits.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (text.size() > longest) shown += "...";
    return shown;
}

} // namespace kalvar
