// kalvar-cli's command line: the words of argv read into the options of the command they name.
// The only place that knows the parser (CLI11); the commands take the plain option structs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/audio_commands.h"
#include "cli/commands/commands.h"
#include "cli/commands/merge_command.h"
#include "cli/commands/render_command.h"
#include "cli/limits/limits_command.h"
#include "cli/stream/listen.h"
#include "cli/stream/scan.h"
#include "cli/sweep/sweep_command.h"

namespace kalvar::cli {

enum class Command : std::uint8_t {
    simulate,
    decode,
    render,
    scan,
    listen,
    sweep,
    merge,
    importWav,
    exportWav,
    fields,
    limits,
};

// The command chosen and its options (those of the other commands stay at their defaults).
struct CommandLine {
    Command command = Command::decode;
    SimulateOptions simulate;
    DecodeOptions decode;
    RenderOptions render;
    ScanOptions scan;
    ListenOptions listen;
    SweepOptions sweep;
    MergeOptions merge;
    ImportWavOptions importWav;
    ExportWavOptions exportWav;
    LimitsOptions limits;
};

// Reads the command line into `line`. Nothing when a command is to run; else the exit status
// of a program that ends here: the help or the version printed on standard output (0), or a
// usage error said on standard error (kExitUsage): an unknown command, option or value.
// `limitReceivers` are the names limits --receiver takes, for its help.
std::optional<int> parseCommandLine(int argc, const char* const* argv, const std::vector<std::string>& limitReceivers,
                                    CommandLine& line);

} // namespace kalvar::cli
