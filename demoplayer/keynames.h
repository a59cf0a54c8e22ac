// Readable names of BIOS key words, the way the keyboard service hands them out: character
// code in the low byte, scan code (set 1, US layout) in the high byte; extended keys have
// character 0. Examples: Enter 1C0Dh, Esc 011Bh, F1 3B00h, Alt+X 2D00h, Down 5000h, "a" 1E61h.
//
// F11 is 8500h, as an enhanced keyboard's BIOS gives it. F12 is 5800h, the word this machine's
// keyboard controller gives for its screenshot key (the same word as Shift+F5, which therefore
// takes a screenshot too); typed from a script it saves the screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace demoplayer {

// The key word for a name: a single printable character ("a", "S", "1", ".", "/"), a key name
// ("Enter", "F2", "Alt+X", "Shift+Tab"; case does not matter for names longer than one
// character) or a raw word written as 0x followed by one to four hex digits. Empty when the
// name is unknown. A raw word of 0 is refused: 0 ends a script.
std::optional<std::uint16_t> keyWordForName(std::string_view name);

// The one name of a key word that keyWordForName reads back to the same word: the key's name
// when the table knows the word, else the raw form "0x1C0D".
std::string nameForKeyWord(std::uint16_t word);

} // namespace demoplayer
