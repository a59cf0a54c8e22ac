#include "host/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

OutputResult failed(OutputStep step, int error) {
    OutputResult r;
    r.step = step;
    r.error = error;
    return r;
}

OutputResult refused(const char* what, int error) {
    OutputResult r = failed(OutputStep::refused, error);
    r.refusal = what;
    return r;
}

// What a target that is no regular file is, in words; nullptr for a regular file.
const char* kindOfNonRegular(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

OutputResult refusedKind(mode_t mode) { return refused(kindOfNonRegular(mode), S_ISDIR(mode) ? EISDIR : EINVAL); }

bool writeFully(int fd, const std::uint8_t* from, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, from + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// fsync, where the file system has it: some refuse it for files they cannot flush.
bool flushToDisk(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP; }

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A fresh name for the temporary file beside the target; short, so that it fits any folder
// whatever the length of the target's own name, and not guessable ahead of the run.
std::string temporarySibling(const std::string& folder, unsigned attempt) {
    static std::atomic<unsigned> serial{0};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto noise = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(now.tv_sec) << 7);
    char name[80];
    std::snprintf(name, sizeof name, ".kalvar-%ld-%u-%lx-%u.tmp", static_cast<long>(::getpid()), serial.fetch_add(1),
                  noise & 0xFFFFFFul, attempt);
    return folder == "/" ? std::string("/") + name : folder + "/" + name;
}

// The temporary files being written, so that a signal that ends the program removes them.
// Plain storage only: the signal handler reads it with no lock and no allocation.
constexpr int kTemporarySlots = 16;
constexpr std::size_t kTemporaryPathBytes = 4096;
struct TemporarySlot {
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 holds a name to remove
    char path[kTemporaryPathBytes];
};
TemporarySlot g_temporaries[kTemporarySlots];

// The signals that end a program by default: while a file is written they first remove its
// temporary file, then end the program as before. A signal the program ignores stays ignored;
// one the program handles itself is passed to its handler, which ends it in its own time (the
// write goes on and its temporary file is renamed or removed as usual).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kEndingSignalCount = static_cast<int>(sizeof kEndingSignals / sizeof kEndingSignals[0]);
struct sigaction g_previousActions[kEndingSignalCount];
bool g_installed[kEndingSignalCount];
pthread_mutex_t g_handlerLock = PTHREAD_MUTEX_INITIALIZER;
int g_writersInside = 0;

void removeTemporaries() {
    for (TemporarySlot& slot : g_temporaries)
        if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
}

void onEndingSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    for (int i = 0; i < kEndingSignalCount; ++i) {
        if (kEndingSignals[i] != sig) continue;
        const struct sigaction& previous = g_previousActions[i];
        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(sig, info, context);
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
            previous.sa_handler(sig);
        } else {
            // The program would have ended here: without its temporary file, and by this
            // signal, once the handler returns (the signal is held back until then).
            removeTemporaries();
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            sigemptyset(&fallback.sa_mask);
            ::sigaction(sig, &fallback, nullptr);
            ::raise(sig);
        }
    }
    errno = savedErrno;
}

// While at least one file is written (on any thread), the ending signals go through
// onEndingSignal; the program's own actions come back when the last writer is done.
void enterWriting() {
    ::pthread_mutex_lock(&g_handlerLock);
    if (g_writersInside++ == 0) {
        for (int i = 0; i < kEndingSignalCount; ++i) {
            g_installed[i] = false;
            struct sigaction current {};
            if (::sigaction(kEndingSignals[i], nullptr, &current) != 0) continue;
            if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
            g_previousActions[i] = current;
            struct sigaction ours {};
            ours.sa_sigaction = onEndingSignal;
            ours.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&ours.sa_mask);
            for (const int other : kEndingSignals) sigaddset(&ours.sa_mask, other);
            g_installed[i] = ::sigaction(kEndingSignals[i], &ours, nullptr) == 0;
        }
    }
    ::pthread_mutex_unlock(&g_handlerLock);
}

void leaveWriting() {
    ::pthread_mutex_lock(&g_handlerLock);
    if (--g_writersInside == 0) {
        for (int i = 0; i < kEndingSignalCount; ++i)
            if (g_installed[i]) ::sigaction(kEndingSignals[i], &g_previousActions[i], nullptr);
    }
    ::pthread_mutex_unlock(&g_handlerLock);
}

// A slot naming `path` for the handler, or nullptr when all are taken (the file is then
// written all the same, only not removed on a signal) or the name does not fit.
TemporarySlot* holdTemporary(const std::string& path) {
    if (path.size() >= kTemporaryPathBytes) return nullptr;
    for (TemporarySlot& slot : g_temporaries) {
        int expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(2, std::memory_order_release);
        return &slot;
    }
    return nullptr;
}

void releaseTemporary(TemporarySlot* slot) {
    if (slot != nullptr) slot->state.store(0, std::memory_order_release);
}

