/*
 * Reads signal files into a sample block, hands whole-file writing to the host layer, and renames
 * files without replacing one. Reading goes from opening a regular file, through one bounded read,
 * to a check of the header against the length; bytes from memory or a pipe enter at that check, so
 * the same rules hold for them. A refused input is also looked at for what kind of file it is.
 * Each step reports through a FileOutcome, which describeFileOutcome turns into one line of text.
 */
#include "storage/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "base/settings.h"
#include "host/output_file.h"
#include "storage/file_kinds.h"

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
        // A read of 0 is the end of the file, so a result below `size` means that the file ended,
        // not that the read was cut short.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Owns one descriptor and closes it on every way out. It cannot be copied: two owners would close
// the same number twice, and by then it might belong to another file.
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
        // Forgotten before the close, so that the destructor cannot close the number again, even
        // when the close fails.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// A refusal keeps the words of what the target is, so that the message says it.
FileOutcome outcomeOfOutput(const host::OutputResult& result) {
    switch (result.step) {
    case host::OutputStep::done: return {};
    case host::OutputStep::refused: {
        FileOutcome o = fail(FileFault::cannotCreate, result.error);
        o.detail = host::describeOutputFailure(result);
        return o;
    }
    case host::OutputStep::create: return fail(FileFault::cannotCreate, result.error);
    case host::OutputStep::write: return fail(FileFault::cannotWrite, result.error);
    }
    // Reached only by a step outside the enumerators; it still counts as a failure.
    return fail(FileFault::cannotWrite, result.error);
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
    // An outcome carries either a system error or a detail here; the system's words win when
    // osError is set.
    case FileFault::unreadable: return o.osError == 0 ? withDetail("unreadable") : withOs("unreadable");
    case FileFault::empty: return "empty";
    case FileFault::shorterThanHeader:
        return "shorter than its header (" + std::to_string(o.neededBytes) + " bytes needed, " +
               std::to_string(o.fileBytes) + " present)";
    case FileFault::longerThanHeader:
        return "longer than its header (" + std::to_string(o.neededBytes) + " bytes expected, " +
               (o.fileBytesAtLeast ? "at least " : "") + std::to_string(o.fileBytes) + " present)";
    case FileFault::countTooLarge:
        // The count is won back from neededBytes, which holds count + 4: 50004 bytes needed prints
        // as 50000.
        return "count above " + std::to_string(kMaxSamples) + " (" +
               std::to_string(o.neededBytes - kSignalHeaderBytes) + ")" + (o.detail.empty() ? "" : "; " + o.detail);
    case FileFault::zeroRate: return "frequency 0";
    case FileFault::cannotCreate: return o.detail.empty() ? withOs("cannot create") : o.detail;
    case FileFault::cannotWrite: return withOs("cannot write");
    case FileFault::tooManySamples: return "signal of more than " + std::to_string(kMaxSamples) + " samples";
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
    // Low byte first: the bytes 0x10 0x27 give 0x2710, a count of 10000. Built from single bytes,
    // it does not depend on the machine's byte order or on alignment.
    return static_cast<std::uint16_t>(block[0] | (block[1] << 8));
}

std::uint16_t blockRate(std::span<const std::uint8_t, kSampleBlockBytes> block) {
    return static_cast<std::uint16_t>(block[2] | (block[3] << 8));
}

// Writes only the four header bytes. Neither the count nor the rate is checked, and the samples
// stay as they are.
void setBlockHeader(std::span<std::uint8_t, kSampleBlockBytes> block, std::uint16_t count, std::uint16_t rate) {
    block[0] = static_cast<std::uint8_t>(count & 0xFF);
    block[1] = static_cast<std::uint8_t>(count >> 8);
    block[2] = static_cast<std::uint8_t>(rate & 0xFF);
    block[3] = static_cast<std::uint8_t>(rate >> 8);
}

