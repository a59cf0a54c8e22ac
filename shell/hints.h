// The ids of the hint texts the status line shows, and the texts themselves.
#pragma once

#include <cstdint>

namespace kalvar {

inline constexpr std::uint8_t kHintNone = 0;
inline constexpr std::uint8_t kHintStartUp = 4;
inline constexpr std::uint8_t kHintQuit = 8;
inline constexpr std::uint8_t kHintAccept = 23;
inline constexpr std::uint8_t kHintClose = 24;
inline constexpr std::uint8_t kHintSignal = 30;
inline constexpr std::uint8_t kHintProcessing = 35;
inline constexpr std::uint8_t kHintOptions = 40;

// The line the desktop shows from start-up until a menu or dialog hint replaces it.
inline constexpr const char* kStartUpHint = "F2 - menu, Alt+X - quit";

struct HintRow {
    std::uint8_t id;
    const char* text;
};

// In the order they are added to the hint list.
inline constexpr HintRow kHintRows[] = {
    {kHintNone, ""},
    {kHintStartUp, kStartUpHint},
    {kHintQuit, "Break program and return to DOS"},
    {kHintAccept, "Accept parameters and close window"},
    {kHintClose, "Close this window without making any changes"},
    {kHintSignal, "Prepare of input signals"},
    {kHintProcessing, "Structure and parameters of processing algorithms"},
    {kHintOptions, "Program options"},
};

} // namespace kalvar
