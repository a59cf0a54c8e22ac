// The ROM-font text writer. Each character row is one or two byte writes per colour in write
// mode 2: the bit mask selects the pixels of the glyph row (or of the rest of the cell), a
// read loads the latches so that the other pixels of the byte keep their colours, and the
// written value is the colour itself, spread over the four planes by the graphics controller.
#include "platform/text_writer.h"

#include "machine/display.h"
#include "machine/font.h"
#include "machine/shared.h"

namespace kalvar {

Colour textFront = Colour::White;
Colour textBack = Colour::Black;
Colour shadowColour = Colour::Black;
std::uint8_t textRasterOp = 0;
std::uint8_t romFontHeight = 8;
const std::uint8_t* romFont = machine::romFont8x8();

namespace {

constexpr std::uint8_t kVideoBiosFont8x14 = 0x22;
constexpr std::uint8_t kVideoBiosFont8x8 = 0x23;
constexpr std::uint8_t kVideoBiosFont8x16 = 0x24;

using machine::VgaRegister;

// One masked colour write: load the latches from the byte, then write the colour through
// the bit mask.
inline void maskedWrite(std::uint32_t offset, std::uint8_t mask, Colour colour) {
    machine::vgaSetRegister(VgaRegister::GcBitMask, mask);
    (void)machine::vgaReadByte(offset);
    machine::vgaWriteByte(offset, paletteIndex(colour));
}

} // namespace

void selectRomFont(std::uint8_t size) {
    const std::uint8_t function = size == 2 ? kVideoBiosFont8x14 : size == 3 ? kVideoBiosFont8x16 : kVideoBiosFont8x8;
    romFont = machine::biosLoadGraphicsFont(function);
    romFontHeight = machine::bdaRead8(machine::bda::kCharHeight);
}

void setTextColours(Colour front, Colour back) {
    textFront = front;
    textBack = back;
}

void setTextShadow(Colour colour) { shadowColour = colour; }

void writeText(std::int16_t x, std::int16_t y, const std::string& text) {
    machine::InterruptGuard guard;
    machine::vgaSetRegister(VgaRegister::SeqMapMask, 0x0F);
    machine::vgaSetRegister(VgaRegister::GcMode, 0x0A);
    machine::vgaSetRegister(VgaRegister::GcFunction, textRasterOp);
    machine::vgaSetRegister(VgaRegister::GcColourDontCare, 0);

    const std::int32_t pageOffset = machine::bdaRead16(machine::bda::kPageOffset);
    const int shift = x & 7;                 // x mod 8
    const std::int32_t firstColumn = x >> 3; // x div 8
    const bool opaque = textBack != kTransparent;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t* glyph = romFont + static_cast<unsigned char>(text[i]) * romFontHeight;
        const std::int32_t column = firstColumn + static_cast<std::int32_t>(i);
        for (int r = 0; r < romFontHeight; ++r) {
            const std::uint8_t p = glyph[r];
            const std::int32_t address =
                (y + r) * static_cast<std::int32_t>(machine::kVideoBytesPerRow) + column + pageOffset;
            const std::uint32_t left = static_cast<std::uint32_t>(address);
            if (shift == 0) {
                maskedWrite(left, p, textFront);
                if (opaque) maskedWrite(left, static_cast<std::uint8_t>(~p), textBack);
                continue;
            }
            const std::uint8_t leftBits = static_cast<std::uint8_t>(p >> shift);
            const std::uint8_t leftCell = static_cast<std::uint8_t>(0xFF >> shift);
            maskedWrite(left, leftBits, textFront);
            if (opaque) maskedWrite(left, leftBits ^ leftCell, textBack);
            const std::uint8_t rightBits = static_cast<std::uint8_t>((p << (8 - shift)) & 0xFF);
            const std::uint8_t rightCell = static_cast<std::uint8_t>((0xFF << (8 - shift)) & 0xFF);
            maskedWrite(left + 1, rightBits, textFront);
            if (opaque) maskedWrite(left + 1, rightBits ^ rightCell, textBack);
        }
    }

    machine::vgaSetRegister(VgaRegister::GcBitMask, 0xFF);
    machine::vgaSetRegister(VgaRegister::GcMode, 0);
    machine::vgaSetRegister(VgaRegister::GcFunction, 0);
    machine::vgaSetRegister(VgaRegister::GcColourDontCare, 0x0F);
    machine::vgaSetRegister(VgaRegister::SeqMapMask, 0x0F);
}

void writeShadowText(std::int16_t x, std::int16_t y, const std::string& text) {
    machine::InterruptGuard guard;
    const Colour front = textFront, back = textBack;
    setTextColours(shadowColour, back);
    writeText(static_cast<std::int16_t>(x + 1), static_cast<std::int16_t>(y + 1), text);
    setTextColours(front, kTransparent);
    writeText(x, y, text);
    setTextColours(front, back);
}

} // namespace kalvar
