// The graphics library layer, the error report of the start-up path and the screen areas.
#include <gtest/gtest.h>

#include "machine/display.h"
#include "machine/font.h"
#include "screen_fixture.h"

namespace kalvar::testing {
namespace {

// Counts over the whole framebuffer, one byte per pixel, so a stray pixel anywhere on the screen
// changes the result.
int countColour(std::uint8_t colour) {
    int n = 0;
    for (int i = 0; i < kW * kH; ++i) n += machine::framebuffer()[i] == colour;
    return n;
}

// Leaves the fill style at solid black, so a test that draws bars must set its own style after
// this call.
void clearScreen() {
    gfxSetFillStyle(1, Colour::Black);
    gfxBar(0, 0, kW - 1, kH - 1);
}

TEST(GraphicsErrorReport, NamesNegativeCodesAndNumbersTheRest) {
    struct Case {
        int code;
        const char* line;
    };
    // -15 still has a text and -16 has none. Codes without a text are printed as numbers with
    // their sign, as are positive ones such as 5.
    const Case cases[] = {
        {-2, "Graphics error! graphics hardware not detected."},
        {-1, "Graphics error! graphics not initialised."},
        {-15, "Graphics error! device number not valid."},
        {-16, "Graphics error -16!"},
        {5, "Graphics error 5!"},
    };
    for (const Case& c : cases) EXPECT_EQ(graphicsErrorReport(c.code), c.line) << c.code;
}

// Works without a machine or display: registering and installing the driver is enough to set the
// result that graphicsOk looks at.
TEST(GraphicsOk, WritesTheReportOnceAndResetsTheResult) {
    ASSERT_TRUE(gfxRegisterDriver());
    EXPECT_EQ(gfxInstallDriver("egavga"), kGfxInstalledEgaVga);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(graphicsOk());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // An unknown driver name leaves an error result behind, which the two calls below share.
    EXPECT_EQ(gfxInstallDriver("PLOTTER"), kGfxDriverNotFound);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(graphicsOk());
    // The first call has reported the error and reset the result, so this one succeeds and adds no
    // second line to the captured output.
    EXPECT_TRUE(graphicsOk());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Graphics error! display driver not found.\n");
}

// The fixture has already initialised the library; each further gfxInit sets the result anew. The
// mode must be kGfxVgaHi, and the driver may be the VGA adapter or the number that
// gfxInstallDriver returned.
TEST_F(Screen, InitRefusesOtherDriversAndModes) {
    gfxInit(kAdapterEga, kGfxVgaHi, "");
    EXPECT_EQ(gfxResult(), kGfxInvalidDriver);
    gfxInit(kAdapterVga, 1, "");
    EXPECT_EQ(gfxResult(), kGfxInvalidMode);
    gfxInit(kGfxInstalledEgaVga, kGfxVgaHi, "EGAVGA");
    EXPECT_EQ(gfxResult(), kGfxOk);
    EXPECT_EQ(gfxMaxX(), 639);
    EXPECT_EQ(gfxMaxY(), 479);
}

TEST_F(Screen, BarFillsBothCornersAndNothingElse) {
    clearScreen();
    gfxSetFillStyle(1, Colour::Red);
    gfxBar(30, 40, 10, 20); // corners in either order
    // Both corners belong to the bar: 30 - 10 + 1 = 21 columns and 40 - 20 + 1 = 21 rows, 441
    // pixels.
    EXPECT_EQ(countColour(4), 21 * 21);
    EXPECT_EQ(machine::getPixel(10, 20), 4);
    EXPECT_EQ(machine::getPixel(30, 40), 4);
    EXPECT_EQ(machine::getPixel(31, 40), 0);
    EXPECT_EQ(machine::getPixel(10, 19), 0);
    gfxSetFillStyle(1, Colour::Brown);
    gfxBar(-10, -10, 2, 2); // clipped to the screen
    // Of -10 to 2 only 0, 1 and 2 are on the screen in each direction, which leaves 3 * 3 pixels.
    EXPECT_EQ(countColour(6), 9);
}

TEST_F(Screen, RectangleIsAOnePixelOutline) {
    clearScreen();
    gfxSetColour(Colour::Green);
    gfxRectangle(5, 5, 15, 10);
    // The top and bottom rows are 11 wide (5 to 15). The sides add rows 6 to 9, 4 pixels each,
    // since the corners are already counted: 30 in all.
    EXPECT_EQ(countColour(2), 2 * 11 + 2 * 4);
    for (auto [x, y] : {std::pair{5, 5}, {15, 5}, {5, 10}, {15, 10}}) EXPECT_EQ(machine::getPixel(x, y), 2);
    EXPECT_EQ(machine::getPixel(10, 7), 0);
}

TEST_F(Screen, LinesIncludeBothEndsWithOnePixelPerStep) {
    struct Case {
        int x1, y1, x2, y2;
    };
    // Covers a shallow line, the same line reversed, a vertical one drawn upwards, a single point
    // and a steep line to the left.
    const Case cases[] = {{0, 0, 10, 5}, {10, 5, 0, 0}, {3, 20, 3, 2}, {50, 50, 50, 50}, {7, 100, 1, 80}};
    for (const Case& c : cases) {
        clearScreen();
        gfxSetColour(Colour::LightBlue);
        gfxLine(c.x1, c.y1, c.x2, c.y2);
        // The longer axis sets the length: (7,100)-(1,80) covers 6 across and 20 up, so it has 21
        // pixels.
        const int steps = std::max(std::abs(c.x2 - c.x1), std::abs(c.y2 - c.y1)) + 1;
        EXPECT_EQ(countColour(9), steps) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
        EXPECT_EQ(machine::getPixel(c.x1, c.y1), 9);
        EXPECT_EQ(machine::getPixel(c.x2, c.y2), 9);
    }
}

TEST_F(Screen, LineToDrawsFromTheCurrentPositionAndMovesIt) {
    clearScreen();
    gfxSetColour(Colour::Blue);
    gfxMoveTo(10, 10);
    gfxLineTo(20, 10);
    gfxLineTo(20, 15);
    EXPECT_EQ(gfxGetX(), 20);
    EXPECT_EQ(gfxGetY(), 15);
    // The first line covers x 10 to 20, 11 pixels. The second covers y 10 to 15 but shares (20,10)
    // with the first, so it adds 5.
    EXPECT_EQ(countColour(1), 11 + 5);
}

TEST_F(Screen, PutPixelUsesItsOwnColourAndIgnoresOffScreen) {
    clearScreen();
    gfxSetColour(Colour::Cyan);
    // Only the first of the three points is on the screen. Its colour 12 comes from the argument,
    // not from the current colour Cyan.
    gfxPutPixel(639, 479, Colour::LightRed);
    gfxPutPixel(640, 0, Colour::LightRed);
    gfxPutPixel(-1, 5, Colour::LightRed);
    EXPECT_EQ(countColour(12), 1);
    EXPECT_EQ(gfxGetPixel(639, 479), 12);
}

// The frame of a text drawn left/top at (left, top), for comparison.
Frame textAt(int left, int top, const std::string& text) {
    // Changes the justification as well as the screen, so a caller sets its own again before
    // drawing the text to compare.
    clearScreen();
    gfxSetTextJustify(kJustifyLeft, kJustifyTop);
    gfxOutTextXY(left, top, text);
    return copyFrame();
}

TEST_F(Screen, TextJustificationPlacesTheBoxAroundThePoint) {
    struct Case {
        std::uint8_t h, v;
        int left, top;
    };
    // "AB" is 16 by 8 pixels. Centring moves it left by 8 to 92 and right justification by 16 to
    // 84; middle moves it up by 4 to 96 and bottom by 8 to 92.
    const Case cases[] = {
        {kJustifyLeft, kJustifyTop, 100, 100},   {kJustifyCentre, kJustifyTop, 92, 100},
        {kJustifyRight, kJustifyTop, 84, 100},   {kJustifyLeft, kJustifyBottom, 100, 92},
        {kJustifyLeft, kJustifyMiddle, 100, 96}, {kJustifyCentre, kJustifyMiddle, 92, 96},
        {kJustifyRight, kJustifyBottom, 84, 92},
    };
    gfxSetColour(Colour::Yellow);
    for (const Case& c : cases) {
        const Frame want = textAt(c.left, c.top, "AB");
        clearScreen();
        gfxSetTextJustify(c.h, c.v);
        gfxOutTextXY(100, 100, "AB");
        EXPECT_TRUE(copyFrame() == want) << "justify " << int(c.h) << "/" << int(c.v);
    }
}

TEST_F(Screen, TextUsesTheRomFontInTheCurrentColourOverTransparentBack) {
    clearScreen();
    gfxSetColour(Colour::LightGreen);
    gfxOutTextXY(0, 0, "\x07");
    // A glyph is 8 bytes, one per row, so character 7 starts at byte 56. Bit 0x80 is the leftmost
    // column.
    const std::uint8_t* glyph = machine::romFont8x8() + 7 * 8;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(machine::getPixel(c, r), (glyph[r] & (0x80 >> c)) ? 10 : 0);
    EXPECT_EQ(gfxTextWidth("abc"), 24);
    EXPECT_EQ(gfxTextHeight("abc"), 8);
}

TEST_F(Screen, LeftTextAtTheCurrentPositionMovesIt) {
    gfxMoveTo(10, 20);
    gfxOutText("abc");
    // Three characters of 8 pixels move x from 10 to 34. The centred text further down leaves the
    // position where it is.
    EXPECT_EQ(gfxGetX(), 34);
    EXPECT_EQ(gfxGetY(), 20);
    gfxSetTextJustify(kJustifyCentre, kJustifyTop);
    gfxOutText("abc");
    EXPECT_EQ(gfxGetX(), 34);
}

TEST_F(Screen, SaveAndRestoreGiveBackTheScreenExactly) {
    paintBackdrop();
    const Frame before = copyFrame();
    SavedArea area;
    saveArea(200, 150, 431, 270, area);
    // 431 - 200 + 1 = 232 columns by 270 - 150 + 1 = 121 rows at one byte per pixel, after a
    // header of 4 bytes.
    EXPECT_EQ(area.size, 4u + 232u * 121u);
    ASSERT_FALSE(area.empty());
    // The grey reaches beyond the saved rectangle on every side, so a restore that writes too much
    // or too little shows up.
    fillArea(190, 140, 440, 280, 1, Colour::LightGrey);
    setTextColours(Colour::Black, Colour::LightGrey);
    writeText(210, 160, "Do you wish to QUIT ?");
    restoreArea(200, 150, area, 0);
    EXPECT_TRUE(area.empty());
    EXPECT_EQ(area.size, 0u);
    // Only what lay under the saved rectangle comes back.
    const Frame after = copyFrame();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool saved = x >= 200 && x <= 431 && y >= 150 && y <= 270;
            const bool filled = x >= 190 && x <= 440 && y >= 140 && y <= 280;
            const std::uint8_t want = saved ? before[y * kW + x] : filled ? 7 : before[y * kW + x];
            ASSERT_EQ(after[y * kW + x], want) << x << "," << y;
        }
}

TEST_F(Screen, RestoreOfATruncatedBlockOnlyFreesIt) {
    paintBackdrop();
    const Frame before = copyFrame();
    SavedArea area;
    area.size = 6; // says 100 x 100, holds two pixels
    area.image = std::make_unique<std::uint8_t[]>(area.size);
    // make_unique zeroes the array, so bytes 0 and 2 alone are enough to set the two sizes in the
    // four-byte header. The sizes call for far more pixels than the block has, and restoreArea
    // must draw none of them.
    area.image[0] = 100;
    area.image[2] = 100;
    restoreArea(0, 0, area, 0);
    EXPECT_TRUE(area.empty());
    EXPECT_TRUE(copyFrame() == before);
}

TEST_F(Screen, PutImageModesCombineWithTheScreen) {
    clearScreen();
    gfxPutPixel(0, 0, Colour::Magenta);
    // One corner given twice makes a 1 by 1 block; it holds the single pixel of colour 5.
    std::vector<std::uint8_t> block(gfxImageSize(0, 0, 0, 0));
    gfxGetImage(0, 0, 0, 0, block.data());
    struct Case {
        std::uint8_t mode, screen, want;
    };
    // The block's 5 meets the screen colour: 9 xor 5 = 12, 9 or 5 = 13, 7 and 5 = 5. Copy and not
    // ignore the screen; not 5 in four bits is 10.
    const Case cases[] = {{kPutCopy, 9, 5}, {kPutXor, 9, 12}, {kPutOr, 9, 13}, {kPutAnd, 7, 5}, {kPutNot, 9, 10}};
    for (const Case& c : cases) {
        gfxPutPixel(3, 3, Colour{c.screen});
        gfxPutImage(3, 3, block.data(), c.mode);
        EXPECT_EQ(machine::getPixel(3, 3), c.want) << "mode " << int(c.mode);
    }
}

} // namespace
} // namespace kalvar::testing
