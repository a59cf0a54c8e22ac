/*
 * Checks the text writer pixel by pixel: expectedText works out in memory what the screen should
 * hold, and the tests compare that with the framebuffer after writeText or writeShadowText. Front,
 * back and shadow colours and the raster operation are globals that the writer reads, so they are
 * set before the call. The fixture starts with the ROM font, white on black and raster operation
 * 0. Other tests look at the VGA registers left behind and at the edges of the character cells.
 */
#include <gtest/gtest.h>

#include "machine/display.h"
#include "machine/font.h"
#include "machine/shared.h"
#include "screen_fixture.h"

namespace kalvar::testing {
namespace {

// What writeText must leave: the glyph pixels in front, the rest of each cell in back unless
// back is transparent, every other pixel as it was.
Frame expectedText(Frame frame, int x, int y, const std::string& text, std::uint8_t front, std::uint8_t back) {
    // The frame comes in by value, so the caller's copy stays as it was and can be used again.
    const std::uint8_t* font = machine::romFont8x8();
    for (std::size_t i = 0; i < text.size(); ++i)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                // The cast keeps characters above 127, such as 0xDB, from giving a negative index
                // into the font.
                const bool on = font[static_cast<unsigned char>(text[i]) * 8 + r] & (0x80 >> c);
                const int px = x + static_cast<int>(i) * 8 + c;
                const auto at = static_cast<std::size_t>((y + r) * kW + px);
                if (on) frame[at] = front;
                else if (back != 255) frame[at] = back;
            }
    return frame;
}

// The column where the text starts and its background colour, where 255 stands for transparent.
struct TextCase {
    int x;
    std::uint8_t back;
};

class WriteText : public Screen, public ::testing::WithParamInterface<TextCase> {};

TEST_P(WriteText, ChangesOnlyTheCellsPixelsAndKeepsTheNeighbours) {
    const TextCase c = GetParam();
    paintBackdrop();
    const Frame before = copyFrame();
    setTextColours(Colour::Yellow, Colour{c.back});
    // Near the right edge only one character fits: 629 + 8 = 637, while four characters would end
    // at 661, past the 640 columns.
    const std::string text = c.x > 600 ? "Z" : "Ab\x07g";
    writeText(static_cast<std::int16_t>(c.x), 40, text);
    const Frame want = expectedText(before, c.x, 40, text, 14, c.back);
    const Frame got = copyFrame();
    // Mismatches are added up, so a failure gives one line with a count instead of one line per
    // pixel.
    int wrong = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kW * kH); ++i) wrong += got[i] != want[i];
    EXPECT_EQ(wrong, 0) << "x=" << c.x << " back=" << int(c.back);
}

// 64 and 0 are multiples of 8, where a character fills one byte column. 67 and 629 leave
// remainders 3 and 5, so each character is spread over two.
INSTANTIATE_TEST_SUITE_P(AlignedAndShifted, WriteText,
                         ::testing::Values(TextCase{64, 2}, TextCase{64, 255}, TextCase{67, 2}, TextCase{67, 255},
                                           TextCase{0, 255}, TextCase{629, 2}),
                         [](const ::testing::TestParamInfo<TextCase>& p) {
                             // Gives names such as x67_back2 and x64_transparent; googletest needs
                             // them to be unique and made of letters, digits and underscores.
                             return "x" + std::to_string(p.param.x) +
                                    (p.param.back == 255 ? "_transparent" : "_back" + std::to_string(p.param.back));
                         });

TEST_F(Screen, WriteTextRestoresTheVgaRegisters) {
    writeText(8, 8, "x");
    using machine::VgaRegister;
    // A bit mask of 0xFF lets all eight pixels of a byte through, and a map mask of 0x0F all four
    // planes. Any other value left here would affect later writes to the screen.
    EXPECT_EQ(machine::vgaRegister(VgaRegister::GcBitMask), 0xFF);
    EXPECT_EQ(machine::vgaRegister(VgaRegister::GcMode), 0);
    EXPECT_EQ(machine::vgaRegister(VgaRegister::GcFunction), 0);
    EXPECT_EQ(machine::vgaRegister(VgaRegister::GcColourDontCare), 0x0F);
    EXPECT_EQ(machine::vgaRegister(VgaRegister::SeqMapMask), 0x0F);
}

