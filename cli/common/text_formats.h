// Numbers, CSV fields and JSON lines as the commands read and write them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace kalvar::cli {

// A decimal number as the options take it: an optional "+", then all of the text a number, and
// finite. False (and `value` unspecified) otherwise.
bool parseNumber(std::string_view text, double& value);

// A CSV field: as it is, or in double quotes (a quote doubled) when it holds a comma, a quote or
// a line break.
std::string csvField(const std::string& text);

// A JSON value on one line, without its line end; bytes of a text that are no UTF-8 (a file
// name need not be) come out as replacement characters instead of failing the line.
std::string jsonLine(const nlohmann::ordered_json& value);

} // namespace kalvar::cli
