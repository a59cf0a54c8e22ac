#include "host/output_file.h"

#include <dirent.h>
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
#include <vector>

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

// What the temporaries of one output on this host have in their names: FNV-1a 32 of the host's
// name and the target's file name, as 8 hex digits. The next write of the same output knows a
// temporary left by a process that died by it (SIGKILL, a power cut) and removes it; another
// host's, over a shared file system, is left alone.
std::string outputTag(const std::string& target) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    const std::size_t slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::uint32_t hash = 2166136261u;
    const auto add = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    for (const char* c = host; *c != '\0'; ++c) add(static_cast<unsigned char>(*c));
    add('\0');
    for (const char c : name) add(static_cast<unsigned char>(c));
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
    return text;
}

constexpr const char* kTemporaryHead = ".kalvar-";
constexpr const char* kTemporaryTail = ".tmp";

// A fresh name for the temporary file beside the target: ".kalvar-TAG-PID-SERIAL-NOISE-ATTEMPT.tmp";
// short, so that it fits any folder whatever the length of the target's own name, and not
// guessable ahead of the run.
std::string temporarySibling(const std::string& folder, const std::string& tag, unsigned attempt) {
    static std::atomic<unsigned> serial{0};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto noise = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(now.tv_sec) << 7);
    char name[96];
    std::snprintf(name, sizeof name, "%s%s-%ld-%u-%lx-%u%s", kTemporaryHead, tag.c_str(), static_cast<long>(::getpid()),
                  serial.fetch_add(1), noise & 0xFFFFFFul, attempt, kTemporaryTail);
    return folder == "/" ? std::string("/") + name : folder + "/" + name;
}

// Removes the temporaries of this output (by `tag`) in `folder` that a process left which is
// gone: only regular files of this user, and only when no process of that number runs.
void removeStaleTemporaries(const std::string& folder, const std::string& tag) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::string head = std::string(kTemporaryHead) + tag + "-";
    const std::size_t tail = std::strlen(kTemporaryTail);
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= head.size() + tail || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail, tail, kTemporaryTail) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + head.size(), &end, 10);
        if (end == nullptr || *end != '-' || pid <= 0 || pid == static_cast<long>(::getpid())) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue; // alive, or not ours to ask
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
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

// One write's time under onEndingSignal, with its temporary files' names held for it.
class WritingScope {
public:
    WritingScope() { enterWriting(); }
    ~WritingScope() {
        for (TemporarySlot* slot : slots_) releaseTemporary(slot);
        leaveWriting();
    }
    WritingScope(const WritingScope&) = delete;
    WritingScope& operator=(const WritingScope&) = delete;
    // A handle for release(): the slot naming `path`, or nullptr.
    TemporarySlot* hold(const std::string& path) {
        TemporarySlot* slot = holdTemporary(path);
        if (slot != nullptr) slots_.push_back(slot);
        return slot;
    }
    void release(TemporarySlot*& slot) {
        if (slot == nullptr) return;
        for (TemporarySlot*& held : slots_)
            if (held == slot) held = nullptr;
        releaseTemporary(slot);
        slot = nullptr;
    }

private:
    std::vector<TemporarySlot*> slots_;
};

// The ending signals held back on this thread: the renames of a set of outputs are not cut
// between two of them by SIGINT, SIGTERM or SIGHUP (which come when the last is done).
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int sig : kEndingSignals) sigaddset(&ending, sig);
        ::pthread_sigmask(SIG_BLOCK, &ending, &previous_);
    }
    ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t previous_{};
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
        if (result.error == EACCES) return std::string(result.refusal) + "; not followed, nothing written";
        return std::string(result.refusal) + ", not a regular file; left as it is";
    case OutputStep::create:
    case OutputStep::write: return std::strerror(result.error);
    }
    return "failed";
}

