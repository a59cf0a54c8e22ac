// Host keys to set-1 scan codes and BIOS key words (INT 16h function 00h as an AT BIOS gives
// them: keys only the enhanced keyboard has in some combination give nothing).
#include "machine/keymap.h"

#include <cstddef>

namespace machine {
namespace {

// One printable key of the main block: its scan code, unshifted and shifted character,
// the character with Ctrl (0 = none) and the key word with Alt (0 = none).
struct PrintableKey {
    char plain;
    char shifted;
    std::uint8_t scan;
    std::uint8_t ctrlChar;
    std::uint16_t altWord;
};

constexpr PrintableKey kPrintable[] = {
    {'1', '!', 0x02, 0, 0x7800},   {'2', '@', 0x03, 0, 0x7900},    {'3', '#', 0x04, 0, 0x7A00},
    {'4', '$', 0x05, 0, 0x7B00},   {'5', '%', 0x06, 0, 0x7C00},    {'6', '^', 0x07, 0x1E, 0x7D00},
    {'7', '&', 0x08, 0, 0x7E00},   {'8', '*', 0x09, 0, 0x7F00},    {'9', '(', 0x0A, 0, 0x8000},
    {'0', ')', 0x0B, 0, 0x8100},   {'-', '_', 0x0C, 0x1F, 0x8200}, {'=', '+', 0x0D, 0, 0x8300},
    {'[', '{', 0x1A, 0x1B, 0},     {']', '}', 0x1B, 0x1D, 0},      {';', ':', 0x27, 0, 0},
    {'\'', '"', 0x28, 0, 0},       {'`', '~', 0x29, 0, 0},         {'\\', '|', 0x2B, 0x1C, 0},
    {',', '<', 0x33, 0, 0},        {'.', '>', 0x34, 0, 0},         {'/', '?', 0x35, 0, 0},
    {' ', ' ', 0x39, ' ', 0x3920},
};

// Letters a..z: their scan codes.
constexpr std::uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// A key of the editing/cursor block and the keypad: plain key word, with Ctrl, and with Num
// Lock on (keypad only; the digit or point).
struct NavKey {
    SDL_Keycode key;
    std::uint8_t scan;
    std::uint16_t plainWord;
    std::uint16_t ctrlWord;
    char numChar; // keypad with Num Lock; 0 for the grey keys
};

constexpr NavKey kNav[] = {
    {SDLK_HOME, 0x47, 0x4700, 0x7700, 0},   {SDLK_UP, 0x48, 0x4800, 0, 0},
    {SDLK_PAGEUP, 0x49, 0x4900, 0x8400, 0}, {SDLK_LEFT, 0x4B, 0x4B00, 0x7300, 0},
    {SDLK_RIGHT, 0x4D, 0x4D00, 0x7400, 0},  {SDLK_END, 0x4F, 0x4F00, 0x7500, 0},
    {SDLK_DOWN, 0x50, 0x5000, 0, 0},        {SDLK_PAGEDOWN, 0x51, 0x5100, 0x7600, 0},
    {SDLK_INSERT, 0x52, 0x5200, 0, 0},      {SDLK_DELETE, 0x53, 0x5300, 0, 0},
    {SDLK_KP_7, 0x47, 0x4700, 0x7700, '7'}, {SDLK_KP_8, 0x48, 0x4800, 0, '8'},
    {SDLK_KP_9, 0x49, 0x4900, 0x8400, '9'}, {SDLK_KP_4, 0x4B, 0x4B00, 0x7300, '4'},
    {SDLK_KP_5, 0x4C, 0x0000, 0, '5'},      {SDLK_KP_6, 0x4D, 0x4D00, 0x7400, '6'},
    {SDLK_KP_1, 0x4F, 0x4F00, 0x7500, '1'}, {SDLK_KP_2, 0x50, 0x5000, 0, '2'},
    {SDLK_KP_3, 0x51, 0x5100, 0x7600, '3'}, {SDLK_KP_0, 0x52, 0x5200, 0, '0'},
    {SDLK_KP_PERIOD, 0x53, 0x5300, 0, '.'},
};

// Shift, Ctrl, Alt and the locks: scan code only.
struct ShiftKey {
    SDL_Keycode key;
    std::uint8_t scan;
};
constexpr ShiftKey kShiftKeys[] = {
    {SDLK_LSHIFT, 0x2A}, {SDLK_RSHIFT, 0x36},   {SDLK_LCTRL, 0x1D},        {SDLK_RCTRL, 0x1D},      {SDLK_LALT, 0x38},
    {SDLK_RALT, 0x38},   {SDLK_CAPSLOCK, 0x3A}, {SDLK_NUMLOCKCLEAR, 0x45}, {SDLK_SCROLLLOCK, 0x46},
};

constexpr std::uint16_t word(std::uint8_t scan, std::uint8_t ch) { return static_cast<std::uint16_t>(scan << 8 | ch); }

struct Mods {
    bool shift, ctrl, alt, caps, num;
};

std::uint16_t letterWord(int index, const Mods& m) {
    std::uint8_t scan = kLetterScan[index];
    if (m.alt) return word(scan, 0);
    if (m.ctrl) return word(scan, static_cast<std::uint8_t>(index + 1));
    bool upper = m.shift != m.caps;
    return word(scan, static_cast<std::uint8_t>((upper ? 'A' : 'a') + index));
}

std::uint16_t printableWord(const PrintableKey& k, const Mods& m) {
    if (m.alt) return k.altWord;
    if (m.ctrl) {
        if (k.plain == '2') return 0x0300; // Ctrl+2 gives the NUL character
        return k.ctrlChar ? word(k.scan, k.ctrlChar) : 0;
    }
    return word(k.scan, static_cast<std::uint8_t>(m.shift ? k.shifted : k.plain));
}

// F1..F10: plain, Shift, Ctrl, Alt start at 3Bh, 54h, 5Eh, 68h; F11 85h, 87h, 89h, 8Bh.
std::uint16_t functionWord(int n, const Mods& m) {
    if (n == 11) return m.alt ? 0x8B00 : m.ctrl ? 0x8900 : m.shift ? 0x8700 : 0x8500;
    int base = m.alt ? 0x68 : m.ctrl ? 0x5E : m.shift ? 0x54 : 0x3B;
    return word(static_cast<std::uint8_t>(base + n - 1), 0);
}

// The key word of a make stroke, or 0 when the BIOS gives none; sets scan.
std::uint16_t makeWord(SDL_Keycode key, const Mods& m, std::uint8_t& scan) {
    if (key >= SDLK_a && key <= SDLK_z) {
        int i = static_cast<int>(key - SDLK_a);
        scan = kLetterScan[i];
        return letterWord(i, m);
    }
    for (const auto& k : kPrintable)
        if (key == static_cast<SDL_Keycode>(static_cast<unsigned char>(k.plain))) {
            scan = k.scan;
            return printableWord(k, m);
        }
    if (key >= SDLK_F1 && key <= SDLK_F10) {
        int n = static_cast<int>(key - SDLK_F1) + 1;
        scan = static_cast<std::uint8_t>(0x3B + n - 1);
        return functionWord(n, m);
    }
    switch (key) {
    case SDLK_F11: scan = 0x57; return functionWord(11, m);
    case SDLK_F12: scan = 0x58; return 0x5800; // the screenshot key
    case SDLK_ESCAPE: scan = 0x01; return m.alt ? 0 : 0x011B;
    case SDLK_TAB: scan = 0x0F; return (m.alt || m.ctrl) ? 0 : m.shift ? 0x0F00 : 0x0F09;
    case SDLK_BACKSPACE: scan = 0x0E; return m.alt ? 0 : m.ctrl ? 0x0E7F : 0x0E08;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: scan = 0x1C; return m.alt ? 0 : m.ctrl ? 0x1C0A : 0x1C0D;
    case SDLK_KP_MULTIPLY: scan = 0x37; return (m.alt || m.ctrl) ? 0 : 0x372A;
    case SDLK_KP_MINUS: scan = 0x4A; return (m.alt || m.ctrl) ? 0 : 0x4A2D;
    case SDLK_KP_PLUS: scan = 0x4E; return (m.alt || m.ctrl) ? 0 : 0x4E2B;
    case SDLK_KP_DIVIDE: scan = 0x35; return (m.alt || m.ctrl) ? 0 : 0x352F;
    default: break;
    }
    for (const auto& k : kNav)
        if (key == k.key) {
            scan = k.scan;
            if (m.alt) return 0;
            if (m.ctrl) return k.ctrlWord;
            // Num Lock (or Shift with it off) turns the keypad into digits.
            if (k.numChar && (m.num != m.shift)) return word(k.scan, static_cast<std::uint8_t>(k.numChar));
            return k.plainWord;
        }
    scan = 0;
    return 0;
}

} // namespace

KeyStroke translateHostKey(SDL_Keycode key, SDL_Keymod mods, bool pressed) {
    KeyStroke s;
    for (const auto& k : kShiftKeys)
        if (key == k.key) {
            s.scanCode = static_cast<std::uint8_t>(pressed ? k.scan : (k.scan | 0x80));
            return s;
        }
    Mods m{(mods & KMOD_SHIFT) != 0, (mods & KMOD_CTRL) != 0, (mods & KMOD_ALT) != 0, (mods & KMOD_CAPS) != 0,
           (mods & KMOD_NUM) != 0};
    std::uint8_t scan = 0;
    std::uint16_t w = makeWord(key, m, scan);
    if (scan == 0) return s;
    if (!pressed) {
        s.scanCode = static_cast<std::uint8_t>(scan | 0x80);
        return s;
    }
    s.scanCode = scan;
    s.keyWord = w;
    return s;
}

std::uint8_t scanCodeForChar(std::uint8_t ch) {
    if (ch >= 'a' && ch <= 'z') return kLetterScan[ch - 'a'];
    if (ch >= 'A' && ch <= 'Z') return kLetterScan[ch - 'A'];
    if (ch >= 1 && ch <= 26 && ch != 8 && ch != 9 && ch != 10 && ch != 13) return kLetterScan[ch - 1];
    switch (ch) {
    case 0x1B: return 0x01;
    case 0x08:
    case 0x7F: return 0x0E;
    case 0x09: return 0x0F;
    case 0x0D:
    case 0x0A: return 0x1C;
    default: break;
    }
    for (const auto& k : kPrintable)
        if (ch == static_cast<std::uint8_t>(k.plain) || ch == static_cast<std::uint8_t>(k.shifted)) return k.scan;
    return 0;
}

} // namespace machine
