// The ROM font: 8x8, 256 glyphs, one byte per row, bit 7 = leftmost pixel. Embedded at build
// time from the console-data font alt-8x8.psf.gz.
#pragma once

#include <cstdint>

namespace machine {

inline constexpr int kRomFontHeight = 8;
// 256 * 8 bytes.
const std::uint8_t* romFont8x8();

// Video BIOS function 11h, "load ROM font for graphics" (AL = 22h 8x14, 23h 8x8, 24h 8x16):
// sets the character height in the BIOS data area (85h) and returns the font that
// vector 43h points to. The machine's ROM carries only the 8x8 font, which every request gets.
const std::uint8_t* biosLoadGraphicsFont(std::uint8_t function);

} // namespace machine
