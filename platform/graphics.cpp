// The graphics library the program draws with, on the machine's VGA display, and the
// start-up and abort path around it.
//
// Drawing goes straight into the display's colour-index framebuffer, clipped to the screen,
// each operation under the interrupt lock so that neither the tick routines nor the display's
// scan-out see half of it. Palette entries go to the DAC, which is safe from the tick thread.
// Texts use the machine's 8x8 ROM font, the same the text writer uses.
#include "platform/graphics.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "machine/display.h"
#include "machine/font.h"
#include "machine/machine.h"
#include "machine/shared.h"
#include "platform/events.h"

namespace kalvar {

// Brings the display up in stages, then draws with a small set of remembered settings. The
// start-up order is registerGraphicsDriver, detectGraphics, openGraphics: the first sets a flag
// gfxInit insists on, the second fills detectedDriver, which openGraphics tests. Steps that can
// fail leave a code in the shared state g, and graphicsOk takes it, clears it and prints it.
// Drawing calls read colour, fill, position and justification from g, end in plot or fillRect, and
// mark the display dirty while still holding the interrupt lock. Saved areas are built on the
// image block calls.
int detectedDriver = 0;
int detectedMode = 0;

namespace {

constexpr int kWidth = machine::kScreenWidth;
constexpr int kHeight = machine::kScreenHeight;
constexpr int kCharSize = 8;

// One instance, g, serves the whole module. The result field keeps the last outcome until
// gfxResult takes it, so a later operation that sets it overwrites an unread failure.
struct GraphicsState {
    bool registered = false;
    bool initialised = false;
    int result = kGfxOk;
    std::uint8_t colour = paletteIndex(Colour::White);
    std::uint8_t fillPattern = 1;
    std::uint8_t fillColour = paletteIndex(Colour::White);
    int x = 0, y = 0;
    std::uint8_t justifyH = kJustifyLeft;
    std::uint8_t justifyV = kJustifyTop;
};
GraphicsState g;

// Pixels outside the screen are dropped here, so callers may pass any coordinates. It neither
// locks nor marks the display dirty; the public operation around it does both.
inline void plot(int x, int y, std::uint8_t colour) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    machine::framebuffer()[y * kWidth + x] = colour & 15;
}

// Corners may come in either order and both are filled. Sorting has to precede clamping: a bar
// wholly to the right, x 700 to 800, clamps to 700 and 639, and that reversed pair is what the
// emptiness test recognises.
void fillRect(int x1, int y1, int x2, int y2, std::uint8_t colour) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, kWidth - 1);
    y2 = std::min(y2, kHeight - 1);
    if (x1 > x2 || y1 > y2) return;
    std::uint8_t* fb = machine::framebuffer();
    for (int y = y1; y <= y2; ++y)
        std::memset(fb + y * kWidth + x1, colour & 15, static_cast<std::size_t>(x2 - x1 + 1));
}

// Bresenham, both end points drawn.
void drawLine(int x1, int y1, int x2, int y2, std::uint8_t colour) {
    // The vertical distance is kept negative so that one error term serves both axes. From (0,0)
    // to (3,1): dx = 3, dy = -1, err = 2, and the pixels are (0,0), (1,0), (2,1), (3,1).
    const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        // Plotting comes before the end test, so a line whose ends coincide still draws one pixel.
        // Parts off the screen are walked too, and plot discards them.
        plot(x1, y1, colour);
        if (x1 == x2 && y1 == y2) break;
        // Doubled once, before either step changes err, so both tests judge the same error and one
        // pass can move diagonally.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y1 += sy;
        }
    }
}

// Only the set bits of a glyph are plotted, so the background shows through between them. Text
// runs on in one row without wrapping, and what leaves the screen is clipped pixel by pixel.
void drawText(int left, int top, const std::string& text, std::uint8_t colour) {
    const std::uint8_t* font = machine::romFont8x8();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast keeps characters above 127 from becoming negative offsets. Each glyph is 8
        // bytes, one a row with the leftmost pixel in the top bit, so 'A' (65) starts at byte 520.
        const std::uint8_t* glyph = font + static_cast<unsigned char>(text[i]) * kCharSize;
        const int cellX = left + static_cast<int>(i) * kCharSize;
        for (int r = 0; r < kCharSize; ++r)
            for (int c = 0; c < kCharSize; ++c)
                if (glyph[r] & (0x80u >> c)) plot(cellX + c, top + r, colour);
    }
}

// Turns the justified point into the top-left corner drawText needs. Three characters are 24
// pixels wide, so centred and middle at (100, 50) they start at (88, 46).
void textTopLeft(int x, int y, const std::string& text, int& left, int& top) {
    const int w = gfxTextWidth(text), h = gfxTextHeight(text);
    left = g.justifyH == kJustifyCentre ? x - w / 2 : g.justifyH == kJustifyRight ? x - w : x;
    top = g.justifyV == kJustifyMiddle ? y - h / 2 : g.justifyV == kJustifyBottom ? y - h : y;
}

