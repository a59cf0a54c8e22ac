/*
 * Writes the player's messages and carries out its ways of ending. Whether the machine was joined
 * is kept in one flag, which decides how endProgram leaves and whether abortWithKey sounds its
 * tone. Waiting for a key changes the terminal mode for a while, and both the normal path and the
 * signal handler put it back.
 */
#include "demoplayer/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "demoplayer/command_line.h"
#include "demoplayer/resident.h"
#include "machine/machine.h"

namespace demoplayer {
namespace {

bool g_machineJoined = false;

termios g_savedTerminal{};
// Read inside the signal handler, hence the volatile sig_atomic_t type.
volatile std::sig_atomic_t g_terminalChanged = 0;

void restoreTerminalAndLeave(int sig) {
    if (g_terminalChanged) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    // With the default action back in place, the raised signal ends the process as if it had never
    // been caught.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

void writeLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void noteMachineJoined() { g_machineJoined = true; }

void endProgram(int code) {
    std::fflush(stdout);
    if (g_machineJoined) machine::dosExit(code);
    std::exit(code);
}

void waitForTerminalKey() {
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0;
    if (terminal) {
        termios raw = g_savedTerminal;
        // In line mode poll would report input only after Enter; without ICANON a single key is
        // enough.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, restoreTerminalAndLeave);
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_terminalChanged = 1;
    }
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    // Readable, at its end (POLLHUP), or not open at all (POLLNVAL): each ends the wait.
    while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
    if (g_terminalChanged) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
        g_terminalChanged = 0;
    }
}

void abortWithKey(std::string_view message) {
    writeLine(message);
    writeLine(kTextPressAnyKey);
    if (g_machineJoined) tone(Tone{100, 1000});
    waitForTerminalKey();
    endProgram(2);
}

} // namespace demoplayer
