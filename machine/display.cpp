// The VGA adapter in its 640x480 16-colour mode.
//
// Video memory is kept "chunky": one colour index (0..15) per pixel. The planar view the
// programs write through is computed from it: bit p of a pixel's index is that pixel's bit in
// plane p, and byte b of a plane covers the pixels 8*(b mod 80) .. +7 of row b div 80, bit 7
// leftmost. A read of a byte loads the four latches from the planes; a write combines the
// CPU data with the latches the way the graphics controller does:
//
//   write mode 0: the data byte to every plane (or the set/reset colour where enabled)
//   write mode 1: the latches themselves
//   write mode 2: bit p of the data byte, spread to all 8 bits, to plane p
//   write mode 3: the set/reset colour, with the data byte ANDed into the bit mask
//   then (modes 0, 2, 3) the function select: 0 replace, 1 AND, 2 OR, 3 XOR with the latch,
//   then the bit mask: masked-off bits keep the latch, and the map mask picks the planes.
//
//   read mode 0: the plane chosen by read map select
//   read mode 1: colour compare, bit set where the pixel matches the compare colour in every
//                plane whose colour don't care bit is set
//
// Colours: pixel index -> palette register (6 bits) -> DAC entry (R, G, B, 6 bits each).
// The DAC and the palette registers are atomics, so the tick thread may change them while
// the display thread scans out; the picture itself is changed and copied under the
// interrupt lock.
#include "machine/display.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "machine/display_internal.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"
#include "host/output_file.h"
#include "machine/shared.h"

