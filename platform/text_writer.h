// The program's own text writer: ROM-font characters drawn straight into the planar video
// memory through the VGA write mode 2 and the bit mask, in a front colour over an opaque or
// transparent (255) back colour, with an optional one-pixel drop shadow.
#pragma once

#include <cstdint>
#include <string>

namespace kalvar {

inline constexpr std::uint8_t kTransparent = 255;  // a textBack that writes nothing

extern std::uint8_t textFront;      // [15]
extern std::uint8_t textBack;       // [0]; 255 = transparent
extern std::uint8_t shadowColour;   // [0]
extern std::uint8_t textRasterOp;   // [0] replace
extern std::uint8_t romFontHeight;  // [8]
extern const std::uint8_t* romFont;

void selectRomFont(std::uint8_t size);
void setTextColours(std::uint8_t front, std::uint8_t back);
void setTextShadow(std::uint8_t colour);
void writeText(std::int16_t x, std::int16_t y, const std::string& text);
void writeShadowText(std::int16_t x, std::int16_t y, const std::string& text);

} // namespace kalvar
