// Numbers typed into dialog input lines, read back into the settings.
//
// A decimal number is an optional sign, one or more digits, an optional fraction (a point and
// one or more digits) and an optional exponent ("e" or "E", an optional sign, one or more
// digits). An integer is an optional sign and digits only. A port address is one to four
// hexadecimal digits. Nothing else is accepted: no blanks, no empty text, no trailing
// characters. A conversion that fails returns nothing; the caller then keeps the field's value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kalvar {

// The decimal number of the text, finite, as a double.
std::optional<double> parseDecimal(std::string_view text);

// The integer of the text when it lies in min..max.
std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t min, std::int64_t max);

// One to four hexadecimal digits (either case).
std::optional<std::uint16_t> parseHexWord(std::string_view text);

// The decimal number of the text as a float32 field holds it: refused when the value does not
// fit a float (it would become infinite).
std::optional<float> parseFloat32(std::string_view text);

} // namespace kalvar
