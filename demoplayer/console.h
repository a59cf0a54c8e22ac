// The player's text output and its way out on errors.
#pragma once

#include <string_view>

namespace demoplayer {

// Writes the text and a line end to standard output.
void writeLine(std::string_view text);

// Ends the program with the exit code (leaving the machine when it was joined).
[[noreturn]] void endProgram(int code);

// The machine was joined: endProgram leaves it, and tones sound.
void noteMachineJoined();

// Writes the message and "Press any key...", sounds 100 Hz for 1000 ms, waits until a key is
// available on the terminal (without reading it, so it stays for the next program; the end
// of the input counts as a key) and ends with exit code 2.
[[noreturn]] void abortWithKey(std::string_view message);

// Waits until standard input has something to read, or its end. On a terminal the wait is
// for one key, not a whole line; the terminal's mode is put back afterwards.
void waitForTerminalKey();

} // namespace demoplayer
