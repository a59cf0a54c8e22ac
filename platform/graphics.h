// Graphics start-up, the abort path, screen areas, and the graphics library operations the
// program draws with (640x480, 16 colours, (0,0) top left, rectangles include both corners).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kalvar {

// --- graphics library -----------------------------------------------------------------------
// Adapter codes of the detection and result codes.
inline constexpr int kAdapterMcga = 2;
inline constexpr int kAdapterEga = 3;
inline constexpr int kAdapterVga = 9;
inline constexpr int kGfxOk = 0;

bool gfxRegisterDriver();                        // the linked EGA/VGA driver image
void gfxDetect(int& driver, int& mode);          // sets the result code; driver < 0 on failure
int gfxInstallDriver(const std::string& name);   // driver number, result code on failure
void gfxInit(int driver, int mode, const std::string& path);
int gfxResult();                                 // last result code, then reset to 0
std::string gfxErrorText(int code);
void gfxClose();                                 // back to the text screen

void gfxSetColour(std::uint8_t colour);
std::uint8_t gfxColour();
void gfxSetFillStyle(std::uint8_t pattern, std::uint8_t colour);  // pattern 1 = solid
void gfxBar(int x1, int y1, int x2, int y2);
void gfxRectangle(int x1, int y1, int x2, int y2);
void gfxLine(int x1, int y1, int x2, int y2);
void gfxMoveTo(int x, int y);
void gfxLineTo(int x, int y);
void gfxPutPixel(int x, int y, std::uint8_t colour);
std::uint8_t gfxGetPixel(int x, int y);
enum : std::uint8_t { kJustifyLeft = 0, kJustifyCentre = 1, kJustifyRight = 2 };   // horizontal
enum : std::uint8_t { kJustifyBottom = 0, kJustifyMiddle = 1, kJustifyTop = 2 };   // vertical
void gfxSetTextJustify(std::uint8_t horizontal, std::uint8_t vertical);
void gfxOutTextXY(int x, int y, const std::string& text);
void gfxOutText(const std::string& text);        // at the current position
int gfxTextWidth(const std::string& text);       // 8 per character
int gfxTextHeight(const std::string& text);      // 8
std::uint32_t gfxImageSize(int x1, int y1, int x2, int y2);
void gfxGetImage(int x1, int y1, int x2, int y2, std::uint8_t* block);
void gfxPutImage(int x, int y, const std::uint8_t* block, std::uint8_t mode);
void gfxSetRgbPalette(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b); // tick-safe
int gfxMaxX();   // 639
int gfxMaxY();   // 479

// --- start-up and abort path ----------------------------------------------------------------
extern int detectedDriver;
extern int detectedMode;

void registerGraphicsDriver();
void detectGraphics();
bool openGraphics(std::uint16_t kind, std::uint16_t mode, const std::string& driverName);
bool graphicsOk();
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
void fillArea(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
              std::uint8_t pattern, std::uint8_t colour);

} // namespace kalvar
