// The keyboard: controller (host keys -> set-1 scan codes and BIOS key words), the 09h chain,
// the BIOS keyboard buffer in the shared segment and the BIOS keyboard service.
//
// Key words: character code in the low byte, scan code in the high byte; extended keys have
// character 0 (F1 = 3B00h, Alt+X = 2D00h). F12 (scan 58h) is the machine's screenshot key: it
// never reaches a program, whether typed on the host keyboard or found in the BIOS buffer.
#pragma once

#include <cstdint>

namespace machine {

struct KeyStroke {
    std::uint8_t scanCode = 0;   // set-1 make code (bit 7 set for a release)
    std::uint16_t keyWord = 0;   // BIOS key word; 0 for releases and shift keys
};

// What the machine's own 09h handler does with a key word: store it at the tail of the BIOS
// buffer (16 slots, 15 usable). False when the buffer is full (the key is dropped).
bool biosStoreKey(std::uint16_t keyWord);

// The keyboard controller delivers one stroke: the shift flags (BDA 17h) follow, then the
// stroke goes through the 09h chain: to the process that hooked 09h (its mailbox), else to
// biosStoreKey. The display thread calls this for host keys; tests call it to type.
void keyboardDeliver(const KeyStroke& stroke);

// A resident program that hooked 09h takes the strokes delivered to it, oldest first.
// Returns false when none is waiting.
bool takeHookedStroke(KeyStroke& out);

// Convenience for tests and tools: a make stroke for a key word (scan code from its high byte,
// or from the character for plain keys), then its release.
void typeKeyWord(std::uint16_t keyWord);

// BIOS keyboard service (INT 16h): is a key waiting (function 01h), read one (function 00h,
// waits; sleeps on the machine's input signal, never spins).
bool biosKeyAvailable();
std::uint16_t biosReadKey();

// Blocks until new input (a key, a mouse change, a window event) arrives or the timeout ends.
// Lets polling loops idle without burning a core.
void waitForInput(int timeoutMs);

// Wakes waitForInput (used by whoever puts a key into the buffer from another thread/process).
void signalInput();

} // namespace machine
