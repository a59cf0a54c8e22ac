// The sixteen colours of the 640x480 screen, by their palette index (the default palette of
// the 16-colour mode; the screen saver's fades change what an index looks like, not its name).
#pragma once

#include <cstdint>

namespace kalvar {

enum class Colour : std::uint8_t {
    Black = 0,
    Blue = 1,
    Green = 2,
    Cyan = 3,
    Red = 4,
    Magenta = 5,
    Brown = 6,
    LightGrey = 7,
    DarkGrey = 8,
    LightBlue = 9,
    LightGreen = 10,
    LightCyan = 11,
    LightRed = 12,
    LightMagenta = 13,
    Yellow = 14,
    White = 15,
};

// The palette index a colour is drawn with: what a pixel of it reads back as.
constexpr std::uint8_t paletteIndex(Colour c) { return static_cast<std::uint8_t>(c); }

} // namespace kalvar
