#include "machine/output_file.h"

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

namespace machine {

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
    return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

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
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporarySibling(folder, attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return failed(OutputStep::create, errno);
    }
    if (fd < 0) return failed(OutputStep::create, EEXIST);

    auto abandon = [&](OutputResult why) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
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

    // The new name on the disk too; the file is in place whatever this says.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

OutputResult writeStandardOutput(std::span<const std::uint8_t> bytes) {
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

} // namespace machine