// Leaves registered, initialised and result alone; those belong to gfxInit and its callers.
void resetDrawingState() {
    g.colour = paletteIndex(Colour::White);
    g.fillPattern = 1;
    g.fillColour = paletteIndex(Colour::White);
    g.x = g.y = 0;
    g.justifyH = kJustifyLeft;
    g.justifyV = kJustifyTop;
}

// Stores the low 16 bits, low byte first whatever the host's byte order: 640 becomes 0x80, 0x02.
// getWord reads it back as 0 to 65535, never negative.
inline void putWord(std::uint8_t* p, int v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
inline int getWord(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// The text screen's colours, as ANSI escapes where standard output is a terminal.
void setTextScreenColour(Colour colour) {
    // Redirected output gets no escape sequences. On a terminal, any colour other than LightRed
    // resets the attributes.
    if (!::isatty(STDOUT_FILENO)) return;
    std::fputs(colour == Colour::LightRed ? "\x1b[91m" : "\x1b[0m", stdout);
}

void writeLine(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

} // namespace

// --- driver, detection, modes -------------------------------------------------------------

bool gfxRegisterDriver() {
    g.registered = true; // the driver is part of the program image
    return true;
}

// On failure the driver number and the result code are both kGfxNotDetected. The display's own
// reason goes to standard error, apart from the message graphicsOk writes to standard output.
void gfxDetect(int& driver, int& mode) {
    std::string reason;
    if (machine::displayOpen(&reason)) {
        driver = kAdapterVga;
        mode = kGfxVgaHi;
        g.result = kGfxOk;
        return;
    }
    std::fprintf(stderr, "%s: display: %s\n", program_invocation_short_name, reason.c_str());
    driver = kGfxNotDetected;
    mode = 0;
    g.result = kGfxNotDetected;
}

// The name is compared without regard to case and succeeds only after gfxRegisterDriver. Failure
// returns the negative code and also stores it, so the caller can ask graphicsOk.
int gfxInstallDriver(const std::string& name) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "EGAVGA" && g.registered) {
        g.result = kGfxOk;
        return kGfxInstalledEgaVga;
    }
    g.result = kGfxDriverNotFound;
    return kGfxDriverNotFound;
}

// The checks run from registration through driver and mode to the display, and the first failure
// returns before the mode or the drawing state is touched. Every path sets the result, so an
// earlier code must be read before this call.
void gfxInit(int driver, int mode, const std::string& path) {
    (void)path; // the driver is linked in; nothing is loaded from a path
    if (!g.registered) {
        g.result = kGfxDriverNotFound;
        return;
    }
    // Both numbers are valid: 9 comes from detection, 10 from gfxInstallDriver.
    if (driver != kAdapterVga && driver != kGfxInstalledEgaVga) {
        g.result = kGfxInvalidDriver;
        return;
    }
    if (mode != kGfxVgaHi) {
        g.result = kGfxInvalidMode;
        return;
    }
    if (!machine::displayOpen(nullptr)) {
        g.result = kGfxNotDetected;
        return;
    }
    machine::displaySetMode();
    resetDrawingState();
    g.initialised = true;
    g.result = kGfxOk;
}

// Reading clears the code, so a second call gives kGfxOk. A caller that needs the value twice must
// keep it, as graphicsOk does.
int gfxResult() {
    const int r = g.result;
    g.result = kGfxOk;
    return r;
}

// The literal codes must stay in step with the kGfx constants in the header, for example -3 with
// kGfxDriverNotFound.
std::string gfxErrorText(int code) {
    switch (code) {
    case 0: return "no error";
    case -1: return "graphics not initialised";
    case -2: return "graphics hardware not detected";
    case -3: return "display driver not found";
    case -4: return "display driver not valid";
    case -5: return "not enough memory for the display driver";
    case -6: return "not enough memory for an area fill";
    case -7: return "not enough memory for a flood fill";
    case -8: return "font not found";
    case -9: return "not enough memory for the font";
    case -10: return "graphics mode not supported by the driver";
    case -11: return "display failure";
    case -12: return "display input/output error";
    case -13: return "font not valid";
    case -14: return "font number not valid";
    case -15: return "device number not valid";
    default: return "unknown error";
    }
}

// Registration survives, so gfxInit can be called again without registering the driver anew.
void gfxClose() {
    g.initialised = false;
    machine::displayClose();
}

// --- drawing ------------------------------------------------------------------------------

void gfxSetColour(Colour colour) { g.colour = paletteIndex(colour) & 15; }
Colour gfxColour() { return static_cast<Colour>(g.colour); }

