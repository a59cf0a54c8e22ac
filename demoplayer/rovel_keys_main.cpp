// rovel-keys: readable key lists to key scripts and back.
//
//   rovel-keys compile IN.keys -o OUT.key   key names -> script file (words, then the end word 0);
//                                           OUT.key "-" is standard output
//   rovel-keys list IN.key                  script file -> key names, one a line
//
// Exit codes: 0 done, 1 a bad input file (unknown key, too many keys, unreadable), 2 usage,
// 3 an output that cannot be written (a target that is no regular file, a full disk, ...).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "kalvar_version.h"
#include "demoplayer/keyscript.h"
#include "host/output_file.h"

using namespace demoplayer;

namespace {

constexpr const char* kUsage =
    "usage: rovel-keys compile IN.keys -o OUT.key\n"
    "       rovel-keys list IN.key\n"
    "       rovel-keys --help | --version\n"
    "OUT.key - writes the script to standard output.\n"
    "Exit status: 0 done, 1 a bad input file, 2 usage, 3 an output that cannot be written.\n";

// Key lists and key scripts are small: a larger input is no key file.
constexpr off_t kLargestInput = 1 << 20;

constexpr int kExitOutput = 3;

// Reads a regular file whole. Anything else (a folder, a device, a named pipe) is refused
// without waiting on it; the reason goes to `why`.
bool readFile(const std::string& path, std::string& out, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ok = false;
    } else if (ok && st.st_size > kLargestInput) {
        why = "larger than 1 MiB, so no key file";
        ok = false;
    }
    out.clear();
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            out.append(buffer, static_cast<std::size_t>(n));
            if (static_cast<off_t>(out.size()) > kLargestInput) {
                why = "larger than 1 MiB, so no key file";
                ok = false;
            }
        }
    }
    ::close(fd);
    return ok;
}

int compile(const std::string& inPath, const std::string& outPath) {
    std::string text, why;
    if (!readFile(inPath, text, why)) {
        std::fprintf(stderr, "rovel-keys: cannot read %s: %s\n", inPath.c_str(), why.c_str());
        return 1;
    }
    const KeyList list = parseKeyList(text);
    if (!list.ok()) {
        std::fprintf(stderr, "rovel-keys: %s:%d: %s\n", inPath.c_str(), list.errorLine, list.error.c_str());
        return 1;
    }
    if (list.words.size() > kScriptEntries) {
        std::fprintf(stderr, "rovel-keys: %s: %zu keys; a key script holds at most %zu\n", inPath.c_str(),
                     list.words.size(), kScriptEntries);
        return 1;
    }
    const std::vector<std::uint8_t> bytes = scriptBytesOfWords(list.words);
    // Written whole or not at all: a failed run never leaves half a script, nor touches a
    // target that is no regular file.
    const bool toStandardOutput = outPath == "-";
    const host::OutputResult written =
        toStandardOutput ? host::writeStandardOutput(bytes) : host::writeOutputFile(outPath, bytes);
    if (!written) {
        std::fprintf(stderr, "rovel-keys: cannot write %s: %s\n",
                     toStandardOutput ? "standard output" : outPath.c_str(),
                     host::describeOutputFailure(written).c_str());
        return kExitOutput;
    }
    return 0;
}

int list(const std::string& inPath) {
    std::string raw, why;
    if (!readFile(inPath, raw, why)) {
        std::fprintf(stderr, "rovel-keys: cannot read %s: %s\n", inPath.c_str(), why.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
    const std::vector<std::uint16_t> words = scriptWordsOfFile(bytes);
    std::string out = formatKeyList(words);
    if (words.size() > kScriptEntries)
        out += "# the player stops here: it uses the first " + std::to_string(kScriptEntries) + " entries\n";
    const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
    if (const host::OutputResult written = host::writeStandardOutput(text); !written) {
        std::fprintf(stderr, "rovel-keys: cannot write standard output: %s\n",
                     host::describeOutputFailure(written).c_str());
        return kExitOutput;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A file size limit makes a write fail (reported, exit 3) rather than end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "compile" && args[2] == "-o") return compile(args[1], args[3]);
    if (args.size() == 2 && args[0] == "list") return list(args[1]);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("rovel-keys %s\n", kalvar::kVersion);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
