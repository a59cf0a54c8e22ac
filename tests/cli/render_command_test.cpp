#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/display.h"
#include "cli/commands/render_command.h"

namespace kalvar {
namespace {

// An RGB picture read back with libpng.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    bool is(int x, int y, std::uint8_t colour) const {
        std::uint8_t r, g, b;
        machine::getDacEntry(machine::paletteRegister(colour), r, g, b);
        // Widens a 6-bit level to 8 bits by repeating its top bits: 0 stays 0 and 63 becomes 252 +
        // 3 = 255, where a plain shift would stop at 252.
        auto eight = [](std::uint8_t c) { return static_cast<std::uint8_t>((c << 2) | (c >> 4)); };
        // There is no bounds check, so x and y must lie inside the picture: (630, 20) at width 640
        // gives (12800 + 630) * 3 = 40290.
        const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return p[0] == eight(r) && p[1] == eight(g) && p[2] == eight(b);
    }
};

bool readPicture(const std::string& path, Picture& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Set between the two libpng calls, so that the buffer size and the pixels read both follow
    // three bytes a pixel.
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

class RenderCommandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void SetUp() override {
        // The same folder in the death test's child, which runs this set-up again.
        dir = ::testing::TempDir() + "kalvar-render-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string command = "mkdir -p '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        signal = dir + "/signal.d_1";
        picture = dir + "/screen.png";
        std::remove(picture.c_str());
        // 1200 samples at 15000 Hz: pulses of five samples every ten.
        std::ofstream f(signal, std::ios::binary);
        const std::uint16_t count = 1200, rate = 15000;
        f.put(char(count & 0xFF)).put(char(count >> 8)).put(char(rate & 0xFF)).put(char(rate >> 8));
        for (int k = 0; k < count; ++k) f.put(k % 10 < 5 ? char(0xFF) : char(0));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir, signal, picture;
};

using Sets = std::vector<std::pair<std::string, std::string>>;

TEST_F(RenderCommandTest, DrawsTheSignalViewIntoAPicture) {
    EXPECT_EXIT(_exit(renderCommand(signal, picture, {}, false)), ::testing::ExitedWithCode(0), "");
    Picture p;
    ASSERT_TRUE(readPicture(picture, p));
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 480);
    EXPECT_TRUE(p.is(630, 20, 7));  // header line
    EXPECT_TRUE(p.is(300, 300, 3)); // work area
    EXPECT_TRUE(p.is(20, 34, 5));   // the first sample's pulse
    EXPECT_TRUE(p.is(25, 34, 3));   // the first gap
    EXPECT_TRUE(p.is(619, 53, 0));  // the second row's base line
    EXPECT_TRUE(p.is(3, 47, 3));    // no panels
}

TEST_F(RenderCommandTest, WithProcessTheRunLeavesItsPanels) {
    EXPECT_EXIT(_exit(renderCommand(signal, picture, {{"performMode", "2"}}, true)), ::testing::ExitedWithCode(0), "");
    Picture p;
    ASSERT_TRUE(readPicture(picture, p));
    EXPECT_TRUE(p.is(3, 47, 7)); // the number panel of algorithm 1 over the view
    EXPECT_TRUE(p.is(2, 46, 0));
    EXPECT_TRUE(p.is(300, 300, 3));
}

TEST_F(RenderCommandTest, RefusalsEndWithTheirExitCodes) {
    EXPECT_EXIT(_exit(renderCommand(dir + "/missing.d_1", picture, {}, false)), ::testing::ExitedWithCode(3),
                "missing");
    EXPECT_EXIT(_exit(renderCommand(signal, picture, {{"noSuchField", "1"}}, false)), ::testing::ExitedWithCode(2),
                "noSuchField");
    EXPECT_EXIT(_exit(renderCommand(signal, picture, {{"sampleRate", "x"}}, false)), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(_exit(renderCommand(signal, dir + "/no/such/folder/screen.png", {}, false)),
                ::testing::ExitedWithCode(3), "screen.png");
    // A file size limit below the machine's memory: a failed write, not a missing screen.
    const auto limited = [this] {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { 1024, 1024 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        _exit(renderCommand(signal, picture, {}, false));
    };
    EXPECT_EXIT(limited(), ::testing::ExitedWithCode(3), "cannot write the machine segment .*File too large");
    Picture p;
    EXPECT_FALSE(readPicture(picture, p));
}

} // namespace
} // namespace kalvar
