#include "demoplayer/keynames.h"

#include <gtest/gtest.h>

namespace demoplayer {
namespace {

// The scan code is the high byte of the word and the character the low one, zero for keys such as
// F1 that have no character.
struct NamedKey {
    const char* name;
    std::uint16_t word;
};

// The words a PC keyboard service hands out for these keys.
constexpr NamedKey kBiosWords[] = {
    {"Enter", 0x1C0D},    {"Esc", 0x011B},   {"Tab", 0x0F09},   {"Backspace", 0x0E08}, {"Space", 0x3920},
    {"F1", 0x3B00},       {"F2", 0x3C00},    {"F10", 0x4400},   {"F11", 0x8500},       {"F12", 0x5800},
    {"Shift+F4", 0x5700}, {"Alt+X", 0x2D00}, {"Alt+F", 0x2100}, {"Shift+Tab", 0x0F00}, {"Down", 0x5000},
    {"Up", 0x4800},       {"Left", 0x4B00},  {"Right", 0x4D00}, {"Home", 0x4700},      {"End", 0x4F00},
    {"Del", 0x5300},      {"a", 0x1E61},     {"S", 0x1F53},     {"z", 0x2C7A},         {"1", 0x0231},
    {"0", 0x0B30},        {".", 0x342E},     {"-", 0x0C2D},     {"Hash", 0x0423},      {"Ctrl+C", 0x2E03},
};

TEST(KeyNames, NamesGiveTheBiosWords) {
    for (const NamedKey& k : kBiosWords) {
        EXPECT_EQ(keyWordForName(k.name), k.word) << k.name;
    }
}

TEST(KeyNames, EveryWordHasANameThatReadsBackToIt) {
    // The counter is wider than 16 bits because a std::uint16_t would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (unsigned w = 1; w <= 0xFFFF; ++w) {
        const std::string name = nameForKeyWord(static_cast<std::uint16_t>(w));
        // ASSERT stops at the first bad word instead of printing thousands of failures.
        ASSERT_EQ(keyWordForName(name), w) << name;
    }
}

TEST(KeyNames, KnownWordsGetTheirKeyNameNotARawWord) {
    EXPECT_EQ(nameForKeyWord(0x1C0D), "Enter");
    EXPECT_EQ(nameForKeyWord(0x2D00), "Alt+X");
    EXPECT_EQ(nameForKeyWord(0x3920), "Space");
    EXPECT_EQ(nameForKeyWord(0x0423), "Hash");
    EXPECT_EQ(nameForKeyWord(0x1E61), "a");
    EXPECT_EQ(nameForKeyWord(0x1234), "0x1234");
}

TEST(KeyNames, LongNamesIgnoreCaseSingleCharactersDoNot) {
    EXPECT_EQ(keyWordForName("enter"), 0x1C0D);
    EXPECT_EQ(keyWordForName("alt+x"), 0x2D00);
    EXPECT_EQ(keyWordForName("ESC"), 0x011B);
    EXPECT_NE(keyWordForName("a"), keyWordForName("A"));
}

TEST(KeyNames, UnknownNamesAndTheEndWordAreRefused) {
    // 0x12345 needs more than 16 bits. A bare # starts a comment in a key list, so that key goes
    // by the name Hash.
    for (const char* bad : {"", "Foo", "F13", "Alt+", "0x", "0x0", "0x0000", "0x12345", "0xG1", "ab", "#"}) {
        EXPECT_FALSE(keyWordForName(bad).has_value()) << bad;
    }
    EXPECT_EQ(keyWordForName("0x3b00"), 0x3B00);
}

} // namespace
} // namespace demoplayer
