// The ROM font: 8x8, 256 glyphs, one byte per row, bit 7 = leftmost pixel. Embedded at build
// time from the console-data font alt-8x8.psf.gz.
#pragma once

#include <cstdint>

namespace machine {

inline constexpr int kRomFontHeight = 8;
// 256 * 8 bytes.
const std::uint8_t* romFont8x8();

} // namespace machine
