// kalvar-cli: the workbench without a screen. Simulates answers into signal files and decodes
// signal files, with any settings field changed on the command line.
#include <CLI/CLI.hpp>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/common/output.h"
#include "cli/commands/audio_commands.h"
#include "cli/commands/commands.h"
#include "base/settings_fields.h"
#include "base/text_utils.h"
#include "cli/sweep/sweep_command.h"
#include "cli/commands/render_command.h"
#include "cli/limits/limits_command.h"
#include "cli/stream/listen.h"
#include "cli/commands/merge_command.h"
#include "cli/stream/scan.h"
#include "cli/commands/fields_command.h"
#include "kalvar_version.h"
#include "platform/timer.h"

namespace {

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
    return text + "\n\n"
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
                  "settings field with its type, range, unit, default and meaning.\n";
}

// Every option and argument that takes a value refuses an empty one, which the parser would
// otherwise take as 0 for a number; an integer beyond the parser's reach is refused too
// instead of being taken as the largest one.
void checkValuesOf(CLI::App& app) {
    for (CLI::Option* option : app.get_options()) {
        if (option->get_items_expected_min() < 1) continue;
        const bool integer = option->get_type_name().rfind("INT", 0) == 0;
        option->check(CLI::Validator(
            [integer](const std::string& text) -> std::string {
                if (text.empty()) return "an empty value";
                if (!integer) return {};
                const char* first = text.c_str() + (text[0] == '+' ? 1 : 0);
                const char* last = text.c_str() + text.size();
                long long value = 0;
                const auto [end, error] = std::from_chars(first, last, value);
                if (end == last && error == std::errc::result_out_of_range)
                    return text + " is beyond the range of a whole number here";
                return {};
            },
            ""));
    }
    for (CLI::App* sub : app.get_subcommands({})) checkValuesOf(*sub);
}

} // namespace

int main(int argc, char** argv) {
    using namespace kalvar::cli;
    // Nobody listens to a command line: a failed file operation reports, it does not beep.
    static const bool kSoundOff = false;
    kalvar::connectSoundSwitch(&kSoundOff);
    // Whatever went to standard output must have arrived: a full device ends with status 3.
    std::atexit(checkStandardOutputAtExit);
    // A file size limit makes a write fail (EFBIG, reported as any failed write) rather than
    // end the program with SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);

    CLI::App app{"Simulates MF answers into signal files, decodes signal files and scans recordings of any length "
                 "for answers, without a screen.",
                 "kalvar-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kalvar-cli ") + kalvar::kVersion);
    app.set_help_all_flag("--help-all", "Print the help of every command, with its options");
    app.footer(fieldList());

    const char* setHelp =
        "Sets a settings field before the command runs (repeatable, applied in order; the derived "
        "values follow as when a dialog is accepted)";

    SimulateOptions simulate;
    std::uint32_t seed = 0;
    std::string output;
    CLI::App* simulateCommand = app.add_subcommand("simulate", "Simulate the answer and write it as a signal file");
    CLI::Option* outputOption =
        simulateCommand->add_option("-o,--output", output, "Signal file to write, - for standard output (default: saveFileName)");
    CLI::Option* seedOption =
        simulateCommand->add_option("--seed", seed, "Seed of the random generator (default: the time of day)");
    simulateCommand->add_option("--set", simulate.assignments, setHelp)
        ->type_name("FIELD=VALUE")
        ->allow_extra_args(false);
    simulateCommand->add_option("--number", simulate.number,
                                "The answer for this seven-digit number, as an exchange sends it: twice \"S\", the "
                                "category and the digits from the last to the first, \"R\" for a digit equal to the one "
                                "after it (with --category; after --set)");
    simulateCommand->add_option("--category", simulate.category, "The caller's category, one digit (with --number)");

    DecodeOptions decode;
    CLI::App* decodeCommand = app.add_subcommand(
        "decode", "Decode signal or audio files: one processing run each (several files, or a folder: every line "
                  "names its file)");
    decodeCommand
        ->add_option("FILE", decode.files,
                     "Signal file, audio file (WAV, AIFF, FLAC, Ogg, CAF: known by content), folder (its files in "
                     "name order), or - for standard input")
        ->required();
    decodeCommand->add_option("--set", decode.assignments, setHelp)
        ->type_name("FIELD=VALUE")
        ->allow_extra_args(false);
    decodeCommand->add_flag("--json", decode.json, "Print every window's estimate and the constructions as JSON");

    std::string renderFile, renderPicture;
    std::vector<std::string> renderAssignments;
    bool renderProcess = false;
    CLI::App* renderCommand =
        app.add_subcommand("render", "Draw a signal file as the program shows it and save the screen as PNG");
    renderCommand->add_option("FILE", renderFile, "Signal or audio file to read, - for standard input")->required();
    renderCommand->add_option("-o,--output", renderPicture, "PNG file to write (- for standard output)")->required();
    renderCommand->add_option("--set", renderAssignments, setHelp)->type_name("FIELD=VALUE")->allow_extra_args(false);
    renderCommand->add_flag("--process", renderProcess, "Run the processing with its panels after drawing the signal");

    ScanOptions scan;
    CLI::App* scanCommand = addScanCommand(app, scan);
    ListenOptions listen;
    CLI::App* listenCommand = addListenCommand(app, listen);

    SweepOptions sweep;
    CLI::App* sweepCommand = addSweepCommand(app, sweep);

    MergeOptions merge;
    CLI::App* mergeCommand = addMergeCommand(app, merge);

    const auto audio = addAudioCommands(app);
    CLI::App* fieldsCommand = addFieldsCommand(app);
    LimitsOptions limits;
    CLI::App* limitsCommand = addLimitsCommand(app, limits);

    // A first word that names no command (a typo, say): name it and the commands there are,
    // rather than CLI11's "a subcommand is required".
    if (argc > 1 && argv[1][0] != '-') {
        const std::string first = argv[1];
        std::string names;
        bool known = false;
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

    if (const auto status = runAudioCommand(*audio, std::cout, std::cerr)) return *status;
    if (*fieldsCommand) {
        std::cout << fieldsListing();
        return kExitOk;
    }
    if (*renderCommand) {
        std::vector<std::pair<std::string, std::string>> sets;
        for (const std::string& a : renderAssignments) {
            const std::size_t eq = a.find('=');
            if (eq == std::string::npos) {
                std::cerr << "kalvar-cli: render: --set " << a << ": expected FIELD=VALUE\n";
                return kExitUsage;
            }
            sets.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        }
        return kalvar::renderCommand(renderFile, renderPicture, sets, renderProcess);
    }
    if (*scanCommand) return runScan(scan, std::cout, std::cerr);
    if (*listenCommand) return runListen(listen, std::cout, std::cerr);
    if (*sweepCommand) return runSweep(sweep, std::cout, std::cerr);
    if (*mergeCommand) return runMerge(merge, std::cout, std::cerr);
    if (*limitsCommand) return runLimits(limits, std::cout, std::cerr);
    if (*simulateCommand) {
        if (*outputOption) simulate.output = output;
        if (*seedOption) simulate.seed = seed;
        return runSimulate(simulate, std::cout, std::cerr);
    }
    return runDecode(decode, std::cout, std::cerr);
}
