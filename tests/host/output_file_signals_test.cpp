// The output writer under signals: a program ended by SIGINT, SIGTERM or SIGHUP while it writes
// leaves no temporary file behind and ends by that signal; a program that handles the signal
// itself gets it and its file is written whole; a file size limit is a failed write, not a
// death by SIGXFSZ. Each case runs in a child process, so that its signals end only the child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/output_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Folder {
    fs::path path;
    Folder() {
        char name[] = "/tmp/kalvar-output-signals-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Folder() {
        std::error_code e;
        fs::remove_all(path, e);
    }
    // Every name in the folder but `keep`.
    std::vector<std::string> others(const std::string& keep) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path))
            if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
        return names;
    }
    bool temporaryThere() const { return !others("out.bin").empty(); }
};

// A write long enough to be caught in the middle: the temporary file is there most of the time.
const std::vector<std::uint8_t>& bigContents() {
    static const std::vector<std::uint8_t> bytes(48u << 20, 0x5a);
    return bytes;
}

// Waits (a bound against a hang, not a measure) until the child's temporary file shows up.
bool awaitTemporary(const Folder& folder, pid_t child) {
    for (int i = 0; i < 20000; ++i) {
        if (folder.temporaryThere()) return true;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return false;
        std::this_thread::sleep_for(500us);
    }
    return false;
}

TEST(OutputFileSignals, AnEndingSignalMidWriteRemovesTheTemporaryAndEndsTheProgramByIt) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Folder folder;
        const std::string target = (folder.path / "out.bin").string();
        const std::vector<std::uint8_t> old{'o', 'l', 'd'};
        ASSERT_TRUE(host::writeOutputFile(target, old));
        (void)bigContents();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(sig, SIG_DFL);
            for (;;) (void)host::writeOutputFile(target, bigContents());
        }
        const bool caught = awaitTemporary(folder, child);
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(caught) << "the child never had a temporary file";
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(folder.others("out.bin"), std::vector<std::string>{});
        // The target is the old file or a whole new one.
        const auto size = fs::file_size(target);
        EXPECT_TRUE(size == old.size() || size == bigContents().size()) << size;
    }
}

volatile sig_atomic_t g_signalSeen = 0;
void noteSignal(int) { g_signalSeen = 1; }

TEST(OutputFileSignals, AProgramsOwnHandlerGetsTheSignalAndTheFileIsWrittenWhole) {
    Folder folder;
    const std::string target = (folder.path / "out.bin").string();
    (void)bigContents();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        // Written until the signal has come in the middle of one; that one must be whole.
        for (;;) {
            const bool written = static_cast<bool>(host::writeOutputFile(target, bigContents()));
            if (g_signalSeen) {
                struct sigaction now {};
                ::sigaction(SIGTERM, nullptr, &now);
                const bool handlerBack = now.sa_handler == noteSignal;
                ::_exit(written && handlerBack && fs::file_size(target) == bigContents().size() ? 0 : 1);
            }
        }
    }
    const bool caught = awaitTemporary(folder, child);
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(caught) << "the child never had a temporary file";
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write failed, was cut, or the handler was not restored";
    EXPECT_EQ(folder.others("out.bin"), std::vector<std::string>{});
}

TEST(OutputFileSignals, AFileSizeLimitIsAFailedWriteNotADeath) {
    Folder folder;
    const std::string target = (folder.path / "out.bin").string();
    const std::string piped = (folder.path / "stdout.bin").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        const struct rlimit limit { 4096, 4096 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::vector<std::uint8_t> bytes(20000, 1);
        const host::OutputResult file = host::writeOutputFile(target, bytes);
        const int fd = ::open(piped.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        const host::OutputResult out = host::writeStandardOutput(bytes);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        const bool stillPending = sigismember(&pending, SIGXFSZ) == 1;
        ::_exit(file.step == host::OutputStep::write && file.error == EFBIG && out.step == host::OutputStep::write &&
                        out.error == EFBIG && !stillPending
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not reported as a write failing with EFBIG";
    EXPECT_EQ(folder.others("stdout.bin"), std::vector<std::string>{}) << "a temporary file or the target was left";
}

} // namespace
