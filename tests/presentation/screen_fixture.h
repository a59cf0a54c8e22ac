// The offscreen screen the presentation tests draw on, and ways to read it back: pixels,
// colour counts and texts recognised glyph by glyph against the ROM font.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/offscreen_machine.h"

namespace kalvar::test {

// Joins a private detached machine with the offscreen display once per test program; every
// test starts from the default workbench().settings, an empty sample array, a fresh seed, left/top text
// justification and a screen painted in kUntouched, so that whatever a test finds in another
// colour was drawn by it.
class ScreenTest : public ::testing::Test {
protected:
    static constexpr std::uint8_t kUntouched = 2; // green: nothing under test draws in it
    static void SetUpTestSuite();
    void SetUp() override;
};

// The text in the cells at (x, y), (x + 8, y), ...: each 8x8 cell is read as the glyph whose
// set pixels are exactly the pixels of the colour (the printable glyphs are tried first). A
// cell that matches no glyph reads as '\x7f'.
std::string readText(int x, int y, std::size_t length, std::uint8_t colour);
// Reads every pixel that is not `background` as set.
std::string readTextOver(int x, int y, std::size_t length, std::uint8_t background);

// Every set pixel of the ROM-font glyph, drawn with its cell at (x, y), is in the colour
// (the other pixels of the cell are not looked at).
bool glyphDrawn(int x, int y, char ch, std::uint8_t colour);

// The top-left corner where `text` stands in `colour` with its cell origin inside the
// rectangle, if it does.
struct Point {
    int x, y;
};
std::optional<Point> findText(int x1, int y1, int x2, int y2, const std::string& text, std::uint8_t colour);

// Saves the screen as a PNG under the build folder's test output (for looking at it).
void saveScreen(const std::string& name);

} // namespace kalvar::test
