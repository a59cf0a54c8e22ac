// The mouse driver. State is this process's own: the mouse belongs to the program that owns
// the display. The display thread moves it (mouseInject), the program reads it (function 3).
//
// Visibility counter: 0 = visible, below 0 hidden. Function 1 raises it, but not above 0;
// function 2 lowers it. Reset (function 0) leaves it at -1: hidden until the first show.
#include "machine/mouse.h"

#include <algorithm>
#include <mutex>

#include "machine/display.h"
#include "machine/keyboard.h"

namespace machine {

namespace {

// Keeps one pointer state for the process, which mouseInject changes from host input and the
// program polls or adjusts through the setters. Every access holds g_mutex, while markDirty and
// signalInput are called only after the lock is released. New positions and new limits go through
// clampPosition, so the pointer stays inside the current limits. Visibility is just a counter
// here; nothing in this code draws the cursor.
struct MouseState {
    std::int16_t x = kScreenWidth / 2, y = kScreenHeight / 2;
    std::uint16_t buttons = 0;
    std::uint16_t pressedSinceRead = 0;
    int visibility = -1;
    std::int16_t minX = 0, maxX = kScreenWidth - 1;
    std::int16_t minY = 0, maxY = kScreenHeight - 1;
};

std::mutex g_mutex;
MouseState g_mouse;

bool present() { return displayBackend() != DisplayBackend::None; }

// std::clamp needs min <= max, which the limit setters ensure by ordering their arguments. The
// caller holds g_mutex.
void clampPosition(MouseState& m) {
    m.x = std::clamp(m.x, m.minX, m.maxX);
    m.y = std::clamp(m.y, m.minY, m.maxY);
}

} // namespace

bool mouseVectorSet() { return present(); }

std::uint16_t mouseReset() {
    if (!present()) return 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Carried over so that the next mouseInject does not take a button still held for a new
        // press.
        const std::uint16_t held = g_mouse.buttons;
        g_mouse = MouseState{};
        g_mouse.buttons = held; // the hardware's buttons stay as they are
    }
    markDirty();
    return 0xFFFF;
}

void mouseShow() {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Hides nest: from -2 the first show only reaches -1, and the second reaches 0 and asks
        // for a redraw.
        if (g_mouse.visibility < 0) {
            ++g_mouse.visibility;
            changed = g_mouse.visibility == 0;
        }
    }
    if (changed) markDirty();
}

void mouseHide() {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_mouse.visibility > -32768) {
            changed = g_mouse.visibility == 0;
            --g_mouse.visibility;
        }
    }
    if (changed) markDirty();
}

void mouseGetState(std::uint16_t& buttons, std::int16_t& x, std::int16_t& y) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // With button bit 1 held and bit 2 already released again, this poll returns 3 and the next
    // one 1.
    buttons = g_mouse.buttons | g_mouse.pressedSinceRead;
    g_mouse.pressedSinceRead = 0;
    x = g_mouse.x;
    y = g_mouse.y;
}

void mouseGetPosition(std::int16_t& x, std::int16_t& y) {
    std::lock_guard<std::mutex> lock(g_mutex);
    x = g_mouse.x;
    y = g_mouse.y;
}

void mouseSetPosition(std::int16_t x, std::int16_t y) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_mouse.x = x;
        g_mouse.y = y;
        clampPosition(g_mouse);
    }
    markDirty();
}

void mouseSetHorizontalLimits(std::int16_t minX, std::int16_t maxX) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Arguments in either order work: (500, 100) gives 100 to 500, and a pointer at 600 moves
        // to 500 at once.
        g_mouse.minX = std::min(minX, maxX);
        g_mouse.maxX = std::max(minX, maxX);
        clampPosition(g_mouse);
    }
    markDirty();
}

void mouseSetVerticalLimits(std::int16_t minY, std::int16_t maxY) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_mouse.minY = std::min(minY, maxY);
        g_mouse.maxY = std::max(minY, maxY);
        clampPosition(g_mouse);
    }
    markDirty();
}

bool mouseCursorVisible() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_mouse.visibility >= 0;
}

void mouseInject(std::int16_t x, std::int16_t y, std::uint16_t buttons) {
    bool moved = false, clicked = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const std::int16_t oldX = g_mouse.x, oldY = g_mouse.y;
        g_mouse.x = x;
        g_mouse.y = y;
        clampPosition(g_mouse);
        // Compared after clamping, so pushing against a limit neither redraws nor signals input.
        moved = g_mouse.x != oldX || g_mouse.y != oldY;
        clicked = buttons != g_mouse.buttons;
        // Collects the bits that go from 0 to 1: held 1, new 3 adds 2. It needs the old buttons,
        // so it comes before the assignment below.
        g_mouse.pressedSinceRead |= static_cast<std::uint16_t>(buttons & ~g_mouse.buttons);
        g_mouse.buttons = buttons;
    }
    if (moved) markDirty();
    if (moved || clicked) signalInput();
}

} // namespace machine
