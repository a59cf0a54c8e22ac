#include "storage/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/settings.h"

namespace kalvar {

namespace {

FileOutcome fail(FileFault fault, int osError = 0) {
    FileOutcome o;
    o.fault = fault;
    o.osError = osError;
    return o;
}

// Reads up to `size` bytes, retrying interrupted and partial reads. Returns the number of
// bytes read, or -1 with errno set.
ssize_t readFully(int fd, std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, into + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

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

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result; the destructor then does nothing.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A fresh name for the temporary file beside the target; short, so that it fits any folder
// whatever the length of the target's own name.
std::string temporarySibling(const std::string& folder, unsigned attempt) {
    static std::atomic<unsigned> serial{0};
    char name[64];
    std::snprintf(name, sizeof name, ".kalvar-%ld-%u-%u.tmp", static_cast<long>(::getpid()),
                  serial.fetch_add(1), attempt);
    return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

} // namespace

std::string describeFileOutcome(const FileOutcome& o) {
    auto withOs = [&](const char* what) {
        std::string s = what;
        if (o.osError != 0) {
            s += " (";
            s += std::strerror(o.osError);
            s += ")";
        }
        return s;
    };
    auto withDetail = [&](const char* what) {
        std::string s = what;
        if (!o.detail.empty()) s += " (" + o.detail + ")";
        return s;
    };
    switch (o.fault) {
    case FileFault::none: return {};
    case FileFault::missing: return withOs("missing");
    case FileFault::unreadable: return o.osError == 0 ? withDetail("unreadable") : withOs("unreadable");
    case FileFault::empty: return "empty";
    case FileFault::shorterThanHeader:
        return "shorter than its header (" + std::to_string(o.neededBytes) + " bytes needed, " +
               std::to_string(o.fileBytes) + " present)";
    case FileFault::countTooLarge:
        return "count above " + std::to_string(kMaxSamples) + " (" +
               std::to_string(o.neededBytes - kSignalHeaderBytes) + ")" + (o.detail.empty() ? "" : "; " + o.detail);
    case FileFault::zeroRate: return "frequency 0";
    case FileFault::cannotCreate: return withOs("cannot create");
    case FileFault::cannotWrite: return withOs("cannot write");
    case FileFault::tooManySamples:
        return "signal of more than " + std::to_string(kMaxSamples) + " samples";
    case FileFault::targetExists: return "target exists";
    case FileFault::renameFailed: return withOs("cannot rename");
    case FileFault::notAudio: return withDetail("not audio");
    case FileFault::badAudio: return withDetail("unsupported or damaged audio");
    case FileFault::noSuchChannel: return withDetail("no such channel");
    case FileFault::noAudio: return withDetail("no audio");
    case FileFault::rateOutOfReach: return withDetail("sampling rate out of reach");
    }
    return "failed";
}

std::uint16_t blockCount(std::span<const std::uint8_t, kSampleBlockBytes> block) {
    return static_cast<std::uint16_t>(block[0] | (block[1] << 8));
}

std::uint16_t blockRate(std::span<const std::uint8_t, kSampleBlockBytes> block) {
    return static_cast<std::uint16_t>(block[2] | (block[3] << 8));
}

void setBlockHeader(std::span<std::uint8_t, kSampleBlockBytes> block, std::uint16_t count, std::uint16_t rate) {
    block[0] = static_cast<std::uint8_t>(count & 0xFF);
    block[1] = static_cast<std::uint8_t>(count >> 8);
    block[2] = static_cast<std::uint8_t>(rate & 0xFF);
    block[3] = static_cast<std::uint8_t>(rate >> 8);
}

int openRegularFile(const std::string& path, FileOutcome& failure) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        failure = fail(e == ENOENT || e == ENOTDIR ? FileFault::missing : FileFault::unreadable, e);
        return -1;
    }
    struct stat st {};
    int refusal = 0;
    if (::fstat(fd, &st) != 0) {
        refusal = errno;
    } else if (S_ISDIR(st.st_mode)) {
        refusal = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        refusal = EINVAL;
    }
    if (refusal != 0) {
        ::close(fd);
        failure = fail(FileFault::unreadable, refusal);
        return -1;
    }
    return fd;
}

FileOutcome readSignalFile(const std::string& path, std::span<std::uint8_t, kSampleBlockBytes> block) {
    std::fill(block.begin(), block.end(), std::uint8_t{0});

    FileOutcome refused;
    const int fd = openRegularFile(path, refused);
    if (fd < 0) return refused;
    Descriptor file(fd);

    const ssize_t head = readFully(fd, block.data(), kSignalHeaderBytes);
    if (head < 0) return fail(FileFault::unreadable, errno);
    if (head == 0) return fail(FileFault::empty);
    if (static_cast<std::size_t>(head) < kSignalHeaderBytes) {
        FileOutcome o = fail(FileFault::shorterThanHeader);
        o.fileBytes = static_cast<std::uint32_t>(head);
        o.neededBytes = kSignalHeaderBytes;
        return o;
    }
    const std::uint16_t count = blockCount(block);
    const std::size_t needed = kSignalHeaderBytes + count;
    if (count > kMaxSamples) {
        FileOutcome o = fail(FileFault::countTooLarge);
        o.neededBytes = static_cast<std::uint32_t>(needed);
        return o;
    }
    if (blockRate(block) == 0) return fail(FileFault::zeroRate);

    const ssize_t body = readFully(fd, block.data() + kSignalHeaderBytes, count);
    if (body < 0) return fail(FileFault::unreadable, errno);
    if (static_cast<std::size_t>(body) < count) {
        FileOutcome o = fail(FileFault::shorterThanHeader);
        o.fileBytes = static_cast<std::uint32_t>(kSignalHeaderBytes + static_cast<std::size_t>(body));
        o.neededBytes = static_cast<std::uint32_t>(needed);
        return o;
    }
    file.close();
    FileOutcome ok;
    ok.fileBytes = static_cast<std::uint32_t>(needed);
    ok.neededBytes = static_cast<std::uint32_t>(needed);
    return ok;
}

FileOutcome writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (path.empty()) return fail(FileFault::cannotCreate, ENOENT);

