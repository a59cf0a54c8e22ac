// Where a command's output goes: a file written whole, or "-" for standard output, and the
// checks made of a target before a run; the check at exit that standard output lost nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "storage/file_access.h"

namespace kalvar::cli {

// "-" as an output name: standard output (simulate, export-wav, render). Nothing else goes to
// standard output then; the command's own lines go to standard error.
bool isStandardStream(const std::string& path);
// An output option given without a file or with "-" (--csv, --json): standard output.
bool toStandardOutput(const std::optional<std::string>& target);
// Why `path` cannot take a file written whole (a folder, a pipe or a device, a link to nothing,
// a link of another user's in a shared folder, no folder to write in, no right to write), or an
// empty text. Only asks the file system: nothing
// is opened, so a pipe or a device costs no waiting. Commands check their outputs so before a run.
std::string outputTargetRefusal(const std::string& path);
// The name of an output in a message: "standard output" for "-".
std::string outputName(const std::string& path);
// Writes a command's output whole: to standard output for "-", else as writeWholeFile does.
FileOutcome writeCommandOutput(const std::string& path, std::span<const std::uint8_t> bytes);
// For atexit: flushes what the program wrote to standard output and, when any of it was lost
// (a full device, a closed descriptor), says so and ends the program with kExitFile.
void checkStandardOutputAtExit();
// A command that has said itself that standard output failed; the check at exit then says
// nothing more.
void standardOutputFailureReported();

// Whether two names lead to one file: the same file when both exist (through links too), else
// the same path once "." and ".." and links of the folders are resolved.
bool sameFile(const std::string& a, const std::string& b);

} // namespace kalvar::cli
