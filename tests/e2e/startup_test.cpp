// The program's start: the desktop on the offscreen display as its screenshot shows it, the
// refusal of a second copy on one machine, the way out through " Quit ", and the abort when
// there is no display at all.
#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include "kalvar_process.h"
#include "machine/font.h"
#include "machine/machine.h"
#include "machine/segment.h"

namespace kalvar::e2e {
namespace {

using namespace std::chrono_literals;
using Rgb = Image::Rgb;

const Rgb kBlack{0, 0, 0}, kBlue{0, 0, 170}, kCyan{0, 170, 170}, kLightGrey{170, 170, 170};

std::map<std::string, std::string> offscreen(const Scratch& s) {
    return {{"KALVAR_VIDEO", "offscreen"},
            {"KALVAR_MACHINE", s.machineName},
            {"KALVAR_SCREENSHOT_DIR", s.dir.string()},
            {"SDL_AUDIODRIVER", "dummy"}};
}

// Types F12 into the machine until the screenshot appears: a key typed before the program
// has emptied its keyboard buffer at start-up is lost, so it is sent again.
bool screenshotOf(Process& kalvar, const Scratch& s, Image& image, std::string& why) {
    const fs::path shot = s.dir / "kalvar-000.png";
    for (int attempt = 0; attempt < 50 && !fs::exists(shot); ++attempt) {
        if (!kalvar.running()) {
            why = "kalvar ended early: " + kalvar.out() + kalvar.err();
            return false;
        }
        Process key(MACHINE_KEY_BINARY, {"5800"}, s.dir, {{"KALVAR_MACHINE", s.machineName}}, Stdin::Empty, "key");
        key.wait(5s);
        std::this_thread::sleep_for(200ms);
    }
    if (!fs::exists(shot)) {
        why = "no screenshot after 50 F12 keys";
        return false;
    }
    return readPng(shot, image, why);
}

TEST(Startup, DesktopShowsTitleBarAndEmptyWorkAreaUntilQuit) {
    Scratch s("desktop");
    Process kalvar(KALVAR_BINARY, {}, s.dir, offscreen(s), Stdin::Empty);
    Image image;
    std::string why;
    ASSERT_TRUE(screenshotOf(kalvar, s, image, why)) << why;
    ASSERT_EQ(image.width, 640u);
    ASSERT_EQ(image.height, 480u);

    // Title bar (0,0)-(639,15) in colour 7 with "Program Kalvar" in colour 1 at (8, 4).
    const std::string title = "Program Kalvar";
    const std::uint8_t* font = machine::romFont8x8();
    int wrong = 0;
    for (int y = 0; y <= 15; ++y)
        for (int x = 0; x < 640; ++x) {
            Rgb want = kLightGrey;
            const int cx = x - 8, cy = y - 4;
            if (cx >= 0 && cy >= 0 && cy < 8 && cx < static_cast<int>(title.size()) * 8) {
                const std::uint8_t row = font[static_cast<unsigned char>(title[cx / 8]) * 8 + cy];
                if (row & (0x80 >> (cx % 8))) want = kBlue;
            }
            wrong += image.at(x, y) != want;
        }
    EXPECT_EQ(wrong, 0) << "title bar pixels";
    EXPECT_EQ(image.at(0, 16), kBlack);

    // Work area (0,17)-(639,463) in colour 3, apart from the mouse cursor at (319, 440).
    wrong = 0;
    for (int y = 17; y <= 463; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool cursor = x >= 319 && x < 335 && y >= 440 && y < 455;
            if (!cursor) wrong += image.at(x, y) != kCyan;
        }
    EXPECT_EQ(wrong, 0) << "work area pixels";
    EXPECT_EQ(image.at(319, 440), kBlack) << "the cursor's hot spot";

    // A second copy on the same machine refuses to start.
    Process second(KALVAR_BINARY, {}, s.dir, offscreen(s), Stdin::Empty, "second");
    EXPECT_EQ(second.wait(10s), 1);
    EXPECT_EQ(second.err().rfind("kalvar: Kalvar is already running", 0), 0u) << second.err();
    EXPECT_NE(second.err().find("KALVAR_MACHINE"), std::string::npos) << "it says how to run another";
    EXPECT_TRUE(kalvar.running());
    EXPECT_EQ(second.err().find('\n'), second.err().size() - 1) << "one line";

    // Alt+X and Enter on " Quit " end the program with exit code 1.
    Process quit(MACHINE_KEY_BINARY, {"2D00"}, s.dir, {{"KALVAR_MACHINE", s.machineName}}, Stdin::Empty, "quit");
    EXPECT_EQ(quit.wait(5s), 0);
    // Keys typed ahead of the one read are dropped, so Enter goes in on its own, again until
    // the dialog has taken it.
    for (int attempt = 0; attempt < 30 && kalvar.running(); ++attempt) {
        std::this_thread::sleep_for(300ms);
        Process enter(MACHINE_KEY_BINARY, {"1C0D"}, s.dir, {{"KALVAR_MACHINE", s.machineName}}, Stdin::Empty, "enter");
        enter.wait(5s);
    }
    EXPECT_EQ(kalvar.wait(10s), 1);
}

// SIGINT, SIGTERM and SIGHUP end the program as Quit does, from the desktop: the machine's
// segment is released (it was the only program on it), and the signal shows in the status.
TEST(Startup, StopSignalsEndTheProgramAndReleaseTheMachine) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Scratch s("signal-" + std::to_string(sig));
        Process kalvar(KALVAR_BINARY, {}, s.dir, offscreen(s), Stdin::Empty);
        Image image;
        std::string why;
        ASSERT_TRUE(screenshotOf(kalvar, s, image, why)) << why; // up and on its desktop
        kalvar.send(sig);
        EXPECT_EQ(kalvar.wait(10s), -1) << "ended by the signal, not an exit code";
        EXPECT_EQ(kalvar.endingSignal(), sig);
        EXPECT_FALSE(fs::exists(fs::path("/dev/shm") / s.machineName.substr(1))) << "the segment is released";
    }
}