void gfxSetFillStyle(std::uint8_t pattern, Colour colour) {
    g.fillPattern = pattern;
    g.fillColour = paletteIndex(colour) & 15;
}

// Uses the fill style only; the drawing colour plays no part and no outline is drawn.
void gfxBar(int x1, int y1, int x2, int y2) {
    machine::InterruptGuard guard;
    fillRect(x1, y1, x2, y2, g.fillPattern == 0 ? paletteIndex(Colour::Black) : g.fillColour);
    machine::markDirty();
}

// The edges share their corners, which are simply written twice with the same colour. The interior
// is left as it was.
void gfxRectangle(int x1, int y1, int x2, int y2) {
    machine::InterruptGuard guard;
    drawLine(x1, y1, x2, y1, g.colour);
    drawLine(x2, y1, x2, y2, g.colour);
    drawLine(x2, y2, x1, y2, g.colour);
    drawLine(x1, y2, x1, y1, g.colour);
    machine::markDirty();
}

void gfxLine(int x1, int y1, int x2, int y2) {
    machine::InterruptGuard guard;
    drawLine(x1, y1, x2, y2, g.colour);
    machine::markDirty();
}

void gfxMoveTo(int x, int y) {
    g.x = x;
    g.y = y;
}

// The end point becomes the new position, so successive calls draw a connected path; gfxLine
// itself does not move it. The position is stored unclipped.
void gfxLineTo(int x, int y) {
    gfxLine(g.x, g.y, x, y);
    g.x = x;
    g.y = y;
}

int gfxGetX() { return g.x; }
int gfxGetY() { return g.y; }

void gfxPutPixel(int x, int y, Colour colour) {
    machine::InterruptGuard guard;
    plot(x, y, paletteIndex(colour));
    machine::markDirty();
}

std::uint8_t gfxGetPixel(int x, int y) {
    machine::InterruptGuard guard;
    return machine::getPixel(x, y);
}

// A value above 2 falls back to left or top: horizontal 7 becomes kJustifyLeft.
void gfxSetTextJustify(std::uint8_t horizontal, std::uint8_t vertical) {
    g.justifyH = horizontal <= kJustifyRight ? horizontal : std::uint8_t{kJustifyLeft};
    g.justifyV = vertical <= kJustifyTop ? vertical : std::uint8_t{kJustifyTop};
}

void gfxOutTextXY(int x, int y, const std::string& text) {
    int left, top;
    textTopLeft(x, y, text, left, top);
    machine::InterruptGuard guard;
    drawText(left, top, text, g.colour);
    machine::markDirty();
}

// The position advances only with left justification, by 24 for three characters, so consecutive
// calls join up. Centred or right-justified text leaves it in place.
void gfxOutText(const std::string& text) {
    gfxOutTextXY(g.x, g.y, text);
    if (g.justifyH == kJustifyLeft) g.x += gfxTextWidth(text);
}

int gfxTextWidth(const std::string& text) { return static_cast<int>(text.size()) * kCharSize; }
int gfxTextHeight(const std::string& text) {
    (void)text;
    return kCharSize;
}

// Four header bytes plus one byte a pixel, both corners included: (0,0) to (9,4) is 10 by 5, so 54
// bytes. The corners may be in either order, as in gfxGetImage.
std::uint32_t gfxImageSize(int x1, int y1, int x2, int y2) {
    const std::uint32_t w = static_cast<std::uint32_t>(std::abs(x2 - x1) + 1);
    const std::uint32_t h = static_cast<std::uint32_t>(std::abs(y2 - y1) + 1);
    return 4 + w * h;
}

// The caller provides a block of at least gfxImageSize bytes for the same corners; the size is not
// passed in or checked here.
void gfxGetImage(int x1, int y1, int x2, int y2, std::uint8_t* block) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const int w = x2 - x1 + 1, h = y2 - y1 + 1;
    putWord(block, w);
    putWord(block + 2, h);
    std::uint8_t* out = block + 4;
    machine::InterruptGuard guard;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) *out++ = machine::getPixel(x, y);
}

// The dimensions come from the block's header alone, so the block must really hold 4 + w * h
// bytes. restoreArea verifies this before it calls.
void gfxPutImage(int x, int y, const std::uint8_t* block, std::uint8_t mode) {
    const int w = getWord(block), h = getWord(block + 2);
    const std::uint8_t* in = block + 4;
    machine::InterruptGuard guard;
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            // The source byte is consumed before the clipping test; otherwise an image partly off
            // the screen would shift its remaining pixels.
            const std::uint8_t src = *in++;
            const int px = x + col, py = y + row;
            if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) continue;
            const std::uint8_t dst = machine::getPixel(px, py);
            std::uint8_t out;
            switch (mode) {
            // Putting the same image twice with XOR restores the screen: 9 ^ 5 = 12, then 12 ^ 5 =
            // 9.
            case kPutXor: out = dst ^ src; break;
            case kPutOr: out = dst | src; break;
            case kPutAnd: out = dst & src; break;
            // Inverting sets the high bits too, and plot masks them off: 5 becomes 250, then 10.
            case kPutNot: out = static_cast<std::uint8_t>(~src); break;
            default: out = src; break;
            }
            plot(px, py, out);
        }
    }
    machine::markDirty();
}