namespace {

// The folder `path` names its entry in, and whether a link found there may be followed: in a
// folder with the sticky bit that anyone may write to, only a link of this user or of the
// folder's owner, as the kernel's protected_symlinks allows (so that a link planted by someone
// else does not lead a write to a file of this user's).
bool linkMayBeFollowed(const std::string& path, const struct stat& link) {
    struct stat folder {};
    if (::stat(folderOf(path).c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

constexpr const char* kForeignLink = "a link planted by another user in a shared folder";

// Whether every link met on the way to `path` may be followed as linkMayBeFollowed says: the
// links among its folders, the link it ends in, and the links on the way to what each of them
// points to. `budget` counts the links (the kernel follows no more than 40 for one path); past
// it the path is left for the system to refuse.
bool linksMayBeFollowed(const std::string& path, int& budget) {
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t slash = path.find('/', from);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > from) {
            const std::string prefix = path.substr(0, end);
            struct stat st {};
            if (::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                if (--budget < 0) return true;
                if (!linkMayBeFollowed(prefix, st)) return false;
                char buffer[4096];
                const ssize_t n = ::readlink(prefix.c_str(), buffer, sizeof buffer - 1);
                if (n > 0) {
                    const std::string points(buffer, static_cast<std::size_t>(n));
                    if (!linksMayBeFollowed(points[0] == '/' ? points : folderOf(prefix) + "/" + points, budget))
                        return false;
                }
            }
        }
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return true;
}

constexpr int kMostLinks = 40;

// What a link at `path` leads to: the file's own path, or a refusal (a link to nothing, or one
// that may not be followed).
OutputResult followLinks(const std::string& path, std::string& target) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        if (errno == ENOENT) return refused("a symbolic link to a missing file", ENOENT);
        return failed(OutputStep::create, errno);
    }
    target = resolved;
    std::free(resolved);
    return {};
}

// One output of a set: where it goes and its temporary file once written.
struct PendingOutput {
    std::string target, folder, temporary;
    TemporarySlot* slot = nullptr;
};

// The checks of a target before anything is written: a link followed (where it may be), what
// exists there a regular file that may be written. `st` and `exists` tell of the file found.
OutputResult checkTarget(const std::string& path, std::string& target, struct stat& st, bool& exists) {
    if (path.empty()) return failed(OutputStep::create, ENOENT);
    int budget = kMostLinks;
    if (!linksMayBeFollowed(path, budget)) return refused(kForeignLink, EACCES);
    // Through a symbolic link, the file it points to is written and the link stays.
    target = path;
    exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return failed(OutputStep::create, errno);
    if (exists && S_ISLNK(st.st_mode)) {
        if (const OutputResult followed = followLinks(path, target); !followed) return followed;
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
    return {};
}

// The bytes of one output in a fresh temporary file beside its target, flushed to the disk and
// closed. On failure nothing of it is left.
OutputResult writeTemporary(const std::string& path, std::span<const std::uint8_t> bytes, WritingScope& writing,
                            PendingOutput& pending) {
    struct stat st {};
    bool exists = false;
    if (const OutputResult checked = checkTarget(path, pending.target, st, exists); !checked) return checked;
    pending.folder = folderOf(pending.target);
    const std::string tag = outputTag(pending.target);
    removeStaleTemporaries(pending.folder, tag);

    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        pending.temporary = temporarySibling(pending.folder, tag, attempt);
        // Named for the signal handler before it exists, so that no moment is without it.
        pending.slot = writing.hold(pending.temporary);
        fd = ::open(pending.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int openError = errno;
            writing.release(pending.slot);
            pending.temporary.clear(); // not ours to remove
            if (openError != EEXIST) return failed(OutputStep::create, openError);
        }
    }
    if (fd < 0) return failed(OutputStep::create, EEXIST);

    auto abandon = [&](OutputResult why) {
        if (fd >= 0) ::close(fd);
        ::unlink(pending.temporary.c_str());
        writing.release(pending.slot);
        pending.temporary.clear();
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
    return {};
}

} // namespace

bool linksMayBeFollowed(const std::string& path) {
    int budget = kMostLinks;
    return linksMayBeFollowed(path, budget);
}

OutputResult writeOutputFiles(std::span<const OutputPart> parts, std::size_t* failedPart) {
    const FileSizeSignalHeld fileSizeSignalHeld;
    WritingScope writing;
    std::vector<PendingOutput> pending(parts.size());
    auto abandonAll = [&](std::size_t part, OutputResult why) {
        for (PendingOutput& p : pending) {
            if (p.temporary.empty()) continue;
            ::unlink(p.temporary.c_str());
            writing.release(p.slot);
        }
        if (failedPart != nullptr) *failedPart = part;
        return why;
    };
    // Every temporary file first; nothing is replaced until all are on the disk.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (const OutputResult written = writeTemporary(parts[i].path, parts[i].bytes, writing, pending[i]); !written)
            return abandonAll(i, written);
    }
    // A target that turned into something else while the bytes were written is still left alone.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        struct stat now {};
        if (::lstat(pending[i].target.c_str(), &now) == 0 && !S_ISREG(now.st_mode) && !S_ISLNK(now.st_mode))
            return abandonAll(i, refusedKind(now.st_mode));
    }
    // Then the renames, one short loop with the ending signals held back: only SIGKILL (or a
    // crash) between two of them leaves some outputs new and the others old.
    {
        const EndingSignalsHeld held;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (::rename(pending[i].temporary.c_str(), pending[i].target.c_str()) != 0)
                return abandonAll(i, failed(OutputStep::write, errno));
            pending[i].temporary.clear();
            writing.release(pending[i].slot);
        }
    }

    // The new names on the disk too; the files are in place whatever this says.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j) seen = pending[j].folder == pending[i].folder;
        if (seen) continue;
        const int dir = ::open(pending[i].folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
    }
    return {};
}

OutputResult writeOutputFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    const OutputPart part{path, bytes};
    return writeOutputFiles(std::span<const OutputPart>(&part, 1));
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