    // Writing through a symbolic link writes the file it points to, as opening it would.
    std::string target = path;
    struct stat st {};
    bool exists = ::lstat(target.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return fail(FileFault::cannotCreate, errno);
        target = resolved;
        std::free(resolved);
        exists = ::stat(target.c_str(), &st) == 0;
    } else if (!exists && errno != ENOENT) {
        return fail(FileFault::cannotCreate, errno);
    }
    if (exists) {
        if (S_ISDIR(st.st_mode)) return fail(FileFault::cannotCreate, EISDIR);
        if (!S_ISREG(st.st_mode)) return fail(FileFault::cannotCreate, EINVAL);
        // The old file must be writable, as it would have to be for overwriting it in place.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) return fail(FileFault::cannotCreate, errno);
        ::close(probe);
    }

    const std::string folder = folderOf(target);
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporarySibling(folder, attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return fail(FileFault::cannotCreate, errno);
    }
    if (fd < 0) return fail(FileFault::cannotCreate, EEXIST);

    Descriptor file(fd);
    auto abandon = [&](int e) {
        ::unlink(temporary.c_str());
        return fail(FileFault::cannotWrite, e);
    };
    if (exists) (void)::fchmod(fd, st.st_mode & 07777);
    if (!writeFully(fd, bytes.data(), bytes.size())) return abandon(errno);
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return abandon(errno);
    if (!file.close()) return abandon(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(errno);
    return {};
}

namespace detail {

FileOutcome renameByLink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int e = errno;
        if (e == EEXIST) return fail(FileFault::targetExists, e);
        if (e == ENOENT) return fail(FileFault::missing, e);
        return fail(FileFault::renameFailed, e);
    }
    if (::unlink(from.c_str()) != 0) {
        const int e = errno;
        ::unlink(to.c_str());
        return fail(FileFault::renameFailed, e);
    }
    return {};
}

} // namespace detail

FileOutcome renameNoReplace(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return fail(FileFault::renameFailed, ENOENT);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int e = errno;
    switch (e) {
    case EEXIST: return fail(FileFault::targetExists, e);
    case ENOENT: return fail(FileFault::missing, e);
    case EINVAL:
    case ENOSYS:
    case ENOTSUP:
        // The file system (or the kernel) cannot refuse a replacement atomically.
        return detail::renameByLink(from, to);
    default: return fail(FileFault::renameFailed, e);
    }
}

} // namespace kalvar
