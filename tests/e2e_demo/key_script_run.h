// One run of kalvar driven by rovel: a key script is loaded on a machine of the test's own, then
// `kalvar d` runs on the offscreen display in a scratch folder with no standard input, and the
// test reads back the exit code, the screenshots (PNG pixels and the texts in them, glyph by
// glyph against the ROM font) and the signal files the run left there.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kalvar_process.h"
#include "machine/font.h"

namespace kalvar::e2e_demo {

namespace fs = std::filesystem;
using e2e::Image;
using e2e::Process;
using e2e::Stdin;
using Rgb = Image::Rgb;
using namespace std::chrono_literals;

// The standard 16-colour palette as the screenshots hold it.
inline constexpr Rgb kBlack{0, 0, 0}, kBlue{0, 0, 170}, kCyan{0, 170, 170}, kRed{170, 0, 0}, kLightGrey{170, 170, 170},
    kYellow{255, 255, 85};

// The pace the demonstration plays at (demo/play.sh).
inline const std::vector<std::string> kPace{"d=18", "p=4"};

// kalvar-000.png, kalvar-001.png, ...: the names F12 gives the screenshots, in order.
inline std::string shotName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "kalvar-%03d.png", n);
    return name;
}

// A scratch folder and a machine name of the test's own. The folder stays when the test has
// failed, so its screenshots can be looked at.
struct Scratch {
    fs::path dir;
    std::string machineName;

    Scratch() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string tag = std::string(info->name()) + "-" + std::to_string(::getpid());
        dir = fs::temp_directory_path() / ("kalvar-e2e-demo-" + tag);
        fs::remove_all(dir);
        fs::create_directories(dir);
        machineName = "/kalvar-e2e-demo-" + tag;
    }
    ~Scratch() {
        ::shm_unlink(machineName.c_str());
        if (::testing::Test::HasFailure()) {
            std::printf("the run's files are kept in %s\n", dir.c_str());
            return;
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::map<std::string, std::string> offscreen() const {
        return {{"KALVAR_VIDEO", "offscreen"},
                {"KALVAR_MACHINE", machineName},
                {"KALVAR_SCREENSHOT_DIR", dir.string()},
                {"SDL_AUDIODRIVER", "dummy"}};
    }
    fs::path shot(int n) const { return dir / shotName(n); }
    int shotCount() const {
        int n = 0;
        while (fs::exists(shot(n))) ++n;
        return n;
    }
};

// Ends every process that carries the machine's name in its environment: only what a test
// started there does. The last resort when a resident copy would not unload.
inline void endProcessesOn(const std::string& machineName) {
    const std::string entry = "KALVAR_MACHINE=" + machineName;
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
        const std::string name = p.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid == ::getpid()) continue;
        std::ifstream env(p.path() / "environ", std::ios::binary);
        std::string var;
        while (std::getline(env, var, '\0'))
            if (var == entry) {
                ::kill(pid, SIGKILL);
                break;
            }
    }
}

// rovel resident on the scratch machine with a key script, unloaded again when the test ends,
// whatever happened in it.
class Resident {
public:
    Resident(const Scratch& s, const fs::path& script, const std::vector<std::string>& options = kPace) : s_(s) {
        // rovel keeps 79 characters of a file name: the script is given by a short name in
        // the scratch folder, where rovel runs.
        std::error_code ec;
        fs::copy_file(script, s.dir / "script.key", fs::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << script << ": " << ec.message();
        std::vector<std::string> args{"l+", "script.key"};
        args.insert(args.end(), options.begin(), options.end());
        Process load(ROVEL_BINARY, args, s.dir, {{"KALVAR_MACHINE", s.machineName}}, Stdin::Closed, "rovel-load");
        loadCode_ = load.wait(20s);
        loadOut_ = load.out() + load.err();
    }
    ~Resident() {
        Process unload(ROVEL_BINARY, {"l-"}, s_.dir, {{"KALVAR_MACHINE", s_.machineName}}, Stdin::Closed,
                       "rovel-unload");
        const int code = unload.wait(20s);
        const std::string out = unload.out();
        if (code != 0 ||
            (out.find("unloaded") == std::string::npos && out.find("not been loading") == std::string::npos)) {
            ADD_FAILURE() << "rovel l- did not unload: " << out << unload.err();
            endProcessesOn(s_.machineName);
        }
    }
    bool loaded() const { return loadCode_ == 0 && loadOut_ == "Rovel loaded !\n"; }
    const std::string& loadOutput() const { return loadOut_; }

private:
    const Scratch& s_;
    int loadCode_ = -1;
    std::string loadOut_;
};

// rovel loaded with the script, then `kalvar d` on the scratch machine's offscreen display, in
// the scratch folder, with standard input closed as in a CI job. Whatever happens, kalvar is
// killed and rovel unloaded when the run goes out of scope.
class ScriptRun {
public:
    ScriptRun(const Scratch& s, const fs::path& script) : s_(s), rovel_(s, script) {
        EXPECT_TRUE(rovel_.loaded()) << rovel_.loadOutput();
        if (rovel_.loaded())
            kalvar_ = std::make_unique<Process>(KALVAR_BINARY, std::vector<std::string>{"d"}, s.dir, s.offscreen(),
                                                Stdin::Closed, "kalvar");
    }