int openRegularFile(const std::string& path, FileOutcome& failure) {
    // O_NONBLOCK keeps a pipe without a writer from holding up the open, O_NOCTTY keeps a terminal
    // from becoming the controlling one, and O_CLOEXEC keeps the descriptor from programs started
    // later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        // A path that runs through something that is not a folder (ENOTDIR) counts as missing too.
        // Other errors, such as a refused permission, are unreadable.
        failure = fail(e == ENOENT || e == ENOTDIR ? FileFault::missing : FileFault::unreadable, e);
        return -1;
    }
    struct stat st {};
    int refusal = 0;
    // The check is made on the open descriptor and not on the name, so it speaks of the very file
    // that will be read, even if the name is given to another meanwhile.
    if (::fstat(fd, &st) != 0) {
        refusal = errno;
    } else if (S_ISDIR(st.st_mode)) {
        // No system call failed here; the error numbers are chosen so that the outcome has words,
        // "Is a directory" for a folder.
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
    // Cleared here as well as in readSignalBytes, because a file that cannot be opened or read
    // never gets that far.
    std::fill(block.begin(), block.end(), std::uint8_t{0});

    FileOutcome refused;
    const int fd = openRegularFile(path, refused);
    if (fd < 0) return refused;
    Descriptor file(fd);

    // A signal file is at most a block long and a few bytes; the file's length tells the rest.
    static thread_local std::array<std::uint8_t, kSampleBlockBytes + kSignalTrailingBytes + 1> bytes;
    // The buffer holds one byte more than the longest acceptable file: 50001 + 127 = 50128, and
    // 50129 are asked for. Thus a file that is too long shows itself even if its length cannot be
    // learned. Each thread has its own buffer, reused from call to call.
    const ssize_t read = readFully(fd, bytes.data(), bytes.size());
    if (read < 0) return fail(FileFault::unreadable, errno);
    struct stat st {};
    // Takes the file's length when it exceeds what was read, for the message: of a file of 200000
    // bytes 50129 are read, but 200000 are reported. If fstat fails, the bytes read have to do.
    const std::uint64_t whole = ::fstat(fd, &st) == 0 && st.st_size > read ? static_cast<std::uint64_t>(st.st_size)
                                                                           : static_cast<std::uint64_t>(read);
    file.close();
    return readSignalBytes(std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(read)), whole, false,
                           block);
}

FileOutcome readSignalBytes(std::span<const std::uint8_t> bytes, std::span<std::uint8_t, kSampleBlockBytes> block) {
    return readSignalBytes(bytes, bytes.size(), false, block);
}

namespace {

// The order of the checks matters. The header goes into the block first, since blockCount and
// blockRate read it from there, and the count is limited before any sample is copied, so that the
// copy cannot run past the block. A refusal after that point leaves the header in the block.
FileOutcome checkSignalBytes(std::span<const std::uint8_t> bytes, std::uint64_t wholeBytes, bool atLeast,
                             std::span<std::uint8_t, kSampleBlockBytes> block) {
    auto sized = [&](FileFault fault, std::size_t needed) {
        FileOutcome o = fail(fault);
        // Lengths beyond 32 bits are held at the largest value instead of wrapping round to a
        // small one.
        o.fileBytes =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(wholeBytes, std::numeric_limits<std::uint32_t>::max()));
        o.fileBytesAtLeast = atLeast;
        o.neededBytes = static_cast<std::uint32_t>(needed);
        return o;
    };
    if (bytes.empty()) return fail(FileFault::empty);
    if (bytes.size() < kSignalHeaderBytes) return sized(FileFault::shorterThanHeader, kSignalHeaderBytes);
    std::copy_n(bytes.begin(), kSignalHeaderBytes, block.begin());
    const std::uint16_t count = blockCount(block);
    // A count of 10000 needs 10004 bytes. Inputs of 10004 to 10131 bytes are accepted, and 10132
    // is longer than its header.
    const std::size_t needed = kSignalHeaderBytes + count;
    if (count > kMaxSamples) return sized(FileFault::countTooLarge, needed);
    if (blockRate(block) == 0) return fail(FileFault::zeroRate);
    // Too short is judged by the bytes at hand, as those are what gets copied; too long by the
    // whole length, as the bytes may be only the beginning.
    if (bytes.size() < needed) return sized(FileFault::shorterThanHeader, needed);
    if (wholeBytes > needed + kSignalTrailingBytes) return sized(FileFault::longerThanHeader, needed);
    std::copy_n(bytes.begin() + kSignalHeaderBytes, count, block.begin() + kSignalHeaderBytes);
    FileOutcome ok;
    // Both sizes are count + 4; ignored bytes after the samples are not counted.
    ok.fileBytes = static_cast<std::uint32_t>(needed);
    ok.neededBytes = static_cast<std::uint32_t>(needed);
    return ok;
}

} // namespace

