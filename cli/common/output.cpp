/*
 * Handles where a command's output goes: it checks a target beforehand, writes the bytes to a file
 * or to standard output, and looks for lost output at exit. The target check and the write are
 * separate steps, so a write can still fail after a target was accepted. A flag shared by the last
 * two functions keeps one failure of standard output from being reported twice.
 */
#include "cli/common/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "cli/common/exit_codes.h"
#include "host/output_file.h"

namespace kalvar::cli {

namespace {

// "a.csv" gives ".", "/a.csv" gives "/" and "out/a.csv" gives "out".
std::string folderPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool toStandardOutput(const std::optional<std::string>& target) {
    return target && (target->empty() || *target == "-");
}

std::string outputTargetRefusal(const std::string& path) {
    if (!host::linksMayBeFollowed(path))
        return "cannot write " + path + ": a link planted by another user in a shared folder; not followed";
    struct stat st {};
    // stat follows links, so an existing target is judged by what the name leads to, and the
    // folder is not examined.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "cannot write " + path + ": it is a folder";
        if (!S_ISREG(st.st_mode)) return "cannot write " + path + ": not a regular file (a pipe or a device)";
        if (::access(path.c_str(), W_OK) != 0) return "cannot write " + path + ": " + std::strerror(errno);
        return {};
    }
    struct stat link {};
    // stat has failed by now, but lstat looks at the name itself; if that succeeds, the name is a
    // link whose target cannot be reached.
    if (::lstat(path.c_str(), &link) == 0) return "cannot write " + path + ": a link to nothing";
    const std::string folder = folderPart(path);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        return "cannot write " + path + ": there is no folder " + folder;
    // Creating a file takes both the right to write in the folder and the right to pass through
    // it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "cannot write " + path + ": " + std::strerror(errno);
    return {};
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    const bool aExists = std::filesystem::exists(a, ea), bExists = std::filesystem::exists(b, eb);
    // Equivalence compares the files themselves, so two hard links count as one file. If either
    // name does not exist yet, the resolved paths are compared instead: "out/../a.csv" matches
    // "a.csv" when "out" is a real folder.
    if (aExists && bExists) {
        std::error_code e;
        return std::filesystem::equivalent(a, b, e);
    }
    // Without exceptions: a name the system cannot make absolute (an empty one) is no clash;
    // opening it reports what is wrong with it.
    std::error_code e1, e2;
    const std::filesystem::path absoluteA = std::filesystem::absolute(a, e1);
    const std::filesystem::path absoluteB = std::filesystem::absolute(b, e2);
    if (e1 || e2) return false;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(absoluteA, e1);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(absoluteB, e2);
    return !e1 && !e2 && pa == pb;
}

bool isStandardStream(const std::string& path) { return path == "-"; }

std::string outputName(const std::string& path) { return isStandardStream(path) ? "standard output" : path; }

FileOutcome writeCommandOutput(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (!isStandardStream(path)) return writeWholeFile(path, bytes);
    // Whatever the streams hold goes out first, so that the file's bytes are not mixed in.
    std::cout.flush();
    // Comes after the flush of std::cout, whose text may pass through stdio's buffer.
    std::fflush(stdout);
    return writeToStandardOutput(bytes);
}

namespace {
bool failureReported = false;
}

void standardOutputFailureReported() { failureReported = true; }

void checkStandardOutputAtExit() {
    if (failureReported) return;
    // Cleared so that an error left by some earlier call is not given as the reason.
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const int e = errno;
    if (flushed && !std::cout.fail() && std::ferror(stdout) == 0) return;
    // An earlier write may have failed while this flush succeeds; errno can then be 0 and the
    // reason is left out. _exit follows because exit must not be called again from an atexit
    // handler.
    std::fprintf(stderr, "kalvar-cli: standard output: cannot write%s%s%s\n", e != 0 ? " (" : "",
                 e != 0 ? std::strerror(e) : "", e != 0 ? ")" : "");
    ::_exit(kExitFile);
}

} // namespace kalvar::cli
