// The VGA display: a 640x480 16-colour framebuffer with the planar write path the text writer
// uses (sequencer map mask, graphics controller mode, function select, colour don't care, bit
// mask, latches), 16 palette registers and the 256-entry DAC (RGB 0..63, VGA defaults).
//
// Back-ends: "window" (SDL2, integer scale KALVAR_SCALE, default 2) and "offscreen"
// (KALVAR_VIDEO=offscreen, no window). Scan-out maps pixel -> palette register -> DAC and
// draws the mouse cursor on top. F12 saves the screen as kalvar-NNN.png in the current folder;
// closing the window is a close request the program takes when it is ready (see below).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;
inline constexpr std::uint32_t kVideoBytesPerRow = 80;

enum class DisplayBackend { None, Window, Offscreen };

// Adapter detection: opens the back-end the environment asks for (a window where a display
// can be opened, offscreen when KALVAR_VIDEO=offscreen). False when neither is possible (no
// display and no offscreen request): the program then reports a graphics error.
bool displayOpen(std::string* error);
void displayClose(); // back to the text screen
DisplayBackend displayBackend();

// Chunky access to colour indices 0..15 (the painter and tests use it).
std::uint8_t getPixel(int x, int y);
void putPixel(int x, int y, std::uint8_t colour);
std::uint8_t* framebuffer(); // 640*480 colour indices, row-major; hold the interrupt lock to change it
void markDirty();            // tell scan-out the picture changed

// The VGA planar write path. Offsets are byte addresses in segment A000h (80 bytes a row).
enum class VgaRegister : std::uint8_t {
    SeqMapMask,       // sequencer index 2
    GcSetReset,       // graphics controller index 0
    GcFunction,       // 3: function select (0 replace, 1 and, 2 or, 3 xor)
    GcMode,           // 5: write mode in bits 0-1, read mode in bit 3
    GcColourDontCare, // 7
    GcBitMask,        // 8
    GcEnableSetReset, // 1
    GcColourCompare,  // 2
    GcReadMapSelect,  // 4
};
// The registers as a mode set leaves them: map mask 0Fh, set/reset 0, enable set/reset 0,
// colour compare 0, function 0 (replace), read map 0, mode 0, don't care 0Fh, bit mask FFh.
void vgaResetRegisters();
std::uint8_t vgaRegister(VgaRegister reg);
void vgaSetRegister(VgaRegister reg, std::uint8_t value);
std::uint8_t vgaReadByte(std::uint32_t offset);              // loads the latches
void vgaWriteByte(std::uint32_t offset, std::uint8_t value); // write modes 0 and 2

// The BIOS mode set of the 640x480 16-colour mode: clears the screen to colour 0, loads the
// default palette registers and DAC, and resets the VGA registers.
void displaySetMode();

// Colours.
void setPaletteRegister(int index, std::uint8_t value); // 0..15 -> DAC index
std::uint8_t paletteRegister(int index);
void setDacEntry(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b); // 0..63 each; safe from the tick thread
void getDacEntry(int index, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b);
// Video BIOS DAC block read/write (function 1017h / 1012h).
void readDacBlock(int first, int count, std::uint8_t* rgb);
void writeDacBlock(int first, int count, const std::uint8_t* rgb);

// The defaults a mode set loads: palette registers 0..5, 20, 7, 56..63; DAC entries 0..63
// EGA-compatible (bits 5..0 = R' G' B' R G B, primaries 42, secondaries 21), 64..255 the
// VGA default colour rings.
std::uint8_t defaultPaletteRegister(int index);
void defaultDacEntry(int index, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b);

// The screen as the user sees it (palette applied, cursor overlay included) as 8-bit RGB,
// 640*480*3 bytes. Each DAC component c (0..63) shows as c*4 + c/16 (63 -> 255, 42 -> 170).
// The cursor is drawn over the copy only; the framebuffer never holds it.
void scanOut(std::uint8_t* rgb24, bool withCursor = true);
// The screen as scanOut gives it, as the bytes of a PNG file; false with a reason if libpng
// cannot make them.
bool encodeScreenshot(std::vector<std::uint8_t>& png, std::string* error);
// Saves the screen as PNG, written whole through writeOutputFile (host/output_file.h): a target
// that is no regular file is refused. The F12 path uses nextScreenshotName().
bool saveScreenshot(const std::string& path, std::string* error);
// kalvar-000.png, kalvar-001.png, ... the first not yet existing, in KALVAR_SCREENSHOT_DIR or
// else the current folder; empty when all 1000 exist.
std::string nextScreenshotName();
// The window's close button (or the window system asking the program to quit): noted, and
// waiters on input woken; the program looks at it and takes it when it can act on it. Tests
// and the offscreen display ask with requestWindowClose.
void requestWindowClose();
bool windowCloseRequested();
bool takeWindowCloseRequest(); // true once per request

// Saves to the next name and says so on standard error ("PROGRAM: screenshot: PATH"); returns the
// path, empty on failure. Safe from any thread.
std::string takeScreenshot();

} // namespace machine
