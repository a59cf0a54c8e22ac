// The options several commands share, each defined once: --set, --channel with --mix, --raw
// with --input-rate and --channels, --rate,
// --jobs, --no-progress, an output file that may be left out (--csv, --json [FILE]), and the check of a --plot
// name; and the check of every value the command line takes.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "cli/common/raw_input.h"

namespace kalvar::cli {

// --set FIELD=VALUE, repeatable, in order. `help` says when the assignments apply.
CLI::Option* addSetOption(CLI::App& command, std::vector<std::string>& assignments, const std::string& help);

// --channel N (from 1) of an audio file and --mix, which excludes it. `source` names what the
// channels are of, in the help: "an audio file", "the file".
template <typename Number>
void addChannelOptions(CLI::App& command, Number& channel, bool& mix, const std::string& source) {
    CLI::Option* channelOption =
        command.add_option("--channel", channel, "Channel of " + source + " to take, from 1 (default 1)");
    command.add_flag("--mix", mix, "Mix every channel of " + source + " into one (summed) instead of taking one")
        ->excludes(channelOption);
}

// --raw FORMAT, --input-rate HZ and --channels N: the input is headerless audio of this kind.
void addRawInputOptions(CLI::App& command, RawInputOptions& raw);

// --rate HZ: into a value with its default, or into one that is there only when given.
template <typename Number>
CLI::Option* addRateOption(CLI::App& command, Number& rate, const std::string& help) {
    return command.add_option("--rate", rate, help);
}
template <typename Number>
CLI::Option* addRateOption(CLI::App& command, std::optional<Number>& rate, const std::string& help) {
    return command.add_option_function<Number>(
        "--rate", [&rate](const Number& r) { rate = r; }, help);
}

// -j,--jobs N: worker threads; nothing when not given (the command takes the processors).
CLI::Option* addJobsOption(CLI::App& command, std::optional<long long>& jobs, const std::string& help);
// --line-rate HZ of sweep and limits: the rate receiver 5 reads `line` at.
CLI::Option* addLineRateOption(CLI::App& command, std::optional<long long>& lineRate, const std::string& line);

// --no-progress: no progress `shown` ("bar", "line") on standard error.
CLI::Option* addNoProgressOption(CLI::App& command, bool& noProgress, const std::string& shown);

// An output whose FILE may be left out (--csv, --json): given without FILE it holds an empty
// text, which the commands take as standard output, as they take "-".
CLI::Option* addOutputOption(CLI::App& command, const std::string& name, std::optional<std::string>& target,
                             const std::string& help);

// The check of a --plot name (sweep, merge): why it is refused, or an empty text.
std::string plotFileCheck(const std::string& name);

// Every option and argument of `app` and its commands that takes a value refuses an empty one,
// and an integer beyond the parser's reach.
void checkValuesOf(CLI::App& app);

} // namespace kalvar::cli
