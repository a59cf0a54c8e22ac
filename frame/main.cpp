// kalvar: the workbench for receivers of multi-frequency two-out-of-six signalling.
#include <cstdio>
#include <cstring>

#include "frame/program.h"
#include "kalvar_version.h"

namespace {

constexpr const char* kUsage =
    "usage: kalvar [d]\n"
    "       kalvar --help | --version\n"
    "\n"
    "The workbench on its own 640x480 screen: simulate, record, keep and decode MF answers.\n"
    "  d          demonstration: mouse clicks are ignored, the keys (as rovel types them) drive it\n"
    "\n"
    "Environment:\n"
    "  KALVAR_VIDEO=offscreen       no window: the screen lives in memory (F12 still saves PNGs)\n"
    "  KALVAR_SCALE=N               window scale, default 2; 1 shows the screen pixel for pixel\n"
    "  KALVAR_MACHINE=NAME          the emulated machine to join (default: the user's own); a second\n"
    "                               kalvar needs a machine of its own; what a program that died left\n"
    "                               on it is mended at the start (said on standard error), and a\n"
    "                               damaged machine is refused with how to start afresh\n"
    "  KALVAR_PORT_REPLAY=FILE      the parallel port plays back a signal file's samples in a loop\n"
    "  KALVAR_PORT_AUDIO=DEVICE     a sound card's capture input is the line at the active bit\n"
    "  KALVAR_SCREENSHOT_DIR=DIR    where F12 screenshots go (default: the current folder)\n"
    "\n"
    "Closing the window opens the Quit confirmation, whatever is open at the moment. The program's\n"
    "messages go to standard error, each line beginning \"kalvar: \"; its text screen (the lines\n"
    "after a graphics error) is standard output.\n"
    "\n"
    "Exit status: 1 after Quit, as the program has always ended, and when the machine cannot be\n"
    "joined (another kalvar runs on it, say). SIGINT, SIGTERM and SIGHUP end it as Quit does (the\n"
    "screen given back, the machine left), and then by that signal.\n";

} // namespace

// The options count only as the sole argument: "kalvar --version" prints and returns 0, while
// "kalvar d --version" has argc 3 and starts the workbench with both words as its arguments.
int main(int argc, char** argv) {
    // Asked before anything opens: no machine is joined and no window appears.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        // The text is written as it stands, with no format parsing and no newline added.
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kalvar %s\n", kalvar::kVersion);
        return 0;
    }
    // Does not return: the process ends inside it, so no status is returned here.
    kalvar::programMain(argc, argv);
}
