// The program's own text writer: ROM-font characters drawn straight into the planar video
// memory through the VGA write mode 2 and the bit mask, in a front colour over an opaque or
// transparent (255) back colour, with an optional one-pixel drop shadow.
#pragma once

#include <cstdint>
#include <string>

#include "base/colour.h"

namespace kalvar {

inline constexpr Colour kTransparent = Colour{255}; // a textBack that writes nothing

extern Colour textFront;           // [white]
extern Colour textBack;            // [black]; kTransparent writes nothing
extern Colour shadowColour;        // [black]
extern std::uint8_t textRasterOp;  // [0] replace
extern std::uint8_t romFontHeight; // [8]
extern const std::uint8_t* romFont;

void selectRomFont(std::uint8_t size);
void setTextColours(Colour front, Colour back);
void setTextShadow(Colour colour);
void writeText(std::int16_t x, std::int16_t y, const std::string& text);
void writeShadowText(std::int16_t x, std::int16_t y, const std::string& text);

} // namespace kalvar
