/*
 * Starts rovel as a child process, gathers its standard output through a pipe and reports how it
 * ended. Both run functions share one path: build the environment and argument list, spawn, read
 * until end of output or the deadline, then reap the child. Standard error is not redirected, so
 * it goes wherever the test's own goes. The remaining helpers make machine names, temporary
 * folders and script bytes for such runs.
 */
#include "rovel_process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace demoplayer::testing {

namespace {
std::atomic<int> g_counter{0};

// Monotonic, so setting the system clock during a run cannot stretch or shorten the deadline.
std::int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
} // namespace

RunResult runRovel(const std::vector<std::string>& args, const std::string& machineName, const std::string& dir) {
    return runRovelVia({}, args, machineName, dir);
}

RunResult runRovelVia(const std::vector<std::string>& launcher, const std::vector<std::string>& args,
                      const std::string& machineName, const std::string& dir) {
    RunResult result;
    int out[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copy made on descriptor 1
    // stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) return result;

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        // Inherited values are dropped so that the two entries added below are the only ones of
        // their names.
        if (s.rfind("KALVAR_MACHINE=", 0) == 0 || s.rfind("SDL_AUDIODRIVER=", 0) == 0) continue;
        envStrings.push_back(s);
    }
    envStrings.push_back("KALVAR_MACHINE=" + machineName);
    envStrings.push_back("SDL_AUDIODRIVER=dummy");
    std::vector<char*> envp;
    // Pointers are taken only once the list is complete: a later push_back could move the strings
    // and leave them dangling.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings = launcher;
    argStrings.push_back(ROVEL_PATH);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argStrings[0].c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return result;
    }

    // Everything the program writes, until its output closes or 20 s pass.
    const std::int64_t deadline = nowMs() + 20000;
    char buf[512];
    for (;;) {
        // The time left is recomputed each round, so 20 s bounds the whole reading: after 15 s,
        // poll waits at most 5000 ms.
        const std::int64_t left = deadline - nowMs();
        if (left <= 0) break;
        pollfd pfd{out[0], POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (nowMs() >= deadline) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal, or an end noticed only after the deadline, leaves exitCode at -1.
    if (WIFEXITED(status) && nowMs() < deadline) result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string uniqueMachineName(const std::string& tag) {
    // The process id separates concurrent test programs, the counter separates calls within one.
    return "/kalvar-test-rovel-" + std::to_string(::getpid()) + "-" + tag + "-" + std::to_string(g_counter++);
}

ScratchFolder::ScratchFolder() {
    char tmpl[] = "/tmp/rovel-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
}

ScratchFolder::~ScratchFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
}

std::string ScratchFolder::write(const std::string& name, const std::vector<unsigned char>& bytes) const {
    const std::string p = path_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::vector<unsigned char> scriptBytes(const std::vector<unsigned short>& words) {
    std::vector<unsigned char> b;
    for (unsigned short w : words) {
        // Low byte first: the single word 0x1C0D yields 0D 1C 00 00 with the end word.
        b.push_back(static_cast<unsigned char>(w & 0xFF));
        b.push_back(static_cast<unsigned char>(w >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

} // namespace demoplayer::testing
