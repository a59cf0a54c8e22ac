/*
 * Recognises characters by sampling an 8x8 cell into eight row bytes and comparing them with the
 * ROM font; textAt repeats this for neighbouring cells.
 */
#include "tests/support/glyphs.h"

#include <cstdint>

#include "machine/font.h"

namespace kalvar::test {

char glyphAt(int x, int y, const InkTest& inked) {
    std::uint8_t rows[8];
    for (int r = 0; r < 8; ++r) {
        std::uint8_t bits = 0;
        // Bit 7 is the leftmost pixel: ink at c = 0 sets 0x80, ink at c = 7 sets 0x01.
        for (int c = 0; c < 8; ++c)
            if (inked(x + c, y + r)) bits = static_cast<std::uint8_t>(bits | (0x80u >> c));
        rows[r] = bits;
    }
    const std::uint8_t* font = machine::romFont8x8();
    for (int ch = 32; ch < 127; ++ch) {
        bool same = true;
        for (int r = 0; r < 8 && same; ++r) same = font[ch * 8 + r] == rows[r];
        if (same) return static_cast<char>(ch);
    }
    return '\x7f';
}

std::string textAt(int x, int y, std::size_t length, const InkTest& inked) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += glyphAt(x + static_cast<int>(i) * 8, y, inked);
    return out;
}

} // namespace kalvar::test
