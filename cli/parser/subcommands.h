// Every command's options on the parser, in the order of the help (internal to the parser).
#pragma once

#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/parser/command_line.h"

namespace kalvar::cli {

// What the parser keeps while it reads: the commands it registered, by Command, and the values
// a command takes only when their option was given.
struct Bindings {
    explicit Bindings(CommandLine& l) : line(l) {}
    CommandLine& line;
    std::array<CLI::App*, static_cast<std::size_t>(Command::limits) + 1> commands{};
    std::uint32_t seed = 0; // simulate --seed
    std::string output;     // simulate -o
    double duration = 0.0;  // import-wav --duration
    CLI::Option* seedOption = nullptr;
    CLI::Option* outputOption = nullptr;
    CLI::Option* durationOption = nullptr;
};

// Registers every command on `app`, bound to `bindings`.
void addCommands(CLI::App& app, Bindings& bindings, const std::vector<std::string>& limitReceivers);
// After the parse: the command chosen, and the values given only by their option.
void finishCommands(Bindings& bindings);

// What a line of scan's text output says, and examples of scan: the end of scan --help, and of
// the whole help (the manual page is made from it).
std::string scanOutputHelp();

// The sweep command alone (the command line's, and the one that reads a shard's record).
CLI::App* addSweepCommand(CLI::App& app, SweepOptions& options);

} // namespace kalvar::cli
