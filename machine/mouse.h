// The mouse driver (interrupt 33h), functions 0, 1, 2, 3, 4, 7 and 8. The cursor is drawn by
// the display's scan-out as an overlay, so showing and hiding never touch the picture.
// Present whenever a display back-end is open (offscreen too: the pointer then moves only by
// mouseInject).
#pragma once

#include <cstdint>

namespace machine {

bool mouseVectorSet();      // vector 33h not null
std::uint16_t mouseReset(); // fn 0: 0FFFFh when present
void mouseShow();           // fn 1: raise the visibility counter up to visible
void mouseHide();           // fn 2: lower it
// fn 3. The buttons are those held now, plus any pressed since the previous call, so that a
// click shorter than one poll is still seen once.
void mouseGetState(std::uint16_t& buttons, std::int16_t& x, std::int16_t& y);
void mouseSetPosition(std::int16_t x, std::int16_t y);               // fn 4
void mouseSetHorizontalLimits(std::int16_t minX, std::int16_t maxX); // fn 7
void mouseSetVerticalLimits(std::int16_t minY, std::int16_t maxY);   // fn 8
bool mouseCursorVisible();
// The cursor's hot spot, without touching the button state (scan-out uses it).
void mouseGetPosition(std::int16_t& x, std::int16_t& y);

// Host pointer (or a test) moves the mouse / changes the buttons; clamped to the limits.
void mouseInject(std::int16_t x, std::int16_t y, std::uint16_t buttons);

} // namespace machine
