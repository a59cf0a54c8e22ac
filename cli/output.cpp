/*
 * Sends a command's output to a file or, for the path "-", to standard output, and checks at exit
 * that what went there has arrived.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/commands.h"

namespace kalvar::cli {

bool isStandardStream(const std::string& path) { return path == "-"; }

std::string outputName(const std::string& path) { return isStandardStream(path) ? "standard output" : path; }

FileOutcome writeCommandOutput(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (!isStandardStream(path)) return writeWholeFile(path, bytes);
    // Whatever the streams hold goes out first, so that the file's bytes are not mixed in.
    std::cout.flush();
    std::fflush(stdout);
    return writeToStandardOutput(bytes);
}

namespace {
// Once set, the check at exit neither reports a second time nor replaces the exit status.
bool failureReported = false;
}

void standardOutputFailureReported() { failureReported = true; }

void checkStandardOutputAtExit() {
    if (failureReported) return;
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const int e = errno;
    if (flushed && !std::cout.fail() && std::ferror(stdout) == 0) return;
    // A stream may have failed earlier, leaving errno 0 here; the message then gives no reason.
    // _exit follows because exit must not be called again from an exit handler.
    std::fprintf(stderr, "kalvar-cli: standard output: cannot write%s%s%s\n", e != 0 ? " (" : "",
                 e != 0 ? std::strerror(e) : "", e != 0 ? ")" : "");
    ::_exit(kExitFile);
}

} // namespace kalvar::cli
