// Graphics start-up, the abort path, screen areas, and the graphics library operations the
// program draws with (640x480, 16 colours, (0,0) top left, rectangles include both corners).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/colour.h"

namespace kalvar {

// --- graphics library -----------------------------------------------------------------------
// Adapter codes of the detection and result codes.
inline constexpr int kAdapterMcga = 2;
inline constexpr int kAdapterEga = 3;
inline constexpr int kAdapterVga = 9;
inline constexpr int kGfxOk = 0;

inline constexpr int kGfxNotInitialised = -1;
inline constexpr int kGfxNotDetected = -2;
inline constexpr int kGfxDriverNotFound = -3;
inline constexpr int kGfxInvalidDriver = -4;
inline constexpr int kGfxInvalidMode = -10;
inline constexpr int kGfxVgaHi = 2;            // the 640x480 16-colour mode of the driver
inline constexpr int kGfxInstalledEgaVga = 10; // number gfxInstallDriver gives "EGAVGA"

inline constexpr std::uint8_t kSolid = 1; // the solid fill pattern

bool gfxRegisterDriver(); // the linked EGA/VGA driver image
// VGA (9) and mode 2 when a display back-end opens; else driver and result kGfxNotDetected.
void gfxDetect(int& driver, int& mode);
int gfxInstallDriver(const std::string& name); // driver number, result code on failure
// Sets the mode (screen cleared, default palette), resets the drawing state: colour white,
// solid fill in white, position (0, 0), justification left/top.
void gfxInit(int driver, int mode, const std::string& path);
int gfxResult();                    // last result code, then reset to 0
std::string gfxErrorText(int code); // texts for -1..-15, else "unknown error"
void gfxClose();                    // back to the text screen

void gfxSetColour(Colour colour);
Colour gfxColour();
// Pattern 1 = solid in the colour; pattern 0 fills with the background colour (black); the library
// draws every other pattern solid as well.
void gfxSetFillStyle(std::uint8_t pattern, Colour colour);
void gfxBar(int x1, int y1, int x2, int y2);
void gfxRectangle(int x1, int y1, int x2, int y2);
void gfxLine(int x1, int y1, int x2, int y2);
void gfxMoveTo(int x, int y);
void gfxLineTo(int x, int y);
int gfxGetX(); // the current position
int gfxGetY();
void gfxPutPixel(int x, int y, Colour colour);
std::uint8_t gfxGetPixel(int x, int y);                                          // the pixel's palette index
enum : std::uint8_t { kJustifyLeft = 0, kJustifyCentre = 1, kJustifyRight = 2 }; // horizontal
enum : std::uint8_t { kJustifyBottom = 0, kJustifyMiddle = 1, kJustifyTop = 2 }; // vertical
// The text box is textWidth x 8 pixels; the given point is its left edge, centre or right
// edge (left = x, x - w/2, x - w) and its bottom, middle or top (top = y - 8, y - 4, y).
void gfxSetTextJustify(std::uint8_t horizontal, std::uint8_t vertical);
void gfxOutTextXY(int x, int y, const std::string& text);
void gfxOutText(const std::string& text);   // at the current position
int gfxTextWidth(const std::string& text);  // 8 per character
int gfxTextHeight(const std::string& text); // 8
// An image block: width and height (uint16 each, low byte first), then one colour index a
// pixel, row by row. Pixels outside the screen read as 0 and are not written.
std::uint32_t gfxImageSize(int x1, int y1, int x2, int y2);
void gfxGetImage(int x1, int y1, int x2, int y2, std::uint8_t* block);
enum : std::uint8_t { kPutCopy = 0, kPutXor = 1, kPutOr = 2, kPutAnd = 3, kPutNot = 4 };
void gfxPutImage(int x, int y, const std::uint8_t* block, std::uint8_t mode);
void gfxSetRgbPalette(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b); // tick-safe
int gfxMaxX();                                                                    // 639
int gfxMaxY();                                                                    // 479

// --- start-up and abort path ----------------------------------------------------------------
extern int detectedDriver;
extern int detectedMode;

void registerGraphicsDriver();
void detectGraphics();
bool openGraphics(std::uint16_t kind, std::uint16_t mode, const std::string& driverName);
bool graphicsOk();
// The line graphicsOk writes for a result code, without the line end:
// "Graphics error! <text>." for -15..-1, else "Graphics error <code>!".
std::string graphicsErrorReport(int code);
// "Press any key..." in light grey, then one key from the terminal (end of input counts).
void pressAnyKey();

// --- screen areas ---------------------------------------------------------------------------
// The image under a rectangle, owned by whoever saved it until restoreArea hands it back.
struct SavedArea {
    std::uint32_t size = 0;
    std::unique_ptr<std::uint8_t[]> image;
    bool empty() const { return !image; }
};

void saveArea(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, SavedArea& area);
// Puts the image back with its top-left corner at (x, y) and frees it (area becomes empty).
void restoreArea(std::int16_t x, std::int16_t y, SavedArea& area, std::uint8_t mode);
void fillArea(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t pattern, Colour colour);

} // namespace kalvar
