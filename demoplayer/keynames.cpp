/*
 * Translates between key names and 16-bit key words through one list that is searched from the
 * front in both directions. Several names may share a word, and the order of the list then decides
 * which one is given back, so entries must not be reordered freely. Non-zero words without an
 * entry are written and read as 0x hex text, so they survive the way to a name and back too.
 */
#include "demoplayer/keynames.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

namespace demoplayer {
namespace {

struct KeyName {
    std::string name;
    std::uint16_t word;
};

// The scan code goes into the high byte: 1Ch with character 0Dh gives 1C0Dh. The shift is done in
// int, so no bits of the scan code are lost.
constexpr std::uint16_t keyWord(std::uint8_t scan, std::uint8_t character) {
    return static_cast<std::uint16_t>(scan << 8 | character);
}

// Scan codes of the letters a..z on the US layout.
constexpr std::array<std::uint8_t, 26> kLetterScan = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// The other character keys: scan code, plain character, shifted character.
struct CharKey {
    std::uint8_t scan;
    char plain;
    char shifted;
};
constexpr std::array<CharKey, 21> kCharKeys = {{
    {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'}, {0x05, '4', '$'},  {0x06, '5', '%'}, {0x07, '6', '^'},
    {0x08, '7', '&'}, {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'},  {0x0C, '-', '_'}, {0x0D, '=', '+'},
    {0x1A, '[', '{'}, {0x1B, ']', '}'}, {0x27, ';', ':'}, {0x28, '\'', '"'}, {0x29, '`', '~'}, {0x2B, '\\', '|'},
    {0x33, ',', '<'}, {0x34, '.', '>'}, {0x35, '/', '?'},
}};

// The table, canonical names first: nameForKeyWord gives the first name listed for a word.
std::vector<KeyName> buildTable() {
    std::vector<KeyName> t;
    auto add = [&t](std::string name, std::uint16_t word) { t.push_back({std::move(name), word}); };

    // '#' starts a comment in a key list and a blank separates keys, so both have names.
    add("Space", keyWord(0x39, ' '));
    add("Hash", keyWord(0x04, '#'));
    // Both cases of a letter share the scan code and differ in the character only: 'a' is 1E61h,
    // 'A' is 1E41h.
    for (int i = 0; i < 26; ++i) {
        add(std::string(1, static_cast<char>('a' + i)), keyWord(kLetterScan[i], static_cast<std::uint8_t>('a' + i)));
        add(std::string(1, static_cast<char>('A' + i)), keyWord(kLetterScan[i], static_cast<std::uint8_t>('A' + i)));
    }
    for (const CharKey& k : kCharKeys) {
        add(std::string(1, k.plain), keyWord(k.scan, static_cast<std::uint8_t>(k.plain)));
        // The word of '#' is already listed as "Hash", so the bare character gets no entry and
        // keyWordForName refuses it.
        if (k.shifted != '#') add(std::string(1, k.shifted), keyWord(k.scan, static_cast<std::uint8_t>(k.shifted)));
    }

    add("Esc", 0x011B);
    add("Backspace", 0x0E08);
    add("Tab", 0x0F09);
    add("Shift+Tab", 0x0F00);
    add("Enter", 0x1C0D);
    add("Ctrl+Enter", 0x1C0A);
    add("Ctrl+Backspace", 0x0E7F);

    // F12 first: its word 5800h is also what Shift+F5 gives, and the machine takes every
    // key word with scan code 58h for its screenshot key.
    add("F12", 0x5800);
    add("F11", 0x8500);
    add("Shift+F11", 0x8700);
    add("Ctrl+F11", 0x8900);
    add("Alt+F11", 0x8B00);
    // Each of the four groups has ten consecutive scan codes and character 0: i = 4 gives F5
    // 3F00h, Shift+F5 5800h, Ctrl+F5 6200h and Alt+F5 6C00h.
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i + 1);
        add("F" + n, keyWord(static_cast<std::uint8_t>(0x3B + i), 0));
        add("Shift+F" + n, keyWord(static_cast<std::uint8_t>(0x54 + i), 0));
        add("Ctrl+F" + n, keyWord(static_cast<std::uint8_t>(0x5E + i), 0));
        add("Alt+F" + n, keyWord(static_cast<std::uint8_t>(0x68 + i), 0));
    }

    add("Home", 0x4700);
    add("Up", 0x4800);
    add("PgUp", 0x4900);
    add("Left", 0x4B00);
    add("Right", 0x4D00);
    add("End", 0x4F00);
    add("Down", 0x5000);
    add("PgDn", 0x5100);
    add("Ins", 0x5200);
    add("Del", 0x5300);
    add("Ctrl+Left", 0x7300);
    add("Ctrl+Right", 0x7400);
    add("Ctrl+End", 0x7500);
    add("Ctrl+PgDn", 0x7600);
    add("Ctrl+Home", 0x7700);
    add("Ctrl+PgUp", 0x8400);

    for (int i = 0; i < 26; ++i) {
        const std::string letter(1, static_cast<char>('A' + i));
        add("Alt+" + letter, keyWord(kLetterScan[i], 0));
        // Ctrl with a letter gives the characters 1 to 26. Ctrl+H becomes 2308h, which shares
        // character 8 with Backspace 0E08h but not the scan code, so each keeps its own name.
        add("Ctrl+" + letter, keyWord(kLetterScan[i], static_cast<std::uint8_t>(i + 1)));
    }
    for (int i = 0; i < 10; ++i) {
        // The digit row runs 1 to 9 and then 0: i = 0 gives Alt+1 7800h, i = 9 gives Alt+0 8100h.
        add("Alt+" + std::to_string((i + 1) % 10), keyWord(static_cast<std::uint8_t>(0x78 + i), 0));
    }
    add("Alt+-", 0x8200);
    add("Alt+=", 0x8300);

    // Other spellings people write.
    add("Escape", 0x011B);
    add("Return", 0x1C0D);
    add("Delete", 0x5300);
    add("Insert", 0x5200);
    add("PageUp", 0x4900);
    add("PageDown", 0x5100);
    return t;
}

// The list is built at the first call and then stays unchanged until the program ends, so
// references to its entries remain valid.
const std::vector<KeyName>& table() {
    static const std::vector<KeyName> t = buildTable();
    return t;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast is needed because tolower is undefined for negative values other than EOF, and
        // a char above 7Fh may be negative.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Reads "0x" and one to four hex digits, hence the length of 3 to 6. Four digits give at most
// FFFFh, so the final cast cuts nothing off.
std::optional<std::uint16_t> rawWord(std::string_view name) {
    if (name.size() < 3 || name.size() > 6 || name[0] != '0' || (name[1] != 'x' && name[1] != 'X')) return std::nullopt;
    unsigned value = 0;
    for (char c : name.substr(2)) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                  : -1;
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

// The list is tried first, then the raw form: "alt+x" matches an entry and gives 2D00h, while
// "0x2D00" matches none and is read as hex to the same word.
std::optional<std::uint16_t> keyWordForName(std::string_view name) {
    if (name.empty()) return std::nullopt;
    for (const KeyName& k : table()) {
        // Single characters are case-sensitive ("a" is not "A"); names are not.
        const bool match = name.size() == 1 || k.name.size() == 1 ? name == k.name : sameNameIgnoringCase(name, k.name);
        if (match) return k.word;
    }
    return rawWord(name);
}

// The first entry with the word wins: 011Bh gives "Esc", not "Escape", and 5800h gives "F12", not
// "Shift+F5".
std::string nameForKeyWord(std::uint16_t word) {
    for (const KeyName& k : table()) {
        if (k.word == word) return k.name;
    }
    // "0x", four digits and the closing zero take 7 characters. The padding to four digits keeps
    // the text at a length rawWord accepts, as in "0x0001".
    char raw[8];
    std::snprintf(raw, sizeof raw, "0x%04X", static_cast<unsigned>(word));
    return raw;
}

} // namespace demoplayer
