// The demonstration as scripts/run.sh plays it without a display: demo/play.sh with no standard
// input and no display runs to its end, kalvar quits with exit code 1, and the screenshots show
// the decoded answer. And when kalvar never quits, the watchdog ends it and nothing is left on
// the machine.
#include <fstream>
#include <sstream>

#include "key_script_run.h"

namespace kalvar::e2e_demo {
namespace {

// The screenshot keys of a readable key list: every word F12 outside the comments.
int screenshotKeys(const fs::path& list) {
    std::ifstream in(list);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            if (w[0] == '#') break;
            n += w == "F12";
        }
    }
    return n;
}

// The processes whose environment holds the entry.
int processesWith(const std::string& entry) {
    int n = 0;
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
        std::ifstream env(p.path() / "environ", std::ios::binary);
        for (std::string var; std::getline(env, var, '\0');)
            if (var == entry) {
                ++n;
                break;
            }
    }
    return n;
}

TEST(Demo, PlaysToItsEndWithoutDisplayOrInputAndShowsTheDecodedNumber) {
    Scratch s;
    const fs::path out = s.dir / "out";
    Process play(PLAY_SCRIPT, {BUILD_DIR, out.string()}, s.dir, {{"KALVAR_DEMO_TIMEOUT", "60"}}, Stdin::Closed, "play");
    ASSERT_EQ(play.wait(90s), 0) << play.out() << play.err();
    EXPECT_NE(play.out().find("kalvar ended with exit code 1 through Quit"), std::string::npos) << play.out();

    // One screenshot for every F12 of the script, each listed with what it shows.
    const int expected = screenshotKeys(DEMO_KEY_LIST);
    ASSERT_GE(expected, 8);
    int shots = 0;
    while (fs::exists(out / shotName(shots))) ++shots;
    EXPECT_EQ(shots, expected);
    EXPECT_EQ(play.out().find("MISSING"), std::string::npos) << play.out();

    // The answer is decoded twice: once simulated, once loaded back from its renamed file.
    int decoded = 0;
    for (int i = 0; i < shots; ++i) {
        const std::string name = shotName(i);
        const auto image = loadShot(out / name);
        ASSERT_TRUE(image);
        // A panel that a dialog covers in part does not count.
        const auto panel = readNumberPanel(*image);
        if (!panel || (panel->number + panel->category).find('\x7f') != std::string::npos) continue;
        ++decoded;
        EXPECT_EQ(panel->number, "2369168") << name;
        EXPECT_EQ(panel->category, "3") << name;
    }
    EXPECT_GE(decoded, 2);

    // The saved answer, renamed after its number: 13800 samples at 15000 Hz.
    const auto bytes = fileBytes(out / "c2369168.___");
    ASSERT_EQ(bytes.size(), 13804u);
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4)),
              (std::vector<std::uint8_t>{0xE8, 0x35, 0x98, 0x3A}));
    EXPECT_FALSE(fs::exists(out / "c.___"));
}

TEST(Demo, AScriptThatNeverQuitsIsEndedByTheWatchdog) {
    Scratch s;
    // A build folder whose demo never quits.
    const fs::path build = s.dir / "build";
    fs::create_directories(build / "bin");
    fs::create_directories(build / "demo");
    fs::create_symlink(KALVAR_BINARY, build / "bin" / "kalvar");
    fs::create_symlink(ROVEL_BINARY, build / "bin" / "rovel");
    fs::copy_file(fs::path(KEY_SCRIPTS_DIR) / "endless.key", build / "demo" / "demo.key");
    const fs::path out = s.dir / "out";

    const auto start = std::chrono::steady_clock::now();
    Process play(PLAY_SCRIPT, {build.string(), out.string()}, s.dir, {{"KALVAR_DEMO_TIMEOUT", "3"}}, Stdin::Closed,
                 "play");
    EXPECT_EQ(play.wait(30s), 1) << play.out() << play.err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_NE(play.err().find("did not end within 3 s"), std::string::npos) << play.err();

    // Neither kalvar nor the resident rovel is left running on the demo's machine.
    EXPECT_EQ(processesWith("KALVAR_SCREENSHOT_DIR=" + out.string()), 0);
}

} // namespace
} // namespace kalvar::e2e_demo