FileOutcome readSignalBytes(std::span<const std::uint8_t> bytes, std::uint64_t wholeBytes, bool atLeast,
                            std::span<std::uint8_t, kSampleBlockBytes> block) {
    std::fill(block.begin(), block.end(), std::uint8_t{0});
    // The whole can never be less than the bytes given, so a smaller `wholeBytes` is raised to
    // that.
    FileOutcome o = checkSignalBytes(bytes, std::max<std::uint64_t>(wholeBytes, bytes.size()), atLeast, block);
    // The first few KiB tell what a file is, as far as its content can.
    constexpr std::size_t kLook = 4096;
    // `!o` means refused. The kind stays unknown for an accepted signal and for an empty input,
    // which has no content to judge.
    if (!o && o.fault != FileFault::empty)
        o.kind = recogniseFileKind(bytes.first(std::min(bytes.size(), kLook)), o.fault);
    return o;
}

FileOutcome writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    return outcomeOfOutput(host::writeOutputFile(path, bytes));
}

FileOutcome writeWholeFiles(std::span<const WholeFile> files, std::size_t& failed) {
    std::vector<host::OutputPart> parts;
    parts.reserve(files.size());
    for (const WholeFile& file : files) parts.push_back({file.path, file.bytes});
    // Set beforehand, so it has a value whatever happens; 0 may also mean the first file, so it
    // tells something only when the outcome is a failure.
    failed = 0;
    return outcomeOfOutput(host::writeOutputFiles(parts, &failed));
}

FileOutcome writeToStandardOutput(std::span<const std::uint8_t> bytes) {
    return outcomeOfOutput(host::writeStandardOutput(bytes));
}

namespace detail {

FileOutcome renameByLink(const std::string& from, const std::string& to) {
    // link() itself refuses an existing name, so no separate check is needed that another program
    // could overtake. Until the unlink below, the file has both names.
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int e = errno;
        if (e == EEXIST) return fail(FileFault::targetExists, e);
        if (e == ENOENT) return fail(FileFault::missing, e);
        return fail(FileFault::renameFailed, e);
    }
    if (::unlink(from.c_str()) != 0) {
        // The error is saved before the new name is removed, as that call may change errno. Taking
        // the new name away puts things back as they were, with the file under its old name only.
        const int e = errno;
        ::unlink(to.c_str());
        return fail(FileFault::renameFailed, e);
    }
    return {};
}

} // namespace detail

FileOutcome renameNoReplace(const std::string& from, const std::string& to) {
    // The kernel would answer ENOENT for an empty name, which would be told as a missing file;
    // here it is a failed rename.
    if (from.empty() || to.empty()) return fail(FileFault::renameFailed, ENOENT);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int e = errno;
    switch (e) {
    case EEXIST: return fail(FileFault::targetExists, e);
    case ENOENT: return fail(FileFault::missing, e);
    // EINVAL is a file system that does not know the flag, ENOSYS a kernel without the call. A
    // cause that has nothing to do with the flag meets its own error again in the fallback.
    case EINVAL:
    case ENOSYS:
    case ENOTSUP:
        // The file system (or the kernel) cannot refuse a replacement atomically.
        return detail::renameByLink(from, to);
    default: return fail(FileFault::renameFailed, e);
    }
}

} // namespace kalvar
