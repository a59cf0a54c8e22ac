// Roads through the workbench on short key scripts: a simulated answer to its renamed signal
// file, F1 among other keys, and the single simulation with its plots and analysis.
#include <sstream>

#include "key_script_run.h"

namespace kalvar::e2e_demo {
namespace {

fs::path keyScript(const char* name) { return fs::path(KEY_SCRIPTS_DIR) / name; }

TEST(Road, ASimulatedAnswerIsSavedAndRenamedAfterItsNumberOnlyInAutoMode) {
    Scratch s;
    ScriptRun run(s, keyScript("answer_rename.key"));

    // With the default mode "Manual" the decoded answer is written nowhere.
    ASSERT_TRUE(run.waitForShot(0));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(s.dir))
        if (e.path().extension() == ".___") files.push_back(e.path().filename());
    EXPECT_TRUE(files.empty()) << files.front();

    // With "Auto" it is saved to c.___ and renamed to the name made of "c" and the number.
    EXPECT_EQ(run.exitCode(), 1);
    const auto bytes = fileBytes(s.dir / "c2369168.___");
    ASSERT_EQ(bytes.size(), 13804u);
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4)),
              (std::vector<std::uint8_t>{0xE8, 0x35, 0x98, 0x3A}));
    EXPECT_FALSE(fs::exists(s.dir / "c.___"));
    EXPECT_EQ(s.shotCount(), 2);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(shotName(i));
        const auto image = loadShot(s.shot(i));
        ASSERT_TRUE(image);
        const auto panel = readNumberPanel(*image);
        ASSERT_TRUE(panel) << "no number panel";
        EXPECT_EQ(panel->number, "2369168");
        EXPECT_EQ(panel->category, "3");
    }
    // The signal view's header names the saved file only once one was saved.
    const auto manual = loadShot(s.shot(0));
    const auto automatic = loadShot(s.shot(1));
    ASSERT_TRUE(manual && automatic);
    EXPECT_EQ(readText(*manual, 20, 20, 2, kBlue), "F=");
    EXPECT_EQ(readText(*automatic, 20, 20, 11, kBlue), "Saved file ");
    EXPECT_EQ(readText(*automatic, 20 + 88, 20, 5, kBlack), "c.___");
}

TEST(Road, KeysStillWorkAfterF1OnTheDesktopInTheMenuAndInDialogs) {
    Scratch s;
    ScriptRun run(s, keyScript("help_pending.key"));
    EXPECT_EQ(run.exitCode(), 1);
    ASSERT_EQ(s.shotCount(), 3);

    const auto desktop = loadShot(s.shot(0));
    ASSERT_TRUE(desktop);
    EXPECT_EQ(readText(*desktop, 8, 4, 14, kBlue), "Program Kalvar");
    EXPECT_GT(countColour(*desktop, 0, 17, 639, 463, kCyan), 640 * 447 - 300) << "an empty work area";

    const auto decoded = loadShot(s.shot(1));
    ASSERT_TRUE(decoded);
    const auto panel = readNumberPanel(*decoded);
    ASSERT_TRUE(panel) << "no number panel";
    EXPECT_EQ(panel->number, "2369168");
    EXPECT_EQ(panel->category, "3");

    const auto quit = loadShot(s.shot(2));
    ASSERT_TRUE(quit);
    EXPECT_TRUE(findText(*quit, 100, 100, 500, 400, "Do you wish to QUIT ?", kBlack));
}