// The green parameter g hides the module state of the same name inside this body.
void gfxSetRgbPalette(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    machine::setDacEntry(index, r, g, b);
}

int gfxMaxX() { return kWidth - 1; }
int gfxMaxY() { return kHeight - 1; }

// --- start-up and abort path --------------------------------------------------------------

std::string graphicsErrorReport(int code) {
    if (code >= -15 && code <= -1) return "Graphics error! " + gfxErrorText(code) + ".";
    return "Graphics error " + std::to_string(code) + "!";
}

// Takes the pending code, so a failure is reported once and the next call returns true unless
// something fails again.
bool graphicsOk() {
    const int r = gfxResult();
    if (r == kGfxOk) return true;
    setTextScreenColour(Colour::LightRed);
    std::fputs(graphicsErrorReport(r).c_str(), stdout);
    setTextScreenColour(Colour::LightGrey);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return false;
}

void pressAnyKey() {
    setTextScreenColour(Colour::LightGrey);
    writeLine("Press any key...");
    // The key wait reads the terminal directly, not through stdio, so without this flush the
    // prompt could stay in the buffer.
    std::fflush(stdout);
    waitAnyKeyText();
}

void registerGraphicsDriver() {
    if (gfxRegisterDriver()) return;
    writeLine("Error registration driver EGAVGA");
    machine::dosExit(1);
}

// The detected values stay in the globals for openGraphics. On failure graphicsOk prints the
// reason first, and the exit status is 1.
void detectGraphics() {
    gfxDetect(detectedDriver, detectedMode);
    if (graphicsOk()) return;
    pressAnyKey();
    writeLine("Program aborted.");
    machine::dosExit(1);
}

bool openGraphics(std::uint16_t kind, std::uint16_t mode, const std::string& driverName) {
    // Starts as the detected adapter, 9 for VGA. With kind 12 and the name "EGAVGA" it becomes 10,
    // which gfxInit accepts as well.
    int driver = detectedDriver;
    if (detectedDriver != kAdapterMcga && detectedDriver != kAdapterEga && detectedDriver != kAdapterVga) {
        writeLine("Program aborted !");
        writeLine("Driver EGA,VGA,MCGA is needed");
        machine::dosExit(1);
    }
    if (kind == 9 && detectedDriver == kAdapterEga) {
        writeLine("Program aborted !");
        writeLine("Driver VGA или MCGA is needed");
        machine::dosExit(1);
    }
    if (kind == 12 && !driverName.empty()) {
        driver = gfxInstallDriver(driverName);
        // Must be asked before gfxInit, which would overwrite the code of a failed installation.
        if (!graphicsOk()) {
            pressAnyKey();
            machine::dosExit(1);
        }
    }
    gfxInit(driver, mode, driverName);
    if (!graphicsOk()) {
        pressAnyKey();
        machine::dosExit(1);
    }
    return true;
}

// --- screen areas -------------------------------------------------------------------------

void saveArea(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, SavedArea& area) {
    // Held across sizing, allocation and copying. gfxGetImage takes the guard again, so the lock
    // has to allow nesting on one thread. An image already held by the area is released when the
    // new one is assigned.
    machine::InterruptGuard guard;
    area.size = gfxImageSize(x1, y1, x2, y2);
    area.image = std::make_unique<std::uint8_t[]>(area.size);
    gfxGetImage(x1, y1, x2, y2, area.image.get());
}

void restoreArea(std::int16_t x, std::int16_t y, SavedArea& area, std::uint8_t mode) {
    machine::InterruptGuard guard;
    // An area already restored, or never saved, is left alone, so a second restore draws nothing.
    if (area.empty()) return;
    // A block shorter than its own header says is freed without being put.
    const std::uint8_t* block = area.image.get();
    // The length test comes first because the header itself takes 4 bytes. A 10 by 5 image then
    // needs a size of at least 54.
    const bool whole =
        area.size >= 4 && area.size >= 4u + static_cast<std::uint32_t>(getWord(block)) * getWord(block + 2);
    if (whole) gfxPutImage(x, y, block, mode);
    area.image.reset();
    area.size = 0;
}

// The fill style set here stays in force for later gfxBar calls. One lock spans both steps, so
// another drawer that takes the lock cannot come between them.
void fillArea(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t pattern, Colour colour) {
    machine::InterruptGuard guard;
    gfxSetFillStyle(pattern, colour);
    gfxBar(x1, y1, x2, y2);
}

} // namespace kalvar