// One write's time under onEndingSignal, with its temporary file's name held for it.
class WritingScope {
public:
    WritingScope() { enterWriting(); }
    ~WritingScope() {
        release();
        leaveWriting();
    }
    WritingScope(const WritingScope&) = delete;
    WritingScope& operator=(const WritingScope&) = delete;
    void hold(const std::string& path) {
        release();
        slot_ = holdTemporary(path);
    }
    void release() {
        releaseTemporary(slot_);
        slot_ = nullptr;
    }

private:
    TemporarySlot* slot_ = nullptr;
};

// While a file is written on this thread, a file size limit makes the write fail with EFBIG
// instead of ending the program with SIGXFSZ (and leaving the temporary file behind).
class FileSizeSignalHeld {
public:
    FileSizeSignalHeld() {
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGXFSZ);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGXFSZ) == 1;
        ::pthread_sigmask(SIG_BLOCK, &signal_, &previous_);
    }
    ~FileSizeSignalHeld() {
        if (!alreadyPending_) {
            sigset_t pending;
            sigemptyset(&pending);
            ::sigpending(&pending);
            if (sigismember(&pending, SIGXFSZ) == 1) {
                const struct timespec zero {};
                while (::sigtimedwait(&signal_, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
    FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

private:
    sigset_t signal_{}, previous_{};
    bool alreadyPending_ = false;
};

} // namespace

std::string describeOutputFailure(const OutputResult& result) {
    switch (result.step) {
    case OutputStep::done: return {};
    case OutputStep::refused:
        if (result.error == ENOENT) return std::string(result.refusal) + "; nothing written";
        return std::string(result.refusal) + ", not a regular file; left as it is";
    case OutputStep::create:
    case OutputStep::write: return std::strerror(result.error);
    }
    return "failed";
}

OutputResult writeOutputFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (path.empty()) return failed(OutputStep::create, ENOENT);

    // Through a symbolic link, the file it points to is written and the link stays.
    std::string target = path;
    struct stat st {};
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return failed(OutputStep::create, errno);
    if (exists && S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            if (errno == ENOENT) return refused("a symbolic link to a missing file", ENOENT);
            return failed(OutputStep::create, errno);
        }
        target = resolved;
        std::free(resolved);
        exists = ::stat(target.c_str(), &st) == 0;
        if (!exists) return failed(OutputStep::create, errno);
    }
    if (exists) {
        if (!S_ISREG(st.st_mode)) return refusedKind(st.st_mode);
        // The old file must be writable, as it would have to be for overwriting it in place.
        // Opened without waiting, in case it was swapped for a named pipe meanwhile.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) return failed(OutputStep::create, errno);
        const bool seen = ::fstat(probe, &st) == 0;
        const int seenError = errno;
        ::close(probe);
        if (!seen) return failed(OutputStep::create, seenError);
        if (!S_ISREG(st.st_mode)) return refusedKind(st.st_mode);
    }

    const std::string folder = folderOf(target);
    const FileSizeSignalHeld fileSizeSignalHeld;
    WritingScope writing;
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporarySibling(folder, attempt);
        // Named for the signal handler before it exists, so that no moment is without it.
        writing.hold(temporary);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int openError = errno;
            writing.release();
            if (openError != EEXIST) return failed(OutputStep::create, openError);
        }
    }
    if (fd < 0) return failed(OutputStep::create, EEXIST);

    auto abandon = [&](OutputResult why) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        writing.release();
        return why;
    };
    if (exists) {
        // The owner first: changing it clears the set-id bits that the mode then restores.
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(fd, st.st_uid, st.st_gid);
        if (::fchmod(fd, st.st_mode & 07777) != 0) return abandon(failed(OutputStep::write, errno));
    }
    if (!writeFully(fd, bytes.data(), bytes.size())) return abandon(failed(OutputStep::write, errno));
    if (!flushToDisk(fd)) return abandon(failed(OutputStep::write, errno));
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) return abandon(failed(OutputStep::write, errno));

    // A target that turned into something else while the bytes were written is still left alone.
    struct stat now {};
    if (::lstat(target.c_str(), &now) == 0 && !S_ISREG(now.st_mode) && !S_ISLNK(now.st_mode))
        return abandon(refusedKind(now.st_mode));
    if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(failed(OutputStep::write, errno));
    writing.release();

    // The new name on the disk too; the file is in place whatever this says.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

OutputResult writeStandardOutput(std::span<const std::uint8_t> bytes) {
    const FileSizeSignalHeld fileSizeSignalHeld;
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0) return failed(OutputStep::write, errno);

    // A reader that has gone raises SIGPIPE, which would end the program without a word: held
    // back for this write, and taken away again if the write raised it.
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const bool written = writeFully(STDOUT_FILENO, bytes.data(), bytes.size());
    const int writeError = errno;
    if (!written && writeError == EPIPE && !alreadyPending) {
        const struct timespec zero {};
        while (::sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!written) return failed(OutputStep::write, writeError);
    if (S_ISREG(st.st_mode) && !flushToDisk(STDOUT_FILENO)) return failed(OutputStep::write, errno);
    return {};
}

} // namespace host