namespace machine {

namespace {

constexpr int kPixels = kScreenWidth * kScreenHeight;
constexpr std::uint32_t kPlaneBytes = kVideoBytesPerRow * kScreenHeight; // 38400

std::uint8_t g_pixels[kPixels];
std::atomic<bool> g_changed{true};

std::atomic<std::uint8_t> g_palette[16];
std::atomic<std::uint32_t> g_dac[256]; // 0x00RRGGBB, 6 bits each
std::atomic<DisplayBackend> g_backend{DisplayBackend::None};
std::mutex g_openMutex;

struct VgaRegisters {
    std::uint8_t mapMask = 0x0F;
    std::uint8_t setReset = 0;
    std::uint8_t enableSetReset = 0;
    std::uint8_t colourCompare = 0;
    std::uint8_t function = 0;
    std::uint8_t readMapSelect = 0;
    std::uint8_t mode = 0;
    std::uint8_t colourDontCare = 0x0F;
    std::uint8_t bitMask = 0xFF;
};
VgaRegisters g_vga;
std::uint8_t g_latch[4] = {0, 0, 0, 0};

inline void noteChange() { g_changed.store(true, std::memory_order_relaxed); }

inline std::uint32_t packDac(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return (std::uint32_t{r} & 63u) << 16 | (std::uint32_t{g} & 63u) << 8 | (std::uint32_t{b} & 63u);
}

// 6-bit DAC component to 8 bits, so that 63 is full brightness.
inline std::uint32_t dacTo8(std::uint32_t c) { return (c << 2) | (c >> 4); }

constexpr std::uint8_t kDefaultPalette[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// The VGA default rings of DAC entries 32..247 (of which 64..247 are in use here, 0..63 being
// EGA-compatible): bright, medium and dark, each at high, moderate and low saturation.
constexpr std::uint8_t kRingSteps[3][3][5] = {
    {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}}, // bright
    {{0, 7, 14, 21, 28}, {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28}},  // medium
    {{0, 4, 8, 12, 16}, {8, 10, 12, 14, 16}, {11, 12, 13, 15, 16}},    // dark
};

// One of the 24 hues around a ring: blue, magenta, red, yellow, green, cyan and back, with
// v[0] the ring's lowest and v[4] its highest component.
void ringColour(const std::uint8_t v[5], int hue, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    const int side = hue / 4, step = hue % 4;
    const std::uint8_t lo = v[0], hi = v[4], up = v[step], down = v[4 - step];
    // clang-format off
    switch (side) {
    case 0: r = up; g = lo; b = hi; break;     // blue -> magenta
    case 1: r = hi; g = lo; b = down; break;   // magenta -> red
    case 2: r = hi; g = up; b = lo; break;     // red -> yellow
    case 3: r = down; g = hi; b = lo; break;   // yellow -> green
    case 4: r = lo; g = hi; b = up; break;     // green -> cyan
    default: r = lo; g = down; b = hi; break;  // cyan -> blue
    }
    // clang-format on
}

void loadDefaultColours() {
    for (int i = 0; i < 16; ++i) g_palette[i].store(kDefaultPalette[i], std::memory_order_relaxed);
    for (int i = 0; i < 256; ++i) {
        std::uint8_t r, g, b;
        defaultDacEntry(i, r, g, b);
        g_dac[i].store(packDac(r, g, b), std::memory_order_relaxed);
    }
    noteChange();
}

[[maybe_unused]] const bool g_coloursLoaded = (loadDefaultColours(), true);

// The cursor drawn by scan-out: B in colour 0, W in colour 15, the hot spot top left.
// clang-format off
constexpr const char* kCursorShape[] = {
    "B.........",
    "BB........",
    "BWB.......",
    "BWWB......",
    "BWWWB.....",
    "BWWWWB....",
    "BWWWWWB...",
    "BWWWWWWB..",
    "BWWWWWWWB.",
    "BWWWWWBBBB",
    "BWWBWWB...",
    "BWB.BWWB..",
    "BB..BWWB..",
    "B....BWWB.",
    ".....BBBB.",
};
// clang-format on
constexpr int kCursorRows = sizeof(kCursorShape) / sizeof(kCursorShape[0]);

// Eight chunky pixels <-> one byte of a plane, eight at a time in a 64-bit word (pixel i at
// byte i, i = 0 leftmost). Gathering bit 8i of each byte to bit 7-i of the top byte, and
// spreading back, are one multiplication each: every partial product lands on its own bit,
// so no carries mix them.
static_assert(std::endian::native == std::endian::little, "the pixel word trick assumes little endian");
constexpr std::uint64_t kLowBitOfEachByte = 0x0101010101010101ull;
constexpr std::uint64_t kGatherSpread = 0x8040201008040201ull;

inline std::uint64_t loadPixelWord(std::uint32_t offset) {
    std::uint64_t v;
    std::memcpy(&v, g_pixels + offset * 8, 8); // 80 bytes a row = 640 pixels a row
    return v;
}

inline std::uint8_t planeByte(std::uint64_t pixels, int plane) {
    return static_cast<std::uint8_t>((((pixels >> plane) & kLowBitOfEachByte) * kGatherSpread) >> 56);
}

inline std::uint64_t spreadPlane(std::uint8_t planeBits) {
    return ((std::uint64_t{planeBits} * kGatherSpread) >> 7) & kLowBitOfEachByte;
}

void loadLatches(std::uint32_t offset) {
    const std::uint64_t v = loadPixelWord(offset);
    for (int p = 0; p < 4; ++p) g_latch[p] = planeByte(v, p);
}

inline std::uint8_t applyFunction(std::uint8_t data, std::uint8_t latch) {
    switch (g_vga.function & 3) {
    case 1: return data & latch;
    case 2: return data | latch;
    case 3: return data ^ latch;
    default: return data;
    }
}

// Snapshot of the colour indices, taken in strips so that the interrupt lock is held only a
// few microseconds at a time.
void snapshotPixels(std::uint8_t* copy) {
    constexpr int kStripRows = 48;
    for (int y = 0; y < kScreenHeight; y += kStripRows) {
        InterruptGuard guard;
        std::memcpy(copy + y * kScreenWidth, g_pixels + y * kScreenWidth,
                    static_cast<std::size_t>(kStripRows) * kScreenWidth);
    }
}

struct ColourTable {
    std::uint32_t argb[16];
};

ColourTable currentColours() {
    ColourTable t{};
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t d =
            g_dac[g_palette[i].load(std::memory_order_relaxed) & 0xFF].load(std::memory_order_relaxed);
        t.argb[i] = 0xFF000000u | dacTo8((d >> 16) & 63) << 16 | dacTo8((d >> 8) & 63) << 8 | dacTo8(d & 63);
    }
    return t;
}

// Scan-out into any pixel format: put(pixelIndex, argb).
template <class Put>
void scanOutWith(bool withCursor, Put put) {
    static thread_local std::vector<std::uint8_t> copy(kPixels);
    snapshotPixels(copy.data());
    const ColourTable colours = currentColours();
    for (int i = 0; i < kPixels; ++i) put(i, colours.argb[copy[i] & 15]);
    if (!withCursor || !mouseCursorVisible()) return;
    std::int16_t mx, my;
    mouseGetPosition(mx, my);
    for (int row = 0; row < kCursorRows; ++row) {
        const int y = my + row;
        if (y < 0 || y >= kScreenHeight) continue;
        for (int col = 0; kCursorShape[row][col] != '\0'; ++col) {
            const int x = mx + col;
            if (x < 0 || x >= kScreenWidth) continue;
            const char c = kCursorShape[row][col];
            if (c == 'B') put(y * kScreenWidth + x, colours.argb[0]);
            else if (c == 'W') put(y * kScreenWidth + x, colours.argb[15]);
        }
    }
}

int scaleFromEnvironment() {
    const char* text = std::getenv("KALVAR_SCALE");
    if (!text || !*text) return 2;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < 1 || v > 8) {
        std::fprintf(stderr, "%s: display: KALVAR_SCALE=%s is not a whole number from 1 to 8; using 2\n",
                     program_invocation_short_name, text);
        return 2;
    }
    return static_cast<int>(v);
}

} // namespace

