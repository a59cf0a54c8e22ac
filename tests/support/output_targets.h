// Every kind of output target a program may be given, for any program that writes one file:
// a new file, an existing one (its mode kept), links (to a file, to nothing, to a device), a
// folder, a named pipe, a device, a missing folder, links planted at the names a writer with a
// fixed temporary name would use, a write cut short by the file size limit, and "-" (standard
// output, also on a full device). Each case runs the real program in a folder of its own and
// checks its exit status, its one-line refusal, the target afterwards and that no temporary
// file is left behind.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace kalvar::testing {

struct ProgramRun {
    int status = -1; // exit status, 128 + the signal when one ended the program
    std::string out; // standard output, when it went to a regular file
    std::string err;
};

inline std::string fileText(const std::filesystem::path& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs args[0] (a path) with standard output and error going to the named files. With a
// `fileSizeLimit`, the program may write no file beyond that many bytes (and SIGXFSZ is ignored,
// so that the write fails instead). A program still running after two minutes is killed: a
// hang shows as 128 + SIGKILL rather than as a test that never ends.
inline ProgramRun runWithOutputs(std::vector<std::string> args, const std::string& outPath, const std::string& errPath,
                                 long fileSizeLimit = -1) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ProgramRun r;
    const pid_t pid = ::fork();
    if (pid < 0) return r;
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
        if (fileSizeLimit >= 0) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &ignore, nullptr);
            const struct rlimit limit { static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit) };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (std::filesystem::is_regular_file(outPath)) r.out = fileText(outPath);
    r.err = fileText(errPath);
    return r;
}

// A program under test: the command line that writes its output to a given name, and what its
// refusal says before that name ("kalvar-cli: ", "rovel-keys: cannot write ").
// `sizeLimit` is the file size limit of the cut-short write: below the output's size, and above
// whatever else the program writes to a file (its messages, a machine's shared segment).
struct OutputCommand {
    std::function<std::vector<std::string>(const std::string& output)> commandLine;
    std::string refusalPrefix;
    long sizeLimit = 1000;
};

enum class Target {
    fresh,
    existing,
    linkToFile,
    linkToNothing,
    folder,
    namedPipe,
    device,
    linkToDevice,
    missingFolder,
    plantedTemporaries,
    sizeLimit,
    standardOutput,
    fullStandardOutput,
};

struct TargetCase {
    const char* what;
    Target target;
    const char* reason; // nullptr: written; else a text the one-line refusal holds (exit 3)
};

inline std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

