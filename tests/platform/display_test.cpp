// The machine's VGA display and mouse driver as the program's screen code sees them.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "machine/display.h"
#include "machine/font.h"
#include "machine/mouse.h"
#include "screen_fixture.h"

namespace kalvar::testing {
namespace {

// Holds either a DAC entry, with components from 0 to 63, or a scanned-out pixel, with components
// from 0 to 255; the two scales must not be compared with each other.
struct Rgb {
    std::uint8_t r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

Rgb dac(int index) {
    Rgb c{};
    machine::getDacEntry(index, c.r, c.g, c.b);
    return c;
}

// Renders the whole screen into a fresh buffer, three bytes a pixel, so an earlier result stays as
// it was when the screen changes. The cursor is included unless the caller passes false.
std::vector<std::uint8_t> scan(bool withCursor = true) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kW) * kH * 3);
    machine::scanOut(rgb.data(), withCursor);
    return rgb;
}

// Rows follow each other without padding. With a width of 640, pixel (101, 203) starts at byte
// (203 * 640 + 101) * 3 = 390063. The coordinates are not checked, so they must lie on the screen.
Rgb at(const std::vector<std::uint8_t>& rgb, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * kW + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

TEST_F(Screen, DacStartsWithTheStandardColours) {
    struct Entry {
        int index;
        Rgb rgb;
    };
    const Entry table[] = {
        {0, {0, 0, 0}},     {1, {0, 0, 42}},    {3, {0, 42, 42}},   {7, {42, 42, 42}},  {20, {42, 21, 0}},
        {56, {21, 21, 21}}, {58, {21, 63, 21}}, {60, {63, 21, 21}}, {63, {63, 63, 63}}, {64, {63, 31, 31}},
        {104, {0, 0, 28}},  {176, {0, 0, 16}},  {248, {0, 0, 0}},   {255, {0, 0, 0}},
    };
    for (const Entry& e : table) EXPECT_EQ(dac(e.index), e.rgb) << "entry " << e.index;
    // A colour number picks a register, and the register picks the DAC entry: colour 6 leads to
    // entry 20, and colours 8 to 15 lead to entries 56 to 63.
    const std::uint8_t registers[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(machine::paletteRegister(i), registers[i]) << "register " << i;
}

TEST_F(Screen, ScanOutMapsColoursThroughPaletteAndDac) {
    machine::putPixel(0, 0, 15);
    machine::putPixel(1, 0, 7);
    machine::putPixel(2, 0, 6);
    machine::putPixel(3, 0, 12);
    // Colour 6 goes through register 6 to DAC entry 20, which is 42, 21, 0. Scaling from 63 to 255
    // makes that 170, 85, 0.
    auto rgb = scan(false);
    EXPECT_EQ(at(rgb, 0, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(at(rgb, 1, 0), (Rgb{170, 170, 170}));
    EXPECT_EQ(at(rgb, 2, 0), (Rgb{170, 85, 0}));
    EXPECT_EQ(at(rgb, 3, 0), (Rgb{255, 85, 85}));

    gfxSetRgbPalette(63, 10, 20, 30); // colour 15 shows DAC entry 63
    rgb = scan(false);
    // The scaling rounds to the nearest: 20 * 255 / 63 is 80.95 and gives 81, while 10 gives 40
    // and 30 gives 121.
    EXPECT_EQ(at(rgb, 0, 0), (Rgb{40, 81, 121}));
    // Only the register changes. The pixel drawn earlier with colour 7 takes the new colour at the
    // next scan without being drawn again.
    machine::setPaletteRegister(7, 63);
    rgb = scan(false);
    EXPECT_EQ(at(rgb, 1, 0), (Rgb{40, 81, 121}));
}

TEST_F(Screen, CursorIsAnOverlayThatNeverTouchesTheFramebuffer) {
    gfxSetFillStyle(1, Colour::Cyan);
    gfxBar(0, 0, kW - 1, kH - 1);
    // Kept from before the cursor is shown, to prove that neither showing nor hiding it writes to
    // the framebuffer.
    const Frame before = copyFrame();
    ASSERT_EQ(machine::mouseReset(), 0xFFFF);
    machine::mouseSetPosition(100, 200);
    const Rgb cyan{0, 170, 170}, black{0, 0, 0}, white{255, 255, 255};

    EXPECT_EQ(at(scan(), 100, 200), cyan) << "hidden after reset";
    machine::mouseShow();
    auto rgb = scan();
    EXPECT_EQ(at(rgb, 100, 200), black) << "hot spot at the mouse position";
    EXPECT_EQ(at(rgb, 101, 203), white);
    // This pixel, just left of the hot spot, and the next one, 12 to its right, lie outside the
    // cursor's shape and keep the background.
    EXPECT_EQ(at(rgb, 99, 200), cyan);
    EXPECT_EQ(at(rgb, 112, 200), cyan);
    EXPECT_EQ(at(scan(false), 100, 200), cyan);
    EXPECT_TRUE(copyFrame() == before);
    machine::mouseHide();
    EXPECT_EQ(at(scan(), 100, 200), cyan);
    EXPECT_TRUE(copyFrame() == before);
}

// Take visible as 0 and the state after reset as -1. The second show stays at 0, so one hide is
// enough to reach -1. Later two hides reach -2, where one show gives -1, still hidden, and the
// next gives 0.
TEST_F(Screen, MouseVisibilityCounterStopsAtVisible) {
    ASSERT_EQ(machine::mouseReset(), 0xFFFF);
    EXPECT_FALSE(machine::mouseCursorVisible());
    machine::mouseShow();
    machine::mouseShow(); // not beyond visible
    EXPECT_TRUE(machine::mouseCursorVisible());
    machine::mouseHide();
    EXPECT_FALSE(machine::mouseCursorVisible());
    machine::mouseShow();
    EXPECT_TRUE(machine::mouseCursorVisible());
    machine::mouseHide();
    machine::mouseHide();
    machine::mouseShow();
    EXPECT_FALSE(machine::mouseCursorVisible()) << "two hides need two shows";
    machine::mouseShow();
    EXPECT_TRUE(machine::mouseCursorVisible());
}

TEST_F(Screen, MouseStaysInsideItsLimits) {
    ASSERT_EQ(machine::mouseReset(), 0xFFFF);
    machine::mouseSetHorizontalLimits(0, 632);
    // The limits are put in order, so the range is 7 to 472. The injected y of 2 therefore becomes
    // 7, and the x of 700 becomes 632.
    machine::mouseSetVerticalLimits(472, 7); // given the wrong way round
    std::uint16_t buttons;
    std::int16_t x, y;
    machine::mouseInject(700, 2, 0);
    machine::mouseGetState(buttons, x, y);
    EXPECT_EQ(x, 632);
    EXPECT_EQ(y, 7);
    // A position set by the program is held to the same limits as one that comes from the mouse.
    machine::mouseSetPosition(-5, 500);
    machine::mouseGetState(buttons, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 472);
}

TEST_F(Screen, ShortClickIsSeenOnceBeforeTheRelease) {
    ASSERT_EQ(machine::mouseReset(), 0xFFFF);
    std::uint16_t buttons;
    std::int16_t x, y;
    // Press and release both arrive before the program asks. The press is kept for the first read
    // and the release shows at the second; otherwise a program that polls slowly would miss the
    // click.
    machine::mouseInject(10, 10, 1);
    machine::mouseInject(10, 10, 0);
    machine::mouseGetState(buttons, x, y);
    EXPECT_EQ(buttons, 1);
    machine::mouseGetState(buttons, x, y);
    EXPECT_EQ(buttons, 0);
    machine::mouseInject(10, 10, 2);
    machine::mouseGetState(buttons, x, y);
    machine::mouseGetState(buttons, x, y);
    EXPECT_EQ(buttons, 2) << "held buttons stay down";
}

TEST_F(Screen, MouseIsAbsentWithoutADisplay) {
    gfxClose();
    EXPECT_FALSE(machine::mouseVectorSet());
    // 0 stands for no driver, against the 0xFFFF that the other tests get while the display is
    // open.
    EXPECT_EQ(machine::mouseReset(), 0);
}

TEST_F(Screen, UnknownVideoKindFailsDetection) {
    gfxClose();
    setenv("KALVAR_VIDEO", "teletype", 1);
    int driver = 0, mode = 0;
    gfxDetect(driver, mode);
    // Put back before the checks, because the environment is shared by the whole process and later
    // tests open their display from it.
    setenv("KALVAR_VIDEO", "offscreen", 1);
    EXPECT_EQ(driver, kGfxNotDetected);
    EXPECT_EQ(gfxResult(), kGfxNotDetected);
    EXPECT_EQ(machine::displayBackend(), machine::DisplayBackend::None);
}

TEST_F(Screen, ScreenshotsAreNumberedPngsOfTheScanOut) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kalvar-shots-" + std::to_string(getpid()));
    // Clears what an earlier process with the same pid may have left, so that the numbering starts
    // at 000.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    setenv("KALVAR_SCREENSHOT_DIR", dir.c_str(), 1);
    paintBackdrop();
    const std::string first = machine::takeScreenshot();
    const std::string second = machine::takeScreenshot();
    unsetenv("KALVAR_SCREENSHOT_DIR");
    EXPECT_EQ(std::filesystem::path(first).filename(), "kalvar-000.png");
    EXPECT_EQ(std::filesystem::path(second).filename(), "kalvar-001.png");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, first.c_str())) << image.message;
    // Asking for RGB makes the decoded buffer 640 * 480 * 3 bytes. The row stride of 0 passed
    // below means rows without padding, so the pixels can be compared directly with scan(), cursor
    // setting included.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 480u);
    EXPECT_TRUE(pixels == scan());
    std::filesystem::remove_all(dir);
}

TEST(RomFont, HoldsTheFirst256GlyphsOfTheConsoleFont) {
    const char* path = "/usr/share/consolefonts/alt-8x8.psf.gz";
    gzFile in = gzopen(path, "rb");
    if (!in) GTEST_SKIP() << path << " not installed";
    // A 4-byte header, then 256 glyphs of 8 bytes each, one byte a row. gzread returns the
    // unpacked length, so a shorter font fails the size check before the glyphs are compared.
    std::array<std::uint8_t, 4 + 2048> file{};
    const int n = gzread(in, file.data(), static_cast<unsigned>(file.size()));
    gzclose(in);
    ASSERT_EQ(n, static_cast<int>(file.size()));
    EXPECT_EQ(0, std::memcmp(machine::romFont8x8(), file.data() + 4, 2048));
}

} // namespace
} // namespace kalvar::testing

namespace kalvar::testing {
namespace {

// The SDL window back-end, where a display is at hand (DISPLAY set): it opens, presents and
// closes twice over without leaving its thread behind.
TEST(WindowBackend, OpensPresentsAndClosesAgain) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no DISPLAY";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the X and GL libraries under SDL keep allocations the leak checker reports";
#endif
    std::string error;
    ASSERT_TRUE(machine::machineStart({machine::Role::Detached, ""}, &error)) << error;
    setenv("KALVAR_VIDEO", "window", 1);
    setenv("KALVAR_SCALE", "1", 1);
    // The second round shows that closing released enough for the window to open again in the same
    // process.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(machine::displayOpen(&error)) << error;
        EXPECT_EQ(machine::displayBackend(), machine::DisplayBackend::Window);
        machine::putPixel(round, 0, 15);
        // Leaves the window time to present the pixel before it is closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        machine::displayClose();
        EXPECT_EQ(machine::displayBackend(), machine::DisplayBackend::None);
    }
    unsetenv("KALVAR_SCALE");
    setenv("KALVAR_VIDEO", "offscreen", 1);
    machine::machineStop();
}

} // namespace
} // namespace kalvar::testing