// --- back-ends ----------------------------------------------------------------------------

bool displayOpen(std::string* error) {
    std::lock_guard<std::mutex> lock(g_openMutex);
    if (g_backend.load() != DisplayBackend::None) return true;
    const char* video = std::getenv("KALVAR_VIDEO");
    const std::string kind = video ? video : "";
    if (kind == "offscreen") {
        g_backend.store(DisplayBackend::Offscreen);
        noteChange();
        return true;
    }
    if (!kind.empty() && kind != "window") {
        if (error) *error = "KALVAR_VIDEO=" + kind + " is neither window nor offscreen";
        return false;
    }
    std::string reason;
    if (!detail::windowOpen(scaleFromEnvironment(), &reason)) {
        if (error) *error = "no display (" + reason + "); KALVAR_VIDEO=offscreen runs without one";
        return false;
    }
    g_backend.store(DisplayBackend::Window);
    noteChange();
    return true;
}

void displayClose() {
    std::lock_guard<std::mutex> lock(g_openMutex);
    if (g_backend.load() == DisplayBackend::Window) detail::windowClose();
    g_backend.store(DisplayBackend::None);
}

DisplayBackend displayBackend() { return g_backend.load(); }

// --- chunky access ------------------------------------------------------------------------

std::uint8_t getPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return 0;
    return g_pixels[y * kScreenWidth + x];
}

void putPixel(int x, int y, std::uint8_t colour) {
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return;
    g_pixels[y * kScreenWidth + x] = colour & 15;
    noteChange();
}

std::uint8_t* framebuffer() { return g_pixels; }
void markDirty() { noteChange(); }

// --- planar path --------------------------------------------------------------------------

void vgaSetRegister(VgaRegister reg, std::uint8_t value) {
    switch (reg) {
    case VgaRegister::SeqMapMask: g_vga.mapMask = value & 0x0F; break;
    case VgaRegister::GcSetReset: g_vga.setReset = value & 0x0F; break;
    case VgaRegister::GcFunction: g_vga.function = value & 3; break;
    case VgaRegister::GcMode: g_vga.mode = value; break;
    case VgaRegister::GcColourDontCare: g_vga.colourDontCare = value & 0x0F; break;
    case VgaRegister::GcBitMask: g_vga.bitMask = value; break;
    case VgaRegister::GcEnableSetReset: g_vga.enableSetReset = value & 0x0F; break;
    case VgaRegister::GcColourCompare: g_vga.colourCompare = value & 0x0F; break;
    case VgaRegister::GcReadMapSelect: g_vga.readMapSelect = value & 3; break;
    }
}

