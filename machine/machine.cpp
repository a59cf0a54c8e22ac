// Joining and leaving the machine.
#include "machine/machine.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <pthread.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/audio_port.h"
#include "machine/ports.h"
#include "machine/segment.h"

namespace machine {
namespace {

// Puts the process on a machine and takes it off again, with g_started telling which state it is
// in. machineStart attaches the segment first, then a foreground start prepares the port sources,
// and the threads come last. machineStop closes things in the opposite spirit: threads first,
// segment last.
bool g_started = false;
bool g_atExitRegistered = false;
std::atomic<unsigned> g_privateCounter{0};

// --- the user's own machine --------------------------------------------------------------------
//
// Every user can make names in /dev/shm: a name anyone can foresee can be made first by another
// user, whose segment then stops the programs. Where the user has a runtime folder of their own
// ($XDG_RUNTIME_DIR: theirs, written by nobody else), the machine's name carries a random part
// kept in a file there, and a name another user holds is given up for a new one. Elsewhere the
// name is /kalvar-machine-<uid>, and a refusal names the user who holds it.

std::string predictableName() { return "/kalvar-machine-" + std::to_string(geteuid()); }

// The user's runtime folder, when it is theirs and no one else may write in it; else empty.
std::string ownRuntimeFolder() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir == nullptr || dir[0] != '/') return {};
    struct stat st {};
    if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) return {};
    return dir;
}

bool wellFormedName(const std::string& name) {
    const std::string prefix = predictableName() + "-";
    if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) return false;
    return name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// The name the file holds, when the file is the user's own and holds one; else empty.
std::string readNameFile(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    char buf[128] = {};
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0)
        n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return {};
    std::string name(buf, static_cast<std::size_t>(n));
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    return wellFormedName(name) ? name : std::string();
}

// Draws a new name and keeps it in the file: in place of the one there when `replace`, else
// only if the file holds none yet (two programs starting at once agree on the first one kept).
std::string drawName(const std::string& file, bool replace) {
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return {};
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(r));
    const std::string name = predictableName() + "-" + hex;
    const std::string temporary = file + "." + std::to_string(getpid()) + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    const std::string line = name + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    bool kept = false;
    if (written)
        kept = replace ? ::rename(temporary.c_str(), file.c_str()) == 0 : ::link(temporary.c_str(), file.c_str()) == 0;
    ::unlink(temporary.c_str());
    if (kept) return name;
    return replace ? std::string() : readNameFile(file);
}

// True when the name is held in /dev/shm by another user.
bool heldByAnotherUser(const std::string& name) {
    struct stat st {};
    return ::stat(("/dev/shm" + name).c_str(), &st) == 0 && st.st_uid != geteuid();
}

std::string ownMachineName() {
    const std::string folder = ownRuntimeFolder();
    if (folder.empty()) return predictableName();
    const std::string file = folder + "/kalvar-machine";
    std::string name = readNameFile(file);
    if (name.empty()) name = drawName(file, true);
    if (!name.empty() && heldByAnotherUser(name)) name = drawName(file, true);
    return name.empty() ? predictableName() : name;
}

std::string segmentName(const StartOptions& o) {
    if (!o.machineName.empty()) return o.machineName;
    if (o.role == Role::Detached)
        return "/kalvar-test-" + std::to_string(getpid()) + "-" + std::to_string(g_privateCounter++);
    if (const char* env = std::getenv("KALVAR_MACHINE"); env && *env) return env;
    return ownMachineName();
}

void stopAtExit() { machineStop(); }

} // namespace

bool machineStart(const StartOptions& options, std::string* error) {
    machineStop();
    std::string name = segmentName(options);
    // A machine of this process alone needs no name once it is mapped: gone from /dev/shm at once,
    // nothing of it is left behind however the process ends (a signal, SIGKILL, a crash). The
    // signals that end a program wait while the name exists, so that none ends it in between.
    const bool privateMachine = options.role == Role::Detached && options.machineName.empty();
    sigset_t ending, before;
    sigemptyset(&ending);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, s);
    if (privateMachine) pthread_sigmask(SIG_BLOCK, &ending, &before);
    const bool attached =
        detail::segmentAttach(name.c_str(), options.role == Role::Detached, options.role == Role::Foreground, error);
    if (privateMachine) {
        if (attached) shm_unlink(name.c_str());
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (!attached) return false;
    g_started = true;
    if (!g_atExitRegistered) {
        g_atExitRegistered = true;
        std::atexit(stopAtExit); // a program that returns from main still leaves cleanly
    }
    if (options.role == Role::Foreground) {
        preparePortReplay();
        preparePortAudio();
    }
    if (options.role != Role::Detached) {
        startTickThread();
        detail::startKeyboardThread();
    }
    return true;
}

void machineStop() {
    if (!g_started) return;
    g_started = false;
    stopTickThread();
    detail::stopKeyboardThread();
    if (displayBackend() != DisplayBackend::None) displayClose();
    speakerOff();
    detail::speakerShutdown();
    detail::audioPortClose();
    // This unmaps the segment, so it has to follow the stopping of the threads.
    detail::segmentDetach();
}

// machineStop runs again from the atexit handler inside std::exit, finds g_started false and
// returns.
void dosExit(int code) {
    machineStop();
    std::fflush(stdout);
    std::exit(code);
}

} // namespace machine
