// The event record, the keyboard and the mouse services, over the machine's BIOS keyboard
// service, BIOS data area and mouse driver.
#include "platform/events.h"

#include <atomic>

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "machine/display.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"
#include "machine/shared.h"

namespace kalvar {

Event currentEvent;
bool mousePresent = false;
bool mouseButtonsEnabled = true;
std::int16_t mouseX = 0, mouseY = 0;
std::uint8_t afterKeyMode = 1;

namespace {

constexpr std::uint16_t kCursorWidth = 15;
constexpr std::uint16_t kCursorHeight = 14;
// How long a poll that found nothing new lets the host idle before the next one.
constexpr int kIdleWaitMs = 15;

struct CursorBox {
    std::uint16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
CursorBox g_box;
std::uint8_t g_previousButtons = 0;

// What the last poll returned, to tell a steady state (a held shift key or button, a command
// nobody takes) from news.
struct PollResult {
    std::uint8_t kind = 0, shiftState = 0, keyCode = 0, buttons = 0;
    std::uint16_t command = 0;
    std::int16_t x = 0, y = 0;
    friend bool operator==(const PollResult&, const PollResult&) = default;
};
PollResult g_lastResult;

constexpr std::uint16_t kHead = machine::bda::kKbdHead;
constexpr std::uint16_t kTail = machine::bda::kKbdTail;
constexpr std::uint8_t kFirstSlot = 30;
constexpr std::uint8_t kLastSlot = 60;

bool bufferEmpty() { return machine::bdaRead8(kHead) == machine::bdaRead8(kTail); }

// One poll: shift flags, a key, the mouse. True when a key was read in it.
bool pollOnce(Event& event) {
    std::uint8_t s = machine::bdaRead8(machine::bda::kShiftFlags);
    bool key = machine::biosKeyAvailable();
    if (key) {
        event.kind = evKeyboard;
        std::uint16_t code = 0;
        readKeyCode(code);
        event.shiftState = static_cast<std::uint8_t>(code);
        event.keyCode = static_cast<std::uint8_t>(code >> 8);
        kbdBuffer(1); // keys typed ahead of this one are discarded
    } else {
        event.shiftState = 0;
        event.keyCode = 0;
    }
    if (s != 0) {
        event.kind = evKeyboard;
        event.shiftState = s;
    }
    pollMouse(event);
    return key;
}

PollResult resultOf(const Event& e) { return {e.kind, e.shiftState, e.keyCode, e.buttons, e.command, mouseX, mouseY}; }

} // namespace

namespace {
std::atomic<int> g_stopSignal{0};
void (*g_stopAction)(int) = nullptr;
} // namespace

void noteStopSignal(int signalNumber) { g_stopSignal.store(signalNumber); }
int pendingStopSignal() { return g_stopSignal.load(); }
void setStopAction(void (*action)(int)) { g_stopAction = action; }

void getEvent(Event& event) {
    for (;;) {
        if (const int stop = g_stopSignal.load(); stop != 0 && g_stopAction != nullptr) g_stopAction(stop);
        if (machine::windowCloseRequested()) return;
        bool key = pollOnce(event);
        if (event.kind == evNothing) {
            machine::waitForInput(kIdleWaitMs); // nothing yet: let the host idle a moment
            continue;
        }
        PollResult r = resultOf(event);
        // The same thing again without a new key (a shift key or button held, a command that
        // comes back pass after pass): hand it back, but not faster than input can change.
        if (!key && r == g_lastResult) machine::waitForInput(kIdleWaitMs);
        g_lastResult = r;
        return;
    }
}

bool windowClosePending() { return machine::windowCloseRequested(); }
bool takeWindowClose() { return machine::takeWindowCloseRequest(); }

bool waitForKeyOrClose() {
    for (;;) {
        if (machine::biosKeyAvailable()) return true;
        if (machine::windowCloseRequested() || g_stopSignal.load() != 0) return false;
        machine::waitForInput(20);
    }
}

void clearEvent(Event& event, std::uint16_t mode) {
    switch (mode) {
    case evKeyboard:
        event.shiftState = 0;
        event.keyCode = 0;
        break;
    case evMouseUp:
    case evMouseDown: event.buttons = 0; break;
    case evCommand: event.command = 0; break;
    case evKeyAndCommand:
        event.shiftState = 0;
        event.keyCode = 0;
        event.command = 0;
        break;
    default: return; // any other mode changes nothing, not even the kind
    }
    event.kind = evNothing;
}

void initMouse(std::int16_t startX, std::int16_t startY, std::int16_t minX, std::int16_t minY, std::int16_t maxX,
               std::int16_t maxY) {
    mousePresent = machine::mouseVectorSet() && machine::mouseReset() == 0xFFFF;
    if (!mousePresent) return;
    machine::mouseReset();
    mouseX = startX;
    mouseY = startY;
    machine::mouseSetPosition(startX, startY);
    machine::mouseSetHorizontalLimits(minX, maxX);
    machine::mouseSetVerticalLimits(minY, maxY);
}

void pollMouse(Event& event) {
    if (!mousePresent) return;
    showMouse();
    std::uint16_t buttons = 0;
    std::int16_t x = 0, y = 0;
    machine::mouseGetState(buttons, x, y);
    if (x != mouseX || y != mouseY) {
        hideMouse();
        mouseX = x;
        mouseY = y;
        showMouse();
    }
    if (!mouseButtonsEnabled) return;
    auto mask = static_cast<std::uint8_t>(buttons);
    if (mask != 0) {
        event.kind = evMouseDown;
        event.buttons = mask;
    } else if (g_previousButtons != 0) {
        event.kind = evMouseUp;
        event.buttons = g_previousButtons;
    }
    g_previousButtons = mask;
}

void showMouse() {
    if (!mousePresent) return;
    machine::mouseShow();
    auto x = static_cast<std::uint16_t>(mouseX), y = static_cast<std::uint16_t>(mouseY);
    g_box = {x, y, static_cast<std::uint16_t>(x + kCursorWidth), static_cast<std::uint16_t>(y + kCursorHeight)};
}

void hideMouse() {
    if (!mousePresent) return;
    machine::mouseHide();
}

bool mouseInRect(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2) {
    if (mouseX < 0 || mouseY < 0) return false;
    auto x = static_cast<std::uint16_t>(mouseX), y = static_cast<std::uint16_t>(mouseY);
    return x1 <= x && x <= x2 && y1 <= y && y <= y2;
}

bool cursorTouchesRect(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2) {
    return g_box.x1 <= x2 && g_box.x2 >= x1 && g_box.y1 <= y2 && g_box.y2 >= y1;
}

void readKeyCode(std::uint16_t& code) {
    std::uint16_t word = machine::biosReadKey();
    auto ch = static_cast<std::uint8_t>(word);
    // An extended key reads as character 0, then its scan code: 128 + scan code.
    std::uint8_t key = ch != 0 ? ch : static_cast<std::uint8_t>((word >> 8) + 128);
    code = static_cast<std::uint16_t>(key << 8);
}

void kbdBuffer(std::uint8_t mode) {
    machine::InterruptGuard guard;
    std::uint8_t head = machine::bdaRead8(kHead);
    std::uint8_t tail = machine::bdaRead8(kTail);
    switch (mode) {
    case 1: machine::bdaWrite8(kHead, tail); break;
    case 2: machine::bdaWrite8(kTail, head); break;
    case 3:
        if (head != tail)
            machine::bdaWrite8(kHead, head == kLastSlot ? kFirstSlot : static_cast<std::uint8_t>(head + 2));
        break;
    default: break;
    }
}

void waitAnyKey() {
    kbdBuffer(1);
    while (!machine::biosKeyAvailable()) machine::waitForInput(20);
    kbdBuffer(afterKeyMode);
}

void waitAnyKeyText() {
    kbdBuffer(1);
    termios saved{};
    bool raw = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
        termios t = saved;
        t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    for (;;) {
        if (!bufferEmpty()) break; // a key typed into the machine (a resident player) counts too
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, 20);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))) {
            char c;
            ssize_t n;
            do {
                n = read(STDIN_FILENO, &c, 1);
            } while (n < 0 && errno == EINTR);
            break; // a byte, the end of the input or an error: all end the wait
        }
    }
    if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    kbdBuffer(afterKeyMode);
}

void resetKeyboard() {
    kbdBuffer(1);
    machine::bdaWrite8(machine::bda::kShiftFlags, 0);
}

void resetEventState() {
    currentEvent = Event{};
    mousePresent = false;
    mouseButtonsEnabled = true;
    mouseX = 0;
    mouseY = 0;
    afterKeyMode = 1;
    g_box = CursorBox{};
    g_previousButtons = 0;
    g_lastResult = PollResult{};
    g_stopSignal.store(0);
}

} // namespace kalvar
