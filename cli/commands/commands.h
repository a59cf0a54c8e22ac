// The commands of the headless front end. Each returns the process exit status and writes its
// output to `out` and any failure, as one line naming the file and the reason, to `err`.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/settings.h"
#include "storage/file_access.h"

namespace kalvar {
class Synthesizer;
}

namespace kalvar::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;   // unknown field, bad value, bad option
inline constexpr int kExitFile = 3;    // a signal file was refused (missing, short, ...) or not written

struct SimulateOptions {
    std::optional<std::string> output;      // default: saveFileName
    std::optional<std::uint32_t> seed;      // default: the time of day, as the program seeds
    std::vector<std::string> assignments;   // FIELD=VALUE, in order
    std::optional<std::string> number;      // seven digits: the answer an exchange sends for it
    std::optional<std::string> category;    // one digit, with --number
};

struct DecodeOptions {
    std::vector<std::string> files; // signal or audio files, folders (their files), "-" standard input
    std::vector<std::string> assignments;
    bool json = false;
};

// Defaults, the assignments and their derivations, the seed, the answer synthesis, then the
// signal file written as Save writes it.
int runSimulate(const SimulateOptions& options, std::ostream& out, std::ostream& err);

// Defaults and assignments, the file loaded as Load reads it, its header taken as the signal
// view takes it, one serial run, and per switched-on algorithm its Category and Number. Several
// files (a folder: its files in name order) are decoded one after the other, each line naming
// its file. Exit status: 0 when every file was decoded, kExitFile when one was refused (the
// others are still decoded), kExitUsage for a bad assignment.
int runDecode(const DecodeOptions& options, std::ostream& out, std::ostream& err);

// Silences the program's beeps: the front end reports failures by exit status and message.
void keepQuiet(Settings& settings);

// After an answer was synthesized: a warning on `err` when it runs beyond the signal, which then
// holds only its first part (the workbench makes the same signal).
void warnWhenAnswerIsCut(const Synthesizer& synthesizer, std::uint32_t sampleCount, const std::string& command,
                         std::ostream& err);

// The warning line about audio its header announces but the file does not give (bytes missing
// from the data, or frames that could not be read), "" when nothing is missing: "kalvar-cli:
// FILE: warning: ... (the file is cut short or damaged); DONE what is there".
std::string missingAudioWarning(const std::string& file, std::uint64_t missingBytes, std::uint64_t missingFrames,
                                const std::string& done);
// The warning line about samples that were no numbers (NaN, infinite), "" when there were none.
std::string nonFiniteWarning(const std::string& file, std::uint64_t samples);

// "-" as an output name: standard output (simulate, export-wav, render). Nothing else goes to
// standard output then; the command's own lines go to standard error.
bool isStandardStream(const std::string& path);
// An output option given without a file or with "-" (--csv, --json): standard output.
bool toStandardOutput(const std::optional<std::string>& target);
// Why `path` cannot take a file written whole (a folder, a pipe or a device, a link to nothing,
// no folder to write in, no right to write), or an empty text. Only asks the file system: nothing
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
