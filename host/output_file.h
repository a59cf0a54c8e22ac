// Writing a program's output file whole, and nothing else: the one way every output of the
// programs reaches the disk (signal files, audio files, screenshots, key scripts, ...).
//
// The bytes go to a fresh temporary file in the target's own folder (a unique name, created
// exclusively, so that nothing planted under a guessable name is followed), are written,
// flushed to the disk and closed, and only then renamed over the target. Any failure removes
// the temporary file and leaves the target as it was.
//
// - A target that exists and is not a regular file (a folder, a named pipe, a device, a
//   socket) is refused and left alone; nothing opens it, so a named pipe never blocks.
// - A symbolic link to a regular file is written where it points; the link stays. A symbolic
//   link to nothing is refused: the name it holds may not be what the user meant to create.
// - An existing target keeps its permission bits (and, where allowed, its owner); a new file
//   gets 0666 less the umask, as any program's new file does.
//
// This library sits below everything else and needs only the C library, so that every
// program, however small, can use it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace host {

enum class OutputStep : std::uint8_t {
    done,
    refused, // the target exists and is no regular file, or is a link to nothing
    create,  // the target's folder, or the temporary file in it, could not be made
    write,   // writing, flushing, closing or the final rename failed
};

struct OutputResult {
    OutputStep step = OutputStep::done;
    int error = 0;                 // errno of the failing call; for a refusal EISDIR, EINVAL or ENOENT
    const char* refusal = nullptr; // for a refusal: what the target is, e.g. "a named pipe"

    explicit operator bool() const { return step == OutputStep::done; }
};

// One line for a failure: "a named pipe, not a regular file; left as it is", or the system's
// words for the error ("No space left on device"). Empty for success.
std::string describeOutputFailure(const OutputResult& result);

// Writes `bytes` as the whole file `path`, as described above.
OutputResult writeOutputFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Writes `bytes` to standard output (the "-" of a command line): every byte, retried when
// interrupted. A full device, or a pipe whose reader has gone (reported, not left to kill the
// program with SIGPIPE), is a write failure. A regular file behind it is flushed to the disk.
OutputResult writeStandardOutput(std::span<const std::uint8_t> bytes);

} // namespace host
