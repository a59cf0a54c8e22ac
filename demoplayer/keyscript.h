// Key scripts: the binary file the player types from, and the readable key list people write.
//
// A key script file is a row of 16-bit little-endian BIOS key words with no header; a word 0
// ends it. The player keeps at most 1000 entries: a longer file is used up to its first 2000
// bytes, the rest is never read. A file of odd length fills only the low byte of its last
// entry.
//
// A key list is text: keys separated by blanks or line ends, named as keynames.h reads them;
// a "#" at the start of a word comments out the rest of its line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace demoplayer {

inline constexpr std::size_t kScriptEntries = 1000;
inline constexpr std::size_t kScriptBytes = 2 * kScriptEntries;

using KeyScript = std::array<std::uint16_t, kScriptEntries>;

// Fills a script (all 0 first) from the file's bytes in order; bytes past 2000 are ignored.
KeyScript keyScriptFromBytes(std::span<const std::uint8_t> bytes);

// Reading a script file, step by step as the player reports it.
enum class ScriptLoad {
    Ok,
    NoName,    // the file name is empty
    NotFound,  // the file cannot be opened (or is a directory)
    Empty,     // the file has 0 bytes
    ReadError, // reading failed
};
struct ScriptFile {
    ScriptLoad result = ScriptLoad::Ok;
    KeyScript script{};
    std::size_t fileBytes = 0; // the file's size; more than 2000 means the tail was not used
};
// Never blocks on a FIFO or a device: it is opened without waiting, and one that reports no
// size counts as empty.
ScriptFile readKeyScriptFile(const std::string& name);

// The readable key list. On failure, error says what is wrong at line errorLine (from 1), and
// words is what was read before it.
struct KeyList {
    std::vector<std::uint16_t> words;
    std::string error;
    int errorLine = 0;
    bool ok() const { return error.empty(); }
};
KeyList parseKeyList(std::string_view text);

// The words of a script up to its end (a 0 word, or 1000 entries), one key name a line.
std::string formatKeyList(std::span<const std::uint16_t> words);

// The words a script file holds, for listing: little-endian words of the whole file (an odd
// last byte as a low byte alone), cut at the first 0 word.
std::vector<std::uint16_t> scriptWordsOfFile(std::span<const std::uint8_t> bytes);

// The file bytes of a key list: each word low byte first, then the end word 0. A list of
// exactly 1000 keys has no room for the end word and is written without it (the player stops
// after its 1000th entry); more than 1000 keys do not fit in a script and are refused by the
// caller.
std::vector<std::uint8_t> scriptBytesOfWords(std::span<const std::uint16_t> words);

} // namespace demoplayer