TEST_F(Screen, AlignedWriteTouchesOneByteColumnPerCharacter) {
    gfxSetFillStyle(1, Colour::Magenta);
    gfxBar(0, 0, kW - 1, kH - 1);
    setTextColours(Colour::Blue, Colour::Green);
    writeText(80, 16, "WW");
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Two characters from x 80 cover columns 80 to 95 and rows 16 to 23. Neither text
            // colour is 5, so every pixel inside must have changed.
            const bool inCells = y >= 16 && y < 24 && x >= 80 && x < 96;
            if (!inCells) ASSERT_EQ(machine::getPixel(x, y), 5) << x << "," << y;
            else ASSERT_NE(machine::getPixel(x, y), 5) << x << "," << y;
        }
}

TEST_F(Screen, RasterOpXorCombinesWithTheScreen) {
    gfxSetFillStyle(1, Colour::Magenta);
    gfxBar(0, 0, 63, 63);
    // Operation 3 combines by exclusive or: 5 xor 15 gives 10 throughout the cell, and x = 16 is
    // the first column beyond it.
    textRasterOp = 3;
    setTextColours(Colour::White, kTransparent);
    writeText(8, 8, "\xDB"); // the full block: every pixel of the cell
    textRasterOp = 0;
    EXPECT_EQ(machine::getPixel(8, 8), 5 ^ 15);
    EXPECT_EQ(machine::getPixel(15, 15), 5 ^ 15);
    EXPECT_EQ(machine::getPixel(16, 8), 5);
}

TEST_F(Screen, ShadowTextDrawsShadowThenTransparentTextAndKeepsColours) {
    paintBackdrop();
    const Frame before = copyFrame();
    setTextColours(Colour::Yellow, Colour::Blue);
    setTextShadow(Colour::DarkGrey);
    writeShadowText(101, 50, "Ok");
    EXPECT_EQ(textFront, Colour::Yellow);
    EXPECT_EQ(textBack, Colour::Blue);
    // The shadow goes one pixel right and down, in colour 8 on the blue background. The text
    // follows over it with a transparent back, so the shadow shows between its strokes; the other
    // order would cover the text.
    const Frame shadowed = expectedText(before, 102, 51, "Ok", 8, 1);
    const Frame want = expectedText(shadowed, 101, 50, "Ok", 14, 255);
    EXPECT_TRUE(copyFrame() == want);
}

TEST_F(Screen, RomFontIsTheEightByEightFontWithTheBullet) {
    EXPECT_EQ(romFontHeight, 8);
    EXPECT_EQ(machine::bdaRead8(machine::bda::kCharHeight), 8);
    EXPECT_EQ(romFont, machine::romFont8x8());
    const std::uint8_t bullet[8] = {0x00, 0x00, 0x18, 0x3C, 0x3C, 0x18, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(romFont + 7 * 8, bullet, 8));
}

TEST_F(Screen, TextRowsEightPixelsApartDoNotOverlap) {
    gfxSetFillStyle(1, Colour::Black);
    gfxBar(0, 0, kW - 1, kH - 1);
    setTextColours(Colour::White, Colour::Red);
    writeText(0, 0, "\xDB");
    // The lower cell starts at row 8 and its blank fills rows 8 to 15 with red, so row 16 stays
    // black.
    writeText(0, 8, " ");
    EXPECT_EQ(machine::getPixel(3, 7), 15); // last row of the upper cell kept
    EXPECT_EQ(machine::getPixel(3, 8), 4);
    EXPECT_EQ(machine::getPixel(3, 16), 0);
}

} // namespace
} // namespace kalvar::testing
