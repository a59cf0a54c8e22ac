#include "storage/standard_input.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/settings.h"

namespace kalvar {

namespace {

FileOutcome refusal(FileFault fault, std::string detail = {}, int osError = 0) {
    FileOutcome o;
    o.fault = fault;
    o.detail = std::move(detail);
    o.osError = osError;
    return o;
}

} // namespace

FileOutcome readStandardInput(std::vector<std::uint8_t>& bytes, std::size_t limit) {
    bytes.clear();
    constexpr int fd = STDIN_FILENO;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refusal(FileFault::unreadable, {}, errno);
    if (::isatty(fd))
        return refusal(FileFault::unreadable, "standard input is a terminal: pipe or redirect a file into it");
    if (S_ISDIR(st.st_mode)) return refusal(FileFault::unreadable, {}, EISDIR);
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode))
        return refusal(FileFault::unreadable, "standard input is a device, not a file");
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        const auto left = static_cast<std::uint64_t>(st.st_size - (at > 0 ? at : 0));
        if (left > limit) {
            return refusal(FileFault::unreadable, "standard input holds more than " + std::to_string(limit) +
                                                      " bytes; give the file by its name");
        }
        bytes.reserve(static_cast<std::size_t>(left));
    }
    std::vector<std::uint8_t> chunk(65536);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor left non-blocking by whoever handed it to us: wait for more.
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, -1) < 0 && errno != EINTR) return refusal(FileFault::unreadable, {}, errno);
                continue;
            }
            return refusal(FileFault::unreadable, {}, errno);
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > limit) {
            bytes.clear();
            return refusal(FileFault::unreadable, "standard input holds more than " + std::to_string(limit) +
                                                      " bytes; give the file by its name");
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    if (bytes.empty()) return refusal(FileFault::empty);
    return {};
}

} // namespace kalvar