std::uint8_t vgaRegister(VgaRegister reg) {
    switch (reg) {
    case VgaRegister::SeqMapMask: return g_vga.mapMask;
    case VgaRegister::GcSetReset: return g_vga.setReset;
    case VgaRegister::GcFunction: return g_vga.function;
    case VgaRegister::GcMode: return g_vga.mode;
    case VgaRegister::GcColourDontCare: return g_vga.colourDontCare;
    case VgaRegister::GcBitMask: return g_vga.bitMask;
    case VgaRegister::GcEnableSetReset: return g_vga.enableSetReset;
    case VgaRegister::GcColourCompare: return g_vga.colourCompare;
    case VgaRegister::GcReadMapSelect: return g_vga.readMapSelect;
    }
    return 0;
}

void vgaResetRegisters() {
    g_vga = VgaRegisters{};
    std::fill(std::begin(g_latch), std::end(g_latch), std::uint8_t{0});
}

std::uint8_t vgaReadByte(std::uint32_t offset) {
    if (offset >= kPlaneBytes) return 0xFF; // beyond the visible page: nothing there
    loadLatches(offset);
    if (g_vga.mode & 0x08) {
        std::uint8_t result = 0xFF;
        for (int p = 0; p < 4; ++p) {
            if (!(g_vga.colourDontCare & (1u << p))) continue;
            const std::uint8_t want = (g_vga.colourCompare & (1u << p)) ? 0xFF : 0x00;
            result &= static_cast<std::uint8_t>(~(g_latch[p] ^ want));
        }
        return result;
    }
    return g_latch[g_vga.readMapSelect & 3];
}

void vgaWriteByte(std::uint32_t offset, std::uint8_t value) {
    if (offset >= kPlaneBytes) return;
    std::uint8_t plane[4];
    std::uint8_t mask = g_vga.bitMask;
    const int writeMode = g_vga.mode & 3;
    for (int p = 0; p < 4; ++p) {
        const std::uint8_t bitP = static_cast<std::uint8_t>(1u << p);
        std::uint8_t data;
        switch (writeMode) {
        case 0: data = (g_vga.enableSetReset & bitP) ? ((g_vga.setReset & bitP) ? 0xFF : 0x00) : value; break;
        case 2: data = (value & bitP) ? 0xFF : 0x00; break;
        case 3: data = (g_vga.setReset & bitP) ? 0xFF : 0x00; break;
        default: data = g_latch[p]; break;
        }
        if (writeMode == 1) {
            plane[p] = g_latch[p];
            continue;
        }
        const std::uint8_t m = writeMode == 3 ? static_cast<std::uint8_t>(mask & value) : mask;
        const std::uint8_t combined = applyFunction(data, g_latch[p]);
        plane[p] = static_cast<std::uint8_t>((combined & m) | (g_latch[p] & ~m));
    }
    const std::uint8_t planesOn = g_vga.mapMask;
    std::uint64_t keep = 0, written = 0;
    for (int p = 0; p < 4; ++p) {
        if (planesOn & (1u << p)) written |= spreadPlane(plane[p]) << p;
        else keep |= kLowBitOfEachByte << p;
    }
    const std::uint64_t pixels = (loadPixelWord(offset) & keep) | written;
    std::memcpy(g_pixels + offset * 8, &pixels, 8);
    noteChange();
}

void displaySetMode() {
    {
        InterruptGuard guard;
        std::memset(g_pixels, 0, sizeof g_pixels);
        vgaResetRegisters();
    }
    loadDefaultColours();
}

// --- colours ------------------------------------------------------------------------------

std::uint8_t defaultPaletteRegister(int index) { return (index >= 0 && index < 16) ? kDefaultPalette[index] : 0; }

void defaultDacEntry(int index, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    r = g = b = 0;
    if (index < 0 || index > 255) return;
    if (index < 64) {
        const auto level = [index](int primaryBit, int secondaryBit) {
            return static_cast<std::uint8_t>(((index >> primaryBit) & 1) * 42 + ((index >> secondaryBit) & 1) * 21);
        };
        r = level(2, 5);
        g = level(1, 4);
        b = level(0, 3);
        return;
    }
    if (index >= 248) return;         // the last eight are black
    const int ringIndex = index - 32; // 24 hues x 3 saturations x 3 brightnesses from entry 32
    const int brightness = ringIndex / 72;
    const int saturation = (ringIndex % 72) / 24;
    ringColour(kRingSteps[brightness][saturation], ringIndex % 24, r, g, b);
}

