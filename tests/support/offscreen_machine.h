// A private machine with the offscreen display open, for suites that draw: started once per
// test program, named after the suite and the process so that suites run side by side.
#pragma once

#include <cstdint>
#include <string>

namespace kalvar::test {

// Fails the calling test (gtest assertion) when the machine or the display cannot start.
void startOffscreenMachine(const std::string& suite);

// The colour of one pixel of the screen.
std::uint8_t pixel(int x, int y);
// Pixels of the colour inside the rectangle (both corners included), counted with the
// machine's interrupts held off so that a tick routine cannot draw in between.
int countColour(int x1, int y1, int x2, int y2, std::uint8_t colour);

} // namespace kalvar::test
