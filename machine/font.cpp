// The video BIOS ROM font: 8x8 glyphs for all 256 character codes, taken at build time from
// the console font named in font.cmake (see tools/fontgen.cpp).
#include "machine/font.h"

#include "machine/shared.h"

namespace machine {

namespace {

alignas(8) constexpr std::uint8_t kRomFont8x8[256 * kRomFontHeight] = {
#include "rom_font.inc"
};

} // namespace

const std::uint8_t* romFont8x8() { return kRomFont8x8; }

const std::uint8_t* biosLoadGraphicsFont(std::uint8_t function) {
    // Functions 22h (8x14) and 24h (8x16) would need fonts this ROM does not carry; every
    // request gets the 8x8 font, and the character height in the data area says so.
    (void)function;
    bdaWrite8(bda::kCharHeight, kRomFontHeight);
    return kRomFont8x8;
}

} // namespace machine
