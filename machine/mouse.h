// The mouse driver (interrupt 33h), functions 0, 1, 2, 3, 4, 7 and 8. The cursor is drawn by
// the display's scan-out as an overlay, so showing and hiding never touch the picture.
// Present whenever a display back-end is open (offscreen too: the pointer then moves only by
// mouseInject).
#pragma once

#include <cstdint>

namespace machine {

bool mouseVectorSet();                        // vector 33h not null
std::uint16_t mouseReset();                   // fn 0: 0FFFFh when present
void mouseShow();                             // fn 1: raise the visibility counter up to visible
void mouseHide();                             // fn 2: lower it
void mouseGetState(std::uint16_t& buttons, std::int16_t& x, std::int16_t& y); // fn 3
void mouseSetPosition(std::int16_t x, std::int16_t y);                        // fn 4
void mouseSetHorizontalLimits(std::int16_t minX, std::int16_t maxX);          // fn 7
void mouseSetVerticalLimits(std::int16_t minY, std::int16_t maxY);            // fn 8
bool mouseCursorVisible();

// Host pointer (or a test) moves the mouse / changes the buttons; clamped to the limits.
void mouseInject(std::int16_t x, std::int16_t y, std::uint16_t buttons);

} // namespace machine
