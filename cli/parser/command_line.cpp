/*
 * Turns the program's words into a filled CommandLine, or into an exit status when nothing is left
 * to run. parseCommandLine describes the commands to CLI11, looks at the first word itself, then
 * parses, and calls finishCommands only after a parse without error. parseSweepWords reads the
 * words of a sweep into its options alone and returns an error as text instead of printing it.
 */
#include "cli/parser/command_line.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "base/settings_fields.h"
#include "base/text_utils.h"
#include "cli/parser/option_blocks.h"
#include "cli/parser/subcommands.h"
#include "cli/parser/sweep_words.h"
#include "kalvar_version.h"

namespace kalvar::cli {

namespace {

// Names are wrapped at 78 columns: at column 70 a name of 8 letters needs 70 + 8 + 1 = 79 and
// opens a new line. column starts at 1 for the blank already written after the line break.
std::string fieldList() {
    std::string text = "Settings fields for --set:\n ";
    std::size_t column = 1;
    for (const std::string& name : kalvar::settableFieldNames()) {
        if (column + name.size() + 1 > 78) {
            text += "\n ";
            column = 1;
        }
        text += " " + name;
        column += name.size() + 1;
    }
    return text +
           "\n\n"
           "Environment:\n"
           "  SDL_AUDIODRIVER=NAME  listen: the sound system's driver (disk, with SDL_DISKAUDIOFILEIN=FILE,\n"
           "                        plays a raw file of float frames as the card's input)\n"
           "\n"
           "Exit status: 0 done (scan, listen: an answer was found), 1 scan, listen: no complete and\n"
           "consistent answer; sweep, merge: a preset row or a talk-off row failed; render: no offscreen\n"
           "screen, 2 usage error (merge: a shard missing or twice), 3 a refused or unwritable file\n"
           "(decode, scan: any one of the files, the others are still read; listen: no device; merge:\n"
           "a damaged shard or one of another run), 4 sweep,\n"
           "limits: a worker thread failed.\n"
           "Outputs are written whole or not at all; a target that is there but no regular file is\n"
           "refused (3); -o - is standard output (simulate, export-wav, render).\n"
           "\n"
           "FILE - is standard input (decode, render, scan, import-wav); kalvar-cli fields lists every\n"
           "settings field with its type, range, unit, default and meaning.\n"
           "\n" +
           scanOutputHelp();
}

} // namespace

std::optional<int> parseCommandLine(int argc, const char* const* argv, const std::vector<std::string>& limitReceivers,
                                    CommandLine& line) {
    CLI::App app{"Simulates MF answers into signal files, decodes signal files and scans recordings of any length "
                 "for answers, without a screen.",
                 "kalvar-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kalvar-cli ") + kalvar::kVersion);
    app.set_help_all_flag("--help-all", "Print the help of every command, with its options");
    app.footer(fieldList());

    Bindings bindings(line);
    addCommands(app, bindings, limitReceivers);

    // A first word that names no command (a typo, say): name it and the commands there are,
    // rather than CLI11's "a subcommand is required".
    if (argc > 1 && argv[1][0] != '-') {
        const std::string first = argv[1];
        std::string names;
        bool known = false;
        // With an empty filter CLI11 returns the commands that were added, not those parsed, so
        // addCommands must have run before this.
        for (const CLI::App* command : app.get_subcommands({})) {
            known = known || command->check_name(first);
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        if (!known) {
            std::cerr << "kalvar-cli: unknown command \"" << kalvar::visibleText(first) << "\" (commands: " << names
                      << "; kalvar-cli --help shows the usage)\n";
            return kExitUsage;
        }
    }

    checkValuesOf(app);
    // The calls for help and version derive from CLI11's ParseError, so they must be caught before
    // it or they would end as usage errors. app.exit prints their text and gives status 0; real
    // errors get the program's own usage status instead of CLI11's codes.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "kalvar-cli: " << e.what() << " (kalvar-cli --help shows the usage)\n";
        return kExitUsage;
    }
    finishCommands(bindings);
    return std::nullopt;
}

std::string parseSweepWords(const std::vector<std::string>& words, SweepOptions& options) {
    CLI::App app{"", "kalvar-cli"};
    addSweepCommand(app, options);
    // CLI11 takes a vector of words from its back, so the first word has to stand last.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // A call for help ends here too, as a returned text with nothing printed.
        return e.what();
    }
    return {};
}

} // namespace kalvar::cli
