/*
 * Reads strict decimal numbers and writes CSV fields and single-line JSON, independent of the
 * locale.
 */
#include "cli/common/text_formats.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace kalvar::cli {

bool parseNumber(std::string_view t, double& value) {
    // std::from_chars takes no leading plus sign.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return false;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The end check refuses trailing text such as "12x"; isfinite refuses "inf" and "nan", which
    // from_chars reads as numbers.
    return ec == std::errc{} && end == t.data() + t.size() && std::isfinite(value);
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string jsonLine(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace kalvar::cli
