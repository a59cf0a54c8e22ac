// Between the display's core (framebuffer, VGA registers, colours, scan-out) and its window
// back-end. Not for use outside machine/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine::detail {

// True once since the last call when the picture, the palette, the DAC or the cursor changed.
bool takeDisplayChanges();
// The whole screen as 0xAARRGGBB words, 640 per row, cursor included.
void scanOutArgb(std::uint32_t* out);

// The SDL window back-end (display_sdl.cpp): opens the window on its own thread and waits
// until it is up; false with a reason when SDL cannot open a display.
bool windowOpen(int scale, std::string* error);
void windowClose();

// libpng encoder (display_png.cpp): 640x480 RGB, 3 bytes a pixel, into a PNG file's bytes.
bool encodePng(const std::uint8_t* rgb24, std::vector<std::uint8_t>& png, std::string* error);

} // namespace machine::detail
