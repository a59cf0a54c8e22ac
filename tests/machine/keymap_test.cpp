/*
 * Checks the translation of SDL key events into PC scan codes and BIOS key words, mostly through
 * one table of presses run as a parameterised test. Plain tests add releases, keys without a PC
 * counterpart, and the reverse lookup from a character to its scan code.
 */
#include <gtest/gtest.h>

#include "machine/keymap.h"

namespace machine {
namespace {

// The modifiers are an int because combining SDL's flags with | yields one; the test casts back to
// SDL_Keymod.
struct HostKeyCase {
    SDL_Keycode key;
    int mods;
    std::uint8_t scan;
    std::uint16_t keyWord;
};

class HostKeyTranslation : public ::testing::TestWithParam<HostKeyCase> {};

TEST_P(HostKeyTranslation, GivesTheBiosScanCodeAndKeyWord) {
    const auto& c = GetParam();
    KeyStroke s = translateHostKey(c.key, static_cast<SDL_Keymod>(c.mods), true);
    EXPECT_EQ(s.scanCode, c.scan);
    EXPECT_EQ(s.keyWord, c.keyWord) << std::hex << s.keyWord;
}

// Most words are the scan code above the character, so 0x1E and 'a' (0x61) make 0x1E61. Caps and
// Shift together cancel out. Some combinations have codes of their own, such as 0x7800 for Alt+1
// and 0x5400 for Shift+F1. F12 keeps 0x5800 even with Ctrl, the word the keyboard tests use for a
// screenshot. Modifier keys give a scan code but the word 0.
INSTANTIATE_TEST_SUITE_P(
    PcBios, HostKeyTranslation,
    ::testing::Values(
        HostKeyCase{SDLK_a, KMOD_NONE, 0x1E, 0x1E61}, HostKeyCase{SDLK_a, KMOD_LSHIFT, 0x1E, 0x1E41},
        HostKeyCase{SDLK_a, KMOD_CAPS, 0x1E, 0x1E41}, HostKeyCase{SDLK_a, KMOD_CAPS | KMOD_LSHIFT, 0x1E, 0x1E61},
        HostKeyCase{SDLK_x, KMOD_LALT, 0x2D, 0x2D00}, HostKeyCase{SDLK_c, KMOD_LCTRL, 0x2E, 0x2E03},
        HostKeyCase{SDLK_1, KMOD_NONE, 0x02, 0x0231}, HostKeyCase{SDLK_1, KMOD_RSHIFT, 0x02, 0x0221},
        HostKeyCase{SDLK_0, KMOD_NONE, 0x0B, 0x0B30}, HostKeyCase{SDLK_1, KMOD_LALT, 0x02, 0x7800},
        HostKeyCase{SDLK_PERIOD, KMOD_NONE, 0x34, 0x342E}, HostKeyCase{SDLK_SLASH, KMOD_LSHIFT, 0x35, 0x353F},
        HostKeyCase{SDLK_RETURN, KMOD_NONE, 0x1C, 0x1C0D}, HostKeyCase{SDLK_KP_ENTER, KMOD_NONE, 0x1C, 0x1C0D},
        HostKeyCase{SDLK_ESCAPE, KMOD_NONE, 0x01, 0x011B}, HostKeyCase{SDLK_TAB, KMOD_NONE, 0x0F, 0x0F09},
        HostKeyCase{SDLK_TAB, KMOD_LSHIFT, 0x0F, 0x0F00}, HostKeyCase{SDLK_BACKSPACE, KMOD_NONE, 0x0E, 0x0E08},
        HostKeyCase{SDLK_SPACE, KMOD_NONE, 0x39, 0x3920}, HostKeyCase{SDLK_F1, KMOD_NONE, 0x3B, 0x3B00},
        HostKeyCase{SDLK_F10, KMOD_NONE, 0x44, 0x4400}, HostKeyCase{SDLK_F1, KMOD_LSHIFT, 0x3B, 0x5400},
        HostKeyCase{SDLK_F1, KMOD_LALT, 0x3B, 0x6800}, HostKeyCase{SDLK_F11, KMOD_NONE, 0x57, 0x8500},
        HostKeyCase{SDLK_F12, KMOD_NONE, 0x58, 0x5800}, HostKeyCase{SDLK_F12, KMOD_LCTRL, 0x58, 0x5800},
        HostKeyCase{SDLK_UP, KMOD_NONE, 0x48, 0x4800}, HostKeyCase{SDLK_DOWN, KMOD_NONE, 0x50, 0x5000},
        HostKeyCase{SDLK_LEFT, KMOD_NONE, 0x4B, 0x4B00}, HostKeyCase{SDLK_RIGHT, KMOD_LCTRL, 0x4D, 0x7400},
        HostKeyCase{SDLK_HOME, KMOD_NONE, 0x47, 0x4700}, HostKeyCase{SDLK_END, KMOD_NONE, 0x4F, 0x4F00},
        HostKeyCase{SDLK_DELETE, KMOD_NONE, 0x53, 0x5300}, HostKeyCase{SDLK_INSERT, KMOD_NONE, 0x52, 0x5200},
        HostKeyCase{SDLK_PAGEUP, KMOD_NONE, 0x49, 0x4900}, HostKeyCase{SDLK_PAGEDOWN, KMOD_NONE, 0x51, 0x5100},
        HostKeyCase{SDLK_KP_8, KMOD_NONE, 0x48, 0x4800}, HostKeyCase{SDLK_KP_8, KMOD_NUM, 0x48, 0x4838},
        HostKeyCase{SDLK_LSHIFT, KMOD_NONE, 0x2A, 0x0000}, HostKeyCase{SDLK_CAPSLOCK, KMOD_NONE, 0x3A, 0x0000}));

// A release adds 0x80 to the press code: 0x1E becomes 0x9E, and Ctrl's 0x1D becomes 0x9D. The zero
// word keeps one keypress from counting as two characters.
TEST(HostKeyTranslation, ReleaseSetsBitSevenAndHasNoKeyWord) {
    KeyStroke s = translateHostKey(SDLK_a, KMOD_NONE, false);
    EXPECT_EQ(s.scanCode, 0x9E);
    EXPECT_EQ(s.keyWord, 0);
    EXPECT_EQ(translateHostKey(SDLK_LCTRL, KMOD_NONE, false).scanCode, 0x9D);
}

// Scan code 0 stands for no key at all, so it cannot be confused with a real stroke.
TEST(HostKeyTranslation, KeysThePcLacksAreIgnored) {
    EXPECT_EQ(translateHostKey(SDLK_MENU, KMOD_NONE, true).scanCode, 0);
    EXPECT_EQ(translateHostKey(SDLK_F13, KMOD_NONE, true).scanCode, 0);
}

// The result names the key, not the shift state: 'Q' gives the plain Q key and '?' the slash key,
// 0x35, as in the table above. A character that no key types, such as 0xB0, gives 0.
TEST(ScanCodeForChar, CoversWhatKeyScriptsType) {
    EXPECT_EQ(scanCodeForChar('a'), 0x1E);
    EXPECT_EQ(scanCodeForChar('Q'), 0x10);
    EXPECT_EQ(scanCodeForChar('\r'), 0x1C);
    EXPECT_EQ(scanCodeForChar(0x1B), 0x01);
    EXPECT_EQ(scanCodeForChar('?'), 0x35);
    EXPECT_EQ(scanCodeForChar(0xB0), 0);
}

} // namespace
} // namespace machine
