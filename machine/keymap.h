// The keyboard controller's host side: a host key (SDL keycode and modifier state) becomes a
// set-1 scan code and the BIOS key word a PC BIOS gives for it (character low, scan high;
// extended keys character 0). Pure functions, no state: the display thread calls
// translateHostKey for every SDL key event and hands the result to keyboardDeliver.
//
// F12 gives scan 58h and key word 5800h whatever the modifiers: the machine's screenshot key.
// keyboardDeliver takes the screenshot itself, so the display thread need not treat F12 apart.
#pragma once

#include <SDL_keycode.h>
#include <cstdint>

#include "machine/keyboard.h"

namespace machine {

// scanCode 0 means "not a PC key": the caller ignores the stroke. Releases have bit 7 set in
// the scan code and key word 0; shift and lock keys have key word 0.
KeyStroke translateHostKey(SDL_Keycode key, SDL_Keymod mods, bool pressed);

// The set-1 scan code of a plain character as typed on a US keyboard (letters either case,
// digits, punctuation, control characters of Enter, Tab, Backspace, Esc); 0 when none.
std::uint8_t scanCodeForChar(std::uint8_t ch);

} // namespace machine
