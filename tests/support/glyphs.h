// Reading texts back from the screen: the character whose ROM-font glyph has exactly the inked
// pixels of an 8x8 cell. Printable characters are tried first; '\x7f' when none matches.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kalvar::test {

using InkTest = std::function<bool(int x, int y)>;

char glyphAt(int x, int y, const InkTest& inked);
// `length` cells from (x, y), 8 pixels apart.
std::string textAt(int x, int y, std::size_t length, const InkTest& inked);

} // namespace kalvar::test
