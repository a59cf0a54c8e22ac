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
#include "cli/common/exit_codes.h"
#include "cli/common/raw_input.h"

namespace kalvar {
class Synthesizer;
}

namespace kalvar::cli {

struct SimulateOptions {
    std::optional<std::string> output;    // default: saveFileName
    std::optional<std::uint32_t> seed;    // default: the time of day, as the program seeds
    std::vector<std::string> assignments; // FIELD=VALUE, in order
    std::optional<std::string> number;    // seven digits: the answer an exchange sends for it
    std::optional<std::string> category;  // one digit, with --number
};

struct DecodeOptions {
    std::vector<std::string> files; // signal or audio files, folders (their files), "-" standard input
    std::vector<std::string> assignments;
    bool json = false;
    RawInputOptions raw; // --raw: the inputs are headerless audio of this kind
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

} // namespace kalvar::cli