inline unsigned modeOf(const std::filesystem::path& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

inline bool isKind(const std::filesystem::path& name, mode_t kind) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Bytes compared without printing them (they are binary and long).
inline ::testing::AssertionResult holds(const std::string& got, const std::string& wanted) {
    if (got == wanted) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.size() << " bytes, not the " << wanted.size() << " expected";
}

// Runs every case of the table for `command` in sub-folders of `scratch`.
inline void checkEveryOutputTarget(const OutputCommand& command, const std::filesystem::path& scratch) {
    namespace fs = std::filesystem;
    const mode_t savedUmask = ::umask(022);
    const fs::path previous = fs::current_path();
    const std::string outCapture = (scratch / "stdout").string(), errCapture = (scratch / "stderr").string();

    const ProgramRun first =
        runWithOutputs(command.commandLine((scratch / "reference").string()), outCapture, errCapture);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string reference = fileText(scratch / "reference");
    ASSERT_GT(reference.size(), static_cast<std::size_t>(command.sizeLimit)) << "the output must exceed the size limit";
    const std::string oldContent = "the old file's bytes";

    // A device of our own where we may make one (as root, where /dev/null would not survive a
    // writer that renames over it); else /dev/null itself, which then cannot be replaced.
    const bool root = ::geteuid() == 0;

    const std::vector<TargetCase> cases = {
        {"a new file", Target::fresh, nullptr},
        {"an existing file of mode 0640", Target::existing, nullptr},
        {"a link to a file", Target::linkToFile, nullptr},
        {"a link to nothing", Target::linkToNothing, "a symbolic link to a missing file"},
        {"a folder", Target::folder, "a folder, not a regular file"},
        {"a named pipe", Target::namedPipe, "a named pipe, not a regular file"},
        {"a device", Target::device, "a device, not a regular file"},
        {"a link to a device", Target::linkToDevice, "a device, not a regular file"},
        {"a file in a missing folder", Target::missingFolder, std::strerror(ENOENT)},
        {"links planted at OUT.part and OUT.tmp", Target::plantedTemporaries, nullptr},
        {"a write cut short by the file size limit", Target::sizeLimit, std::strerror(EFBIG)},
        {"standard output", Target::standardOutput, nullptr},
        {"standard output on a full device", Target::fullStandardOutput, std::strerror(ENOSPC)},
    };
    int index = 0;
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = scratch / ("case-" + std::to_string(index++));
        fs::create_directory(folder);
        fs::current_path(folder);
        std::string output = "OUT";
        std::string devicePath = "/dev/null";
        std::string stdoutPath = outCapture;
        long limit = -1;
        bool skipped = false;
        switch (c.target) {
        case Target::fresh: break;
        case Target::existing:
        case Target::sizeLimit:
            std::ofstream("OUT") << oldContent;
            fs::permissions("OUT", fs::perms(0640));
            if (c.target == Target::sizeLimit) limit = command.sizeLimit;
            break;
        case Target::linkToFile:
            std::ofstream("real") << oldContent;
            fs::create_symlink("real", "OUT");
            break;
        case Target::linkToNothing: fs::create_symlink("nothing", "OUT"); break;
        case Target::folder: fs::create_directory("OUT"); break;
        case Target::namedPipe: ::mkfifo("OUT", 0600); break;
        case Target::device:
        case Target::linkToDevice:
            if (root) {
                devicePath = (folder / "null").string();
                skipped = ::mknod(devicePath.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0;
            }
            if (c.target == Target::device) output = devicePath;
            else fs::create_symlink(devicePath, "OUT");
            break;
        case Target::missingFolder: output = "nowhere/OUT"; break;
        case Target::plantedTemporaries:
            std::ofstream("victim") << oldContent;
            fs::create_symlink("victim", "OUT.part");
            fs::create_symlink("victim", "OUT.tmp");
            break;
        case Target::standardOutput: output = "-"; break;
        case Target::fullStandardOutput:
            output = "-";
            stdoutPath = "/dev/full";
            skipped = !fs::exists("/dev/full");
            break;
        }
        if (skipped) {
            std::cerr << "skipped \"" << c.what << "\": " << std::strerror(errno) << "\n";
            fs::current_path(previous);
            continue;
        }
        const std::vector<std::string> before = folderEntries(folder);
        const ProgramRun r = runWithOutputs(command.commandLine(output), stdoutPath, errCapture, limit);
        if (c.reason == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            EXPECT_EQ(r.status, 3) << r.err;
            const std::string named = command.refusalPrefix + (output == "-" ? "standard output" : output) + ": ";
            EXPECT_EQ(r.err.rfind(named, 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        switch (c.target) {
        case Target::fresh:
            EXPECT_TRUE(holds(fileText("OUT"), reference));
            EXPECT_EQ(modeOf("OUT"), 0644u) << "0666 less the umask 022";
            break;
        case Target::existing:
            EXPECT_TRUE(holds(fileText("OUT"), reference));
            EXPECT_EQ(modeOf("OUT"), 0640u);
            break;
        case Target::sizeLimit: EXPECT_TRUE(holds(fileText("OUT"), oldContent)); break;
        case Target::linkToFile:
            EXPECT_TRUE(isKind("OUT", S_IFLNK));
            EXPECT_TRUE(holds(fileText("real"), reference));
            break;
        case Target::linkToNothing:
            EXPECT_TRUE(isKind("OUT", S_IFLNK));
            EXPECT_FALSE(fs::exists("nothing"));
            break;
        case Target::folder: EXPECT_TRUE(fs::is_directory("OUT") && fs::is_empty("OUT")); break;
        case Target::namedPipe: EXPECT_TRUE(isKind("OUT", S_IFIFO)); break;
        case Target::device:
        case Target::linkToDevice:
            EXPECT_TRUE(isKind(devicePath, S_IFCHR));
            if (c.target == Target::linkToDevice) {
                EXPECT_TRUE(isKind("OUT", S_IFLNK));
            }
            break;
        case Target::missingFolder: EXPECT_FALSE(fs::exists("nowhere")); break;
        case Target::plantedTemporaries:
            EXPECT_TRUE(holds(fileText("OUT"), reference));
            EXPECT_TRUE(holds(fileText("victim"), oldContent));
            EXPECT_TRUE(isKind("OUT.part", S_IFLNK) && isKind("OUT.tmp", S_IFLNK));
            break;
        case Target::standardOutput:
            EXPECT_TRUE(holds(r.out, reference)) << "the output's bytes and nothing else on standard output";
            break;
        case Target::fullStandardOutput: break;
        }
        // Nothing left behind, and nothing made beside the target.
        std::vector<std::string> after = folderEntries(folder);
        if (c.target == Target::fresh || c.target == Target::plantedTemporaries) {
            std::vector<std::string> expected = before;
            expected.push_back("OUT");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(after, expected);
        } else {
            EXPECT_EQ(after, before);
        }
        fs::current_path(previous);
    }
    ::umask(savedUmask);
}

} // namespace kalvar::testing
