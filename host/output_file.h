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
//   In a folder with the sticky bit that anyone may write to (/tmp, a shared drop folder), a
//   link (the target's or one of its folders') is followed only when it belongs to this user
//   or to the folder's owner, as the
//   kernel's protected_symlinks would allow; another's is refused, so that a link planted
//   there does not lead the write to one of this user's files.
// - An existing target keeps its permission bits (and, where allowed, its owner); a new file
//   gets 0666 less the umask, as any program's new file does.
//
// - The temporary file's name, ".kalvar-TAG-PID-....tmp", tells the output (TAG, of the host and
//   the target's name) and the process: a write removes the temporaries of its output that a
//   process left which no longer runs (one ended by SIGKILL or a power cut).
//
// writeOutputFiles writes several outputs of one run as one set: every temporary file first,
// then, when all are written and flushed, the renames in one short loop (SIGINT, SIGTERM and
// SIGHUP held back during it). A failure before the loop removes every temporary and leaves
// every old output as it was; only a SIGKILL or a crash inside the loop, or a rename that
// fails there, can leave the set part new and part old.
//
// This library sits below everything else and needs only the C library, so that every
// program, however small, can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace host {

enum class OutputStep : std::uint8_t {
    done,
    refused, // the target exists and is no regular file, is a link to nothing, or one not followed
    create,  // the target's folder, or the temporary file in it, could not be made
    write,   // writing, flushing, closing or the final rename failed
};

struct OutputResult {
    OutputStep step = OutputStep::done;
    int error = 0;                 // errno of the failing call; for a refusal EISDIR, EINVAL, ENOENT or EACCES
    const char* refusal = nullptr; // for a refusal: what the target is, e.g. "a named pipe"

    explicit operator bool() const { return step == OutputStep::done; }
};

// One line for a failure: "a named pipe, not a regular file; left as it is", or the system's
// words for the error ("No space left on device"). Empty for success.
std::string describeOutputFailure(const OutputResult& result);

// Writes `bytes` as the whole file `path`, as described above.
OutputResult writeOutputFile(const std::string& path, std::span<const std::uint8_t> bytes);

// One output of a set.
struct OutputPart {
    std::string path;
    std::span<const std::uint8_t> bytes;
};
// Writes every part as writeOutputFile does, as one set (see above). On failure `failedPart`
// (when given) is the index of the part that failed.
OutputResult writeOutputFiles(std::span<const OutputPart> parts, std::size_t* failedPart = nullptr);

// False when the way to `path` takes a link that the writer refuses to follow: one of another
// user's in a shared folder, as above, whether `path` itself, one of its folders or a link on
// the way to what they point to. True for anything else.
bool linksMayBeFollowed(const std::string& path);

// Writes `bytes` to standard output (the "-" of a command line): every byte, retried when
// interrupted. A full device, or a pipe whose reader has gone (reported, not left to kill the
// program with SIGPIPE), is a write failure. A regular file behind it is flushed to the disk.
OutputResult writeStandardOutput(std::span<const std::uint8_t> bytes);

} // namespace host