TEST(Startup, WithoutADisplayTheProgramAborts) {
    Scratch s("nodisplay");
    Process kalvar(KALVAR_BINARY, {}, s.dir, {{"KALVAR_MACHINE", s.machineName}, {"SDL_AUDIODRIVER", "dummy"}},
                   Stdin::Closed);
    EXPECT_EQ(kalvar.wait(20s), 1);
    EXPECT_EQ(kalvar.out(), "Graphics error! graphics hardware not detected.\n"
                            "Press any key...\n"
                            "Program aborted.\n");
    EXPECT_FALSE(fs::exists(fs::path("/dev/shm") / s.machineName.substr(1))) << "the machine was left behind";
}

// Each line of standard error starts with the program's name.
void expectEveryLineNamesTheProgram(const std::string& err) {
    std::size_t from = 0;
    while (from < err.size()) {
        const std::size_t end = err.find('\n', from);
        const std::string line = err.substr(from, end == std::string::npos ? std::string::npos : end - from);
        EXPECT_EQ(line.rfind("kalvar: ", 0), 0u) << line;
        if (end == std::string::npos) break;
        from = end + 1;
    }
}

// What the program itself says on the terminal goes to standard error, each line with its name:
// no display, a corrupted machine, a machine mended at start-up, a screenshot.
TEST(Startup, EveryMessageGoesToStandardErrorWithTheProgramsName) {
    {
        SCOPED_TRACE("no display");
        Scratch s("msg-nodisplay");
        Process kalvar(KALVAR_BINARY, {}, s.dir, {{"KALVAR_MACHINE", s.machineName}, {"SDL_AUDIODRIVER", "dummy"}},
                       Stdin::Closed);
        EXPECT_EQ(kalvar.wait(20s), 1);
        EXPECT_NE(kalvar.err().find("kalvar: display: "), std::string::npos) << kalvar.err();
        expectEveryLineNamesTheProgram(kalvar.err());
    }
    {
        SCOPED_TRACE("corrupted machine");
        Scratch s("msg-corrupt");
        const int fd = shm_open(s.machineName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, sizeof(machine::detail::Segment)), 0);
        close(fd);
        Process kalvar(KALVAR_BINARY, {}, s.dir, offscreen(s), Stdin::Empty);
        EXPECT_EQ(kalvar.wait(20s), 1);
        EXPECT_EQ(kalvar.out(), "");
        EXPECT_EQ(kalvar.err().rfind("kalvar: the machine segment " + s.machineName + " is corrupted", 0), 0u)
            << kalvar.err();
        expectEveryLineNamesTheProgram(kalvar.err());
    }
    {
        SCOPED_TRACE("a machine mended at start-up, then a screenshot");
        Scratch s("msg-mended");
        const pid_t gone = fork();
        if (gone == 0) _exit(0);
        waitpid(gone, nullptr, 0);
        std::string error;
        ASSERT_TRUE(machine::machineStart({machine::Role::Detached, s.machineName}, &error)) << error;
        machine::setVector(machine::kVectorUserTick, {gone, 1});
        Process kalvar(KALVAR_BINARY, {}, s.dir, offscreen(s), Stdin::Empty);
        // kalvar joins first: the key program that asks for the screenshot would mend it otherwise.
        for (int i = 0; i < 400 && machine::detail::segment().foregroundPid.load() == 0 && kalvar.running(); ++i)
            std::this_thread::sleep_for(25ms);
        Image image;
        std::string why;
        EXPECT_TRUE(screenshotOf(kalvar, s, image, why)) << why;
        kalvar.send(SIGTERM);
        kalvar.wait(10s);
        EXPECT_NE(kalvar.err().find("kalvar: the machine segment " + s.machineName + ": vector 1Ch led to process " +
                                    std::to_string(gone)),
                  std::string::npos)
            << kalvar.err();
        EXPECT_NE(kalvar.err().find("kalvar: screenshot: "), std::string::npos) << kalvar.err();
        expectEveryLineNamesTheProgram(kalvar.err());
        EXPECT_TRUE(machine::getVector(machine::kVectorUserTick).isNull());
        machine::machineStop();
    }
    {
        SCOPED_TRACE("the machine cut short while kalvar runs");
        Scratch s("msg-cut");
        Process kalvar(KALVAR_BINARY, {}, s.dir, offscreen(s), Stdin::Empty);
        Image image;
        std::string why;
        ASSERT_TRUE(screenshotOf(kalvar, s, image, why)) << why;
        const int fd = shm_open(s.machineName.c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 0), 0);
        close(fd);
        EXPECT_EQ(kalvar.wait(20s), 1) << "a bus error, not the message and status 1";
        EXPECT_NE(kalvar.err().find("kalvar: the machine segment " + s.machineName +
                                    " was cut short from outside while in use; ending"),
                  std::string::npos)
            << kalvar.err();
        expectEveryLineNamesTheProgram(kalvar.err());
        shm_unlink(s.machineName.c_str());
    }
}

} // namespace
} // namespace kalvar::e2e
