// The keyboard: controller (host keys -> set-1 scan codes and BIOS key words, see keymap.h),
// the 09h chain, the BIOS keyboard buffer in the shared segment and the BIOS keyboard service.
//
// Key words: character code in the low byte, scan code in the high byte; extended keys have
// character 0 (F1 = 3B00h, Alt+X = 2D00h). F12 (scan 58h) is the machine's screenshot key: it
// never reaches a program, whether typed on the host keyboard or found in the BIOS buffer.
//
// The 09h chain. A stroke goes to the routine vector 09h points to:
//  - null, or its owner process has died: the machine's BIOS handler (shift flags at 17h, then
//    the key word into the buffer);
//  - a routine of this process: it runs at once on the delivering thread, holding the
//    interrupt lock;
//  - a routine of another live process: the stroke waits in the machine's mailbox; that
//    process's keyboard-interrupt thread (started by machineStart) runs its 09h routine for it,
//    holding the interrupt lock. Inside the routine, port 60h (inb) reads the stroke's scan
//    code, takeHookedStroke gives the whole stroke, and chainKeyboard passes it on.
#pragma once

#include <cstdint>

#include "machine/shared.h"

namespace machine {

struct KeyStroke {
    std::uint8_t scanCode = 0; // set-1 make code (bit 7 set for a release)
    std::uint16_t keyWord = 0; // BIOS key word; 0 for releases and shift keys
};

// BIOS shift-flag bits (BDA 17h).
namespace shift {
inline constexpr std::uint8_t kRightShift = 0x01;
inline constexpr std::uint8_t kLeftShift = 0x02;
inline constexpr std::uint8_t kCtrl = 0x04;
inline constexpr std::uint8_t kAlt = 0x08;
inline constexpr std::uint8_t kScrollLock = 0x10;
inline constexpr std::uint8_t kNumLock = 0x20;
inline constexpr std::uint8_t kCapsLock = 0x40;
inline constexpr std::uint8_t kInsert = 0x80;
} // namespace shift

// What the machine's own 09h handler does with a key word: store it at the tail of the BIOS
// buffer (16 slots, 15 usable). False when the buffer is full (the key is dropped).
bool biosStoreKey(std::uint16_t keyWord);

// The machine's own 09h handler for one stroke: the shift flags (BDA 17h) follow Shift, Ctrl
// and Alt held and the lock keys toggled, then a non-zero key word goes to biosStoreKey.
void biosKeyboardHandler(const KeyStroke& stroke);

// The keyboard controller delivers one stroke through the 09h chain (see above). The display
// thread calls this for host keys; tests call it to type. F12 takes a screenshot here and goes
// no further.
void keyboardDeliver(const KeyStroke& stroke);

// A process that hooked 09h takes the strokes delivered to it, oldest first (inside its 09h
// routine: the stroke the routine runs for). Returns false when none is waiting.
bool takeHookedStroke(KeyStroke& out);

// What a 09h routine calls to pass the stroke it runs for to the routine it replaced: a null
// vector or a dead owner's means the BIOS handler, this process's routine runs at once, another
// live process's gets the stroke in the mailbox. Outside a 09h routine it does nothing.
void chainKeyboard(const Vector& previous);

// Convenience for tests and tools: a make stroke for a key word (scan code from its high byte,
// or from the character for plain keys), then its release.
void typeKeyWord(std::uint16_t keyWord);

// BIOS keyboard service (INT 16h): is a key waiting (function 01h), read one (function 00h,
// waits; sleeps on the machine's input signal, never spins). A screenshot key word found at
// the head of the buffer is removed and saves the screen instead.
bool biosKeyAvailable();
std::uint16_t biosReadKey();

// Blocks until new input (a key, a mouse change, a window event) arrives or the timeout ends.
// Lets polling loops idle without burning a core.
void waitForInput(int timeoutMs);

// Wakes waitForInput (used by whoever puts a key into the buffer from another thread/process;
// writing the buffer's tail word with bdaWrite16 signals by itself).
void signalInput();

} // namespace machine
