/*
 * Converts key scripts between file bytes, lists of key words and text with key names. In the
 * bytes each word has its low byte first, and a word of 0 ends the script, so scriptWordsOfFile
 * and formatKeyList stop there. A script file is checked, read up to the fixed script size and
 * turned into a KeyScript, with each failure reported as a ScriptLoad value.
 */
#include "demoplayer/keyscript.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text_utils.h"
#include "demoplayer/keynames.h"

namespace demoplayer {

KeyScript keyScriptFromBytes(std::span<const std::uint8_t> bytes) {
    // Starting from zeros matters twice: the bytes are ORed in, and entries the input does not
    // reach stay 0 and so end the script.
    KeyScript script{};
    const std::size_t n = bytes.size() < kScriptBytes ? bytes.size() : kScriptBytes;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t& entry = script[i / 2];
        // Bytes 0D 1C make the entry 000Dh first and then 1C0Dh. An odd last byte leaves the high
        // byte 0.
        entry = static_cast<std::uint16_t>(entry | (i % 2 == 0 ? bytes[i] : bytes[i] << 8));
    }
    return script;
}

namespace {

// Sole owner of a descriptor, closing it on every return path. Copies are forbidden because two
// owners would close the same number twice; a negative value from a failed open is held but not
// closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Loops because read may deliver less than asked. An interrupted call is repeated; an end of file
// before n bytes counts as failure, for instance when the file shrank after its size was taken.
bool readAll(int fd, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace

ScriptFile readKeyScriptFile(const std::string& name) {
    ScriptFile file;
    if (name.empty()) {
        file.result = ScriptLoad::NoName;
        return file;
    }
    // O_NONBLOCK lets open return at once for a FIFO that has no writer.
    FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // The order counts: fstat needs an open descriptor, and st_mode means something only after
    // fstat succeeded. Missing permission also ends up as NotFound.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        file.result = ScriptLoad::NotFound;
        return file;
    }
    file.fileBytes = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (file.fileBytes == 0) {
        file.result = ScriptLoad::Empty;
        return file;
    }
    // A regular file: reads block as usual; the flag only kept open() from waiting.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    std::array<std::uint8_t, kScriptBytes> bytes{};
    // Only the first kScriptBytes are read, while fileBytes keeps the full size of the file.
    const std::size_t n = file.fileBytes < kScriptBytes ? file.fileBytes : kScriptBytes;
    if (!readAll(fd.get(), bytes.data(), n)) {
        file.result = ScriptLoad::ReadError;
        return file;
    }
    file.script = keyScriptFromBytes(std::span(bytes.data(), n));
    return file;
}

// Stops at the first unknown key; the words read before it stay in the list, next to the error and
// its line number.
KeyList parseKeyList(std::string_view text) {
    KeyList list;
    int line = 1;
    std::size_t i = 0;
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (isBlank(c)) {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else {
            const std::size_t start = i;
            while (i < text.size() && text[i] != '\n' && !isBlank(text[i])) ++i;
            // A '#' inside a token starts no comment: "F1#x" is looked up as a whole and refused.
            const std::string_view token = text.substr(start, i - start);
            const auto word = keyWordForName(token);
            if (!word) {
                list.error = "unknown key \"" + kalvar::visibleText(token) + "\"";
                list.errorLine = line;
                return list;
            }
            list.words.push_back(*word);
        }
    }
    return list;
}

std::string formatKeyList(std::span<const std::uint16_t> words) {
    std::string out;
    for (std::size_t i = 0; i < words.size() && i < kScriptEntries && words[i] != 0; ++i) {
        out += nameForKeyWord(words[i]);
        out += '\n';
    }
    return out;
}

std::vector<std::uint16_t> scriptWordsOfFile(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        // Bytes 1B 01 61 give 011Bh and 0061h: a missing last byte counts as 0. Unlike
        // keyScriptFromBytes, this loop has no limit on the number of words.
        const std::uint16_t high = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const auto word = static_cast<std::uint16_t>(bytes[i] | high << 8);
        if (word == 0) break;
        words.push_back(word);
    }
    return words;
}

std::vector<std::uint8_t> scriptBytesOfWords(std::span<const std::uint16_t> words) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * words.size() + 2);
    for (std::uint16_t w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    // A list of exactly kScriptEntries words fills the script and gets no ending word. Any other
    // length does, so Enter alone becomes 0D 1C 00 00.
    if (words.size() != kScriptEntries) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

} // namespace demoplayer
