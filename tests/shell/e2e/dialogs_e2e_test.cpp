// The real kalvar on the offscreen display of a private machine, driven by key words typed into
// that machine's BIOS keyboard buffer: every dialog is opened from the menu and accepted, and
// the F12 screenshots before and after show the screen under it back exactly. Then Alt+X and
// Enter end the program with exit code 1.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// BIOS key words: scan code high, character low.
constexpr std::uint16_t kF2 = 0x3C00, kF12 = 0x5800, kAltX = 0x2D00;
constexpr std::uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kRight = 0x4D00, kDown = 0x5000, kTab = 0x0F09;

std::uint16_t letter(char c) {
    static const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const std::uint8_t firstScan[] = {0x10, 0x1E, 0x2C};
    for (int r = 0; r < 3; ++r)
        for (int i = 0; rows[r][i]; ++i)
            if (rows[r][i] == c) return static_cast<std::uint16_t>((firstScan[r] + i) << 8 | c);
    return static_cast<std::uint16_t>(c);
}

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    bool operator==(const Image&) const = default;
};

bool readPng(const fs::path& path, Image& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out.width = image.width;
    out.height = image.height;
    out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

std::size_t differingPixels(const Image& a, const Image& b) {
    if (a.rgb.size() != b.rgb.size()) return static_cast<std::size_t>(-1);
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3)
        if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) ++n;
    return n;
}

class KalvarSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kalvar-shell-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        machineName_ = "/kalvar-shell-e2e-" + std::to_string(::getpid());
        std::string error;
        ASSERT_TRUE(machine::machineStart({machine::Role::Resident, machineName_}, &error)) << error;
        joined_ = true;

        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setenv("KALVAR_MACHINE", machineName_.c_str(), 1);
            ::setenv("KALVAR_VIDEO", "offscreen", 1);
            ::setenv("KALVAR_SCREENSHOT_DIR", folder_.c_str(), 1);
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            if (::chdir(folder_.c_str()) != 0) ::_exit(127);
            ::execl(KALVAR_BINARY, KALVAR_BINARY, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    void TearDown() override {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (joined_) machine::machineStop();
        // KALVAR_E2E_KEEP=1 keeps the screenshots for a look.
        if (std::getenv("KALVAR_E2E_KEEP")) {
            std::printf("screenshots kept in %s\n", folder_.c_str());
            return;
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Types one key and waits until the program has read it and had time for the passes that
    // follow (a pending command is acted on one pass later).
    void type(std::uint16_t word) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!machine::biosStoreKey(word)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "keyboard buffer stayed full";
            std::this_thread::sleep_for(5ms);
        }
        machine::signalInput();
        waitForEmptyBuffer();
        std::this_thread::sleep_for(60ms);
    }

    void typeAll(std::initializer_list<std::uint16_t> words) {
        for (std::uint16_t w : words) type(w);
    }

    void waitForEmptyBuffer() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            {
                machine::InterruptGuard guard;
                if (machine::bdaRead16(machine::bda::kKbdHead) == machine::bdaRead16(machine::bda::kKbdTail)) return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program does not read its keys";
            std::this_thread::sleep_for(2ms);
        }
    }

    // The start-up empties the keyboard buffer, so a key typed before the main loop runs is
    // lost: F12 is typed until a screenshot shows that the program reads its keys.
    Image firstScreenshot() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        const fs::path first = folder_ / "kalvar-000.png";
        Image image;
        while (!(fs::exists(first) && readPng(first, image))) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the program never took a screenshot";
                return {};
            }
            {
                machine::InterruptGuard guard;
                if (machine::bdaRead16(machine::bda::kKbdHead) == machine::bdaRead16(machine::bda::kKbdTail))
                    machine::biosStoreKey(kF12);
            }
            machine::signalInput();
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(200ms);
        shots_ = 0;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().extension() == ".png") ++shots_;
        return image;
    }

    // F12, then the screenshot it made.
    Image screenshot() {
        char name[32];
        std::snprintf(name, sizeof name, "kalvar-%03d.png", shots_++);
        const fs::path path = folder_ / name;
        type(kF12);
        Image image;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!(fs::exists(path) && readPng(path, image))) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no screenshot " << name;
                return {};
            }
            std::this_thread::sleep_for(10ms);
        }
        return image;
    }

    // The program's exit code once it has ended (-1 if it did not end within the time).
    int exitCode(std::chrono::seconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path folder_;
    std::string machineName_;
    pid_t pid_ = -1;
    bool joined_ = false, exited_ = false;
    int shots_ = 0;
};