    // True once screenshot n is there (screenshots appear complete); false when kalvar ended
    // or the time ran out first.
    bool waitForShot(int n, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!fs::exists(s_.shot(n))) {
            if (!kalvar_ || !kalvar_->running() || std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "no " << shotName(n) << (kalvar_ && !kalvar_->running() ? ": kalvar ended" : "");
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // kalvar's exit code; -1 when it did not end within the limit (it is killed then).
    int exitCode(std::chrono::milliseconds limit = 30s) {
        if (!kalvar_) return -1;
        const int code = kalvar_->wait(limit);
        EXPECT_NE(code, -1) << "kalvar did not end within the time; its error output: " << kalvar_->err();
        return code;
    }

private:
    const Scratch& s_;
    Resident rovel_; // unloaded after kalvar has gone
    std::unique_ptr<Process> kalvar_;
};

inline std::optional<Image> loadShot(const fs::path& path) {
    Image image;
    std::string why;
    if (!e2e::readPng(path, image, why)) {
        ADD_FAILURE() << path << ": " << why;
        return std::nullopt;
    }
    if (image.width != 640 || image.height != 480) {
        ADD_FAILURE() << path << ": " << image.width << "x" << image.height;
        return std::nullopt;
    }
    return image;
}

inline std::vector<std::uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- texts in a screenshot ------------------------------------------------------------------

// The character whose ROM-font glyph has exactly the set pixels of the 8x8 cell at (x, y), a
// pixel counting as set when `set` says so; printable glyphs first; '\x7f' when none matches.
template <class Set>
char readCell(const Image& image, int x, int y, Set set) {
    if (x < 0 || y < 0 || x + 8 > static_cast<int>(image.width) || y + 8 > static_cast<int>(image.height))
        return '\x7f';
    std::uint8_t rows[8];
    for (int r = 0; r < 8; ++r) {
        rows[r] = 0;
        for (int c = 0; c < 8; ++c)
            if (set(image.at(x + c, y + r))) rows[r] |= static_cast<std::uint8_t>(0x80 >> c);
    }
    const std::uint8_t* font = machine::romFont8x8();
    auto matches = [&](int ch) {
        for (int r = 0; r < 8; ++r)
            if (font[ch * 8 + r] != rows[r]) return false;
        return true;
    };
    for (int ch = 32; ch < 127; ++ch)
        if (matches(ch)) return static_cast<char>(ch);
    for (int ch = 0; ch < 256; ++ch)
        if ((ch < 32 || ch >= 127) && matches(ch)) return static_cast<char>(ch);
    return '\x7f';
}

// The text of `length` cells from (x, y) in `colour`.
inline std::string readText(const Image& image, int x, int y, std::size_t length, Rgb colour) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += readCell(image, x + 8 * static_cast<int>(i), y, [colour](Rgb p) { return p == colour; });
    return text;
}

// One cell read as whatever is not the background.
inline char readCellOver(const Image& image, int x, int y, Rgb background) {
    return readCell(image, x, y, [background](Rgb p) { return p != background; });
}

struct Point {
    int x, y;
};

// True when the cell at (x, y) shows exactly the glyph of `ch` in `colour`.
inline bool cellIs(const Image& image, int x, int y, char ch, Rgb colour) {
    if (x < 0 || y < 0 || x + 8 > static_cast<int>(image.width) || y + 8 > static_cast<int>(image.height)) return false;
    const std::uint8_t* glyph = machine::romFont8x8() + static_cast<unsigned char>(ch) * 8;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (((glyph[r] & (0x80 >> c)) != 0) != (image.at(x + c, y + r) == colour)) return false;
    return true;
}

// Where `text` stands in `colour` with its first cell's corner inside the rectangle.
inline std::optional<Point> findText(const Image& image, int x1, int y1, int x2, int y2, const std::string& text,
                                     Rgb colour) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            bool all = true;
            for (std::size_t i = 0; i < text.size() && all; ++i)
                all = cellIs(image, x + 8 * static_cast<int>(i), y, text[i], colour);
            if (all) return Point{x, y};
        }
    return std::nullopt;
}

// The number panel of a decoded answer: "Number  : " and "Kategory: " in blue, the seven
// digits 20 pixels apart after the label and the category under them, each in the colour its
// combination is drawn in (so read as whatever is not the panel's grey).
struct NumberPanel {
    std::string number;   // "2369168"
    std::string category; // "3"
};

inline std::optional<NumberPanel> readNumberPanel(const Image& image) {
    const auto label = findText(image, 0, 17, 560, 440, "Number  : ", kBlue);
    if (!label) return std::nullopt;
    if (readText(image, label->x, label->y + 12, 10, kBlue) != "Kategory: ") return std::nullopt;
    NumberPanel panel;
    for (int i = 0; i < 7; ++i) panel.number += readCellOver(image, label->x + 80 + 20 * i, label->y, kLightGrey);
    panel.category = readCellOver(image, label->x + 80, label->y + 12, kLightGrey);
    return panel;
}

inline int countColour(const Image& image, int x1, int y1, int x2, int y2, Rgb colour) {
    int n = 0;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) n += image.at(x, y) == colour;
    return n;
}

} // namespace kalvar::e2e_demo