void setPaletteRegister(int index, std::uint8_t value) {
    if (index < 0 || index >= 16) return;
    g_palette[index].store(value & 63, std::memory_order_relaxed);
    noteChange();
}

std::uint8_t paletteRegister(int index) {
    return (index >= 0 && index < 16) ? g_palette[index].load(std::memory_order_relaxed) : 0;
}

void setDacEntry(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (index < 0 || index > 255) return;
    g_dac[index].store(packDac(r, g, b), std::memory_order_relaxed);
    noteChange();
}

void getDacEntry(int index, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    if (index < 0 || index > 255) {
        r = g = b = 0;
        return;
    }
    const std::uint32_t d = g_dac[index].load(std::memory_order_relaxed);
    r = static_cast<std::uint8_t>((d >> 16) & 63);
    g = static_cast<std::uint8_t>((d >> 8) & 63);
    b = static_cast<std::uint8_t>(d & 63);
}

void readDacBlock(int first, int count, std::uint8_t* rgb) {
    for (int i = 0; i < count; ++i) getDacEntry(first + i, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

void writeDacBlock(int first, int count, const std::uint8_t* rgb) {
    for (int i = 0; i < count; ++i) setDacEntry(first + i, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

// --- scan-out and screenshots -------------------------------------------------------------

void scanOut(std::uint8_t* rgb24, bool withCursor) {
    scanOutWith(withCursor, [rgb24](int i, std::uint32_t argb) {
        std::uint8_t* p = rgb24 + 3 * i;
        p[0] = static_cast<std::uint8_t>(argb >> 16);
        p[1] = static_cast<std::uint8_t>(argb >> 8);
        p[2] = static_cast<std::uint8_t>(argb);
    });
}

bool encodeScreenshot(std::vector<std::uint8_t>& png, std::string* error) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kPixels) * 3);
    scanOut(rgb.data(), true);
    return detail::encodePng(rgb.data(), png, error);
}

bool saveScreenshot(const std::string& path, std::string* error) {
    std::vector<std::uint8_t> png;
    if (!encodeScreenshot(png, error)) return false;
    const host::OutputResult written = host::writeOutputFile(path, png);
    if (!written && error) *error = host::describeOutputFailure(written);
    return static_cast<bool>(written);
}

std::string nextScreenshotName() {
    const char* dir = std::getenv("KALVAR_SCREENSHOT_DIR");
    std::string prefix;
    if (dir && *dir) {
        prefix = dir;
        if (prefix.back() != '/') prefix += '/';
    }
    for (int n = 0; n < 1000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "kalvar-%03d.png", n);
        const std::string path = prefix + name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return path;
    }
    return {};
}

namespace {
std::atomic<bool> g_closeRequest{false};
} // namespace

void requestWindowClose() {
    g_closeRequest.store(true);
    signalInput();
}

bool windowCloseRequested() { return g_closeRequest.load(); }

bool takeWindowCloseRequest() { return g_closeRequest.exchange(false); }

std::string takeScreenshot() {
    static std::mutex screenshotMutex;
    std::lock_guard<std::mutex> lock(screenshotMutex);
    const std::string path = nextScreenshotName();
    if (path.empty()) {
        std::fprintf(stderr, "%s: screenshot: kalvar-000.png .. kalvar-999.png all exist\n",
                     program_invocation_short_name);
        return {};
    }
    std::string error;
    if (!saveScreenshot(path, &error)) {
        std::fprintf(stderr, "%s: screenshot: %s: %s\n", program_invocation_short_name, path.c_str(), error.c_str());
        return {};
    }
    std::fprintf(stderr, "%s: screenshot: %s\n", program_invocation_short_name, path.c_str());
    return path;
}

namespace detail {

bool takeDisplayChanges() { return g_changed.exchange(false, std::memory_order_relaxed); }

void scanOutArgb(std::uint32_t* out) {
    scanOutWith(true, [out](int i, std::uint32_t argb) { out[i] = argb; });
}

} // namespace detail

} // namespace machine
