// The event record, the keyboard and the mouse services of the program.
//
// All input arrives through one global record, currentEvent: getEvent polls the keyboard and
// the mouse into it, the menu, the open dialog and the status line look at it in turn, and the
// dispatcher acts on command events. Posting a command means writing evCommand and the code
// into the same record: there is no queue.
#pragma once

#include <cstdint>

namespace kalvar {

enum EventKind : std::uint8_t {
    evNothing = 0,
    evKeyboard = 1,
    evMouseUp = 2,
    evMouseDown = 4,
    evCommand = 16,
};
// Not a kind: a clearEvent mode that clears the key word and the command.
inline constexpr std::uint16_t evKeyAndCommand = 32;

struct Event {
    std::uint8_t kind = evNothing;
    std::uint8_t shiftState = 0; // low byte of the key word
    std::uint8_t keyCode = 0;    // high byte of the key word
    std::uint8_t buttons = 0;    // bit 0 left, 1 right, 2 middle
    std::uint16_t command = 0;
};

extern Event currentEvent;

// Key codes: the character, or 128 + scan code for extended keys.
inline constexpr std::uint8_t kKeyTab = 9;
inline constexpr std::uint8_t kKeyBackspace = 8;
inline constexpr std::uint8_t kKeyEnter = 13;
inline constexpr std::uint8_t kKeyEsc = 27;
inline constexpr std::uint8_t kKeySpace = 32;
inline constexpr std::uint8_t kKeyF1 = 187;
inline constexpr std::uint8_t kKeyF2 = 188;
inline constexpr std::uint8_t kKeyAltX = 173;
inline constexpr std::uint8_t kKeyHome = 199;
inline constexpr std::uint8_t kKeyUp = 200;
inline constexpr std::uint8_t kKeyLeft = 203;
inline constexpr std::uint8_t kKeyRight = 205;
inline constexpr std::uint8_t kKeyEnd = 207;
inline constexpr std::uint8_t kKeyDown = 208;
inline constexpr std::uint8_t kKeyDel = 211;

// Mouse state.
extern bool mousePresent;
extern bool mouseButtonsEnabled; // false after the first parameter "d"
extern std::int16_t mouseX, mouseY;
extern std::uint8_t afterKeyMode; // kbdBuffer mode applied by waitAnyKey after the key

void getEvent(Event& event);

// A stop asked from outside (a signal such as SIGTERM): the handler only notes the signal;
// getEvent, which the program waits in when idle, runs the stop action the program handed over
// (which ends the program) as soon as it sees it. Without an action the note stays.
void noteStopSignal(int signalNumber); // async-signal-safe
int pendingStopSignal();               // 0 when none was noted
void setStopAction(void (*action)(int signalNumber));
void clearEvent(Event& event, std::uint16_t mode);

// The window's close button: while a close is pending getEvent returns at once, the event as it
// was; the program takes it with takeWindowClose (true once per close) and leads to its Quit
// confirmation. Waits outside the main loop look at windowClosePending to give way.
bool windowClosePending();
bool takeWindowClose();
// Waits for a key in the BIOS buffer (true), or a close of the window or a stop signal (false),
// without reading.
bool waitForKeyOrClose();

void initMouse(std::int16_t startX, std::int16_t startY, std::int16_t minX, std::int16_t minY, std::int16_t maxX,
               std::int16_t maxY);
void pollMouse(Event& event);
void showMouse();
void hideMouse();
bool mouseInRect(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2);
bool cursorTouchesRect(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2);

// Waits for one key; code = key code * 256.
void readKeyCode(std::uint16_t& code);
// Operates on the BIOS keyboard buffer: 0 nothing, 1 head := tail, 2 tail := head,
// 3 drop the oldest key.
void kbdBuffer(std::uint8_t mode);
void waitAnyKey();
// The same wait on the text screen, before graphics exists: the key comes from the terminal
// (one byte of standard input; its end counts as a key) or from the machine's keyboard buffer.
void waitAnyKeyText();
void resetKeyboard();

// Resets this module's state to its start values (tests).
void resetEventState();

} // namespace kalvar