TEST(Road, TheSingleSimulationDrawsItsTracesAndAnalysesTheCombination) {
    Scratch s;
    ScriptRun run(s, keyScript("single_plots.key"));
    EXPECT_EQ(run.exitCode(), 1);
    ASSERT_EQ(s.shotCount(), 1);
    const auto image = loadShot(s.shot(0));
    ASSERT_TRUE(image);

    // The header of combination 1 with the default deviations (phase only).
    EXPECT_EQ(readText(*image, 10, 25, 24, kBlack), "N1 700+0,900+0; T=0.0400");

    // The strips: the two tones about their axes at y 90 and 160, their sum about y 248, the
    // pulses above y 328 and the run lengths about y 368, in red bars.
    struct Strip {
        const char* what;
        int y1, y2, axis;
    };
    for (const Strip& strip : {Strip{"tone 1", 70, 110, 90}, Strip{"tone 2", 140, 180, 160},
                               Strip{"sum", 208, 288, 248}, Strip{"pulses", 308, 327, -1}}) {
        SCOPED_TRACE(strip.what);
        EXPECT_GT(countColour(*image, 10, strip.y1, 630, strip.y2, kBlue), 600) << "the trace";
        if (strip.axis > 0) {
            const int axis = countColour(*image, 10, strip.axis, 630, strip.axis, kBlack) +
                             countColour(*image, 10, strip.axis, 630, strip.axis, kRed);
            EXPECT_GT(axis, 300) << "the axis";
        }
    }
    EXPECT_GT(countColour(*image, 170, 340, 630, 400, kRed), 200) << "the run-length bars";

    // The analysis: the processing panel's result 1 in yellow, the two tones' bars of the
    // frequency diagram in red.
    const auto result = findText(*image, 400, 17, 620, 80, "Result ", kBlack);
    ASSERT_TRUE(result) << "no processing panel";
    EXPECT_EQ(readText(*image, result->x + 56, result->y, 1, kYellow), "1");
    EXPECT_GT(countColour(*image, 0, 330, 165, 460, kRed), 500) << "the frequency diagram";
}

// The first executable `name` on PATH, or nothing.
std::optional<fs::path> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
    return std::nullopt;
}

TEST(Road, ARecordingKeptAsAudioIsLoadedShownAndDecoded) {
    const auto sox = onPath("sox");
    if (!sox) GTEST_SKIP() << "sox is not on PATH";
    // A WAV file, and a FLAC file under a name that says nothing of its format.
    struct Recording {
        const char* name;
        const char* type; // sox's name of the format
        const char* keys;
    };
    for (const Recording& r :
         {Recording{"tone.wav", "wav", "wav_load.key"}, Recording{"tone.rec", "flac", "flac_load.key"}}) {
        SCOPED_TRACE(r.name);
        Scratch s;
        // A clean answer as a 44100 Hz recording, so the load converts it to the 15000 Hz it works at.
        auto make = [&](const std::string& binary, const std::vector<std::string>& args) {
            Process p(binary, args, s.dir, {}, Stdin::Closed, "make");
            const int code = p.wait(20s);
            EXPECT_EQ(code, 0) << binary << ": " << p.err();
            return code == 0;
        };
        ASSERT_TRUE(
            make(KALVAR_CLI_BINARY, {"simulate", "--seed", "5", "--set", "deviationMask=0", "-o", "answer.sig"}));
        ASSERT_TRUE(make(KALVAR_CLI_BINARY, {"export-wav", "answer.sig", "-o", "answer.wav"}));
        ASSERT_TRUE(make(sox->string(), {"-D", "answer.wav", "-r", "44100", "-t", r.type, r.name}));
        fs::remove(s.dir / "answer.sig");

        ScriptRun run(s, keyScript(r.keys));
        ASSERT_TRUE(run.waitForShot(0));
        EXPECT_EQ(run.exitCode(), 1);
        const auto image = loadShot(s.shot(0));
        ASSERT_TRUE(image);
        EXPECT_EQ(readText(*image, 20, 20, 12, kBlue), "Loaded file ");
        EXPECT_EQ(readText(*image, 20 + 96, 20, 8, kBlack), r.name);
        const auto panel = readNumberPanel(*image);
        ASSERT_TRUE(panel) << "no number panel";
        EXPECT_EQ(panel->number, "2369168");
        EXPECT_EQ(panel->category, "3");
    }
}

} // namespace
} // namespace kalvar::e2e_demo