struct DialogRoad {
    const char* title;
    std::vector<std::uint16_t> position; // puts the bar highlight where the road leaves it
    std::vector<std::uint16_t> open;     // from the active bar to the open dialog
    std::uint16_t close;                 // accepts (Enter), or Esc for the confirmation
};

TEST_F(KalvarSession, EveryDialogFromTheMenuLeavesTheScreenAsItWas) {
    const Image desktop = firstScreenshot();
    ASSERT_EQ(desktop.width, 640u);
    ASSERT_EQ(desktop.height, 480u);
    type(kF2);

    const DialogRoad roads[] = {
        {" Answer simulation ", {letter('s'), kEsc}, {letter('s'), letter('s'), letter('a')}, kEnter},
        {" Single simulation ", {letter('s'), kEsc}, {letter('s'), letter('s'), letter('s')}, kEnter},
        {" Simulation deviations ", {letter('s'), kEsc}, {letter('s'), letter('s'), letter('d')}, kEnter},
        {" Parameters ", {letter('s'), kEsc}, {letter('s'), letter('p')}, kEnter},
        {" Record ", {letter('s'), kEsc}, {letter('s'), letter('r')}, kEnter},
        {" Load ", {letter('s'), kEsc}, {letter('s'), letter('f'), letter('l')}, kEnter},
        {" Save ", {letter('s'), kEsc}, {letter('s'), letter('f'), letter('s')}, kEnter},
        {" Rename ", {letter('s'), kEsc}, {letter('s'), letter('f'), letter('r')}, kEnter},
        {" Estimate parameters ", {letter('p'), kEsc}, {letter('p'), letter('e')}, kEnter},
        {" Construct parameters ", {letter('p'), kEsc}, {letter('p'), letter('c')}, kEnter},
        {" Options (processing)", {letter('p'), kEsc}, {letter('p'), letter('o')}, kEnter},
        {" Options (sound)", {letter('p'), kEsc, kRight}, {letter('o')}, kEnter},
        {" Quit ", {letter('p'), kEsc, kRight, kRight}, {letter('q')}, kEsc},
    };
    for (const DialogRoad& road : roads) {
        SCOPED_TRACE(road.title);
        for (std::uint16_t w : road.position) type(w);
        const Image before = screenshot();
        for (std::uint16_t w : road.open) type(w);
        const Image open = screenshot();
        EXPECT_GT(differingPixels(before, open), 1000u) << "the dialog is on the screen";
        type(road.close);
        const Image after = screenshot();
        EXPECT_EQ(differingPixels(before, after), 0u);
    }

    // Esc in the bar closes the menu: the desktop is back as it started.
    type(kEsc);
    EXPECT_EQ(differingPixels(desktop, screenshot()), 0u);

    type(kAltX);
    const Image quit = screenshot();
    EXPECT_GT(differingPixels(desktop, quit), 1000u);
    type(kEnter);
    EXPECT_EQ(exitCode(), 1);
}

TEST_F(KalvarSession, TheUsersRoadFromTheMenuToARenamedSignalFile) {
    firstScreenshot();
    // " Save " with the mode "Auto": every simulated answer is written to c.___.
    typeAll({kF2, letter('s'), letter('f'), letter('s'), kTab, kDown, kEnter});
    // Signal, Simulation, "full Answer", Start: simulated, saved, shown, processed, renamed
    // after the decoded number.
    typeAll({letter('s'), letter('s'), letter('a'), letter('s')});
    const fs::path renamed = folder_ / "c2369168.___";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(renamed) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(renamed));
    EXPECT_EQ(fs::file_size(renamed), 13804u);
    EXPECT_FALSE(fs::exists(folder_ / "c.___"));

    // Esc closes the menu bar; Alt+X and Enter ("Yes" is the default) end the program.
    typeAll({kEsc, kAltX, kEnter});
    EXPECT_EQ(exitCode(), 1);
}

} // namespace
