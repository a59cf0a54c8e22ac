// rovel: types a key script into the machine's keyboard buffer from a resident copy.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demoplayer/command_line.h"
#include "kalvar_version.h"
#include "demoplayer/console.h"
#include "demoplayer/keyscript.h"
#include "demoplayer/resident.h"
#include "machine/machine.h"
#include "machine/segment_loss.h"

using namespace demoplayer;

namespace {

void joinMachine() {
    machine::StartOptions start;
    start.role = machine::Role::Resident;
    std::string error;
    // A machine that is lost while rovel has it ends it as one it cannot join.
    machine::setSegmentLossStatus(2);
    if (!machine::machineStart(start, &error)) {
        std::fprintf(stderr, "rovel: %s\n", error.c_str());
        endProgram(2);
    }
    noteMachineJoined();
}

// Returns only for Ok. The failing cases have no break and rely on abortWithKey not returning;
// otherwise control would run into the next case.
KeyScript loadKeyScript(const std::string& name) {
    const ScriptFile file = readKeyScriptFile(name);
    switch (file.result) {
    case ScriptLoad::Ok: break;
    case ScriptLoad::NoName: abortWithKey(kTextNoFileName);
    case ScriptLoad::NotFound: abortWithKey(textFileNotFound(name));
    case ScriptLoad::Empty: abortWithKey(textFileEmpty(name));
    case ScriptLoad::ReadError: abortWithKey(textFileReadError(name));
    }
    return file.script;
}

void printNotes(const std::string& notes) {
    std::size_t from = 0;
    while (from < notes.size()) {
        const std::size_t to = std::min(notes.find('\n', from), notes.size());
        std::fprintf(stderr, "rovel: %s\n", notes.substr(from, to - from).c_str());
        from = to + 1;
    }
}

[[noreturn]] void load(const CommandLine& cl) {
    std::string notes;
    const bool present = playerPresent(&notes);
    printNotes(notes);
    if (present) {
        writeLine(textAlreadyLoading());
        endProgram(2);
    }
    if (!cl.optionError.empty()) abortWithKey(cl.optionError);
    const KeyScript script = loadKeyScript(cl.fileName);
    std::string reason;
    switch (goResident(script, cl.options, &reason)) {
    case LoadResult::Loaded: writeLine(textLoaded()); endProgram(0);
    case LoadResult::AlreadyLoaded: // another copy went resident in the meantime
        writeLine(textAlreadyLoading());
        endProgram(2);
    case LoadResult::Failed: break;
    }
    std::fprintf(stderr, "rovel: %s\n", reason.c_str());
    abortWithKey(textErrorLoading());
}

[[noreturn]] void unload() {
    UnloadReport report;
    const UnloadResult result = unloadPlayer(&report);
    printNotes(report.notes);
    const std::string pid = std::to_string(report.pid);
    switch (result) {
    case UnloadResult::Unloaded: writeLine(textUnloaded()); endProgram(0);
    case UnloadResult::NotLoaded: writeLine(textNotLoading()); endProgram(0);
    case UnloadResult::Hooked:
        writeLine(std::string(kPlayerName) + " can't be unloaded now: another program has hooked interrupt " +
                  report.hookedVectors + " since. Unload that program first.");
        break;
    case UnloadResult::Unprovable:
        writeLine(std::string(kPlayerName) + " can't be unloaded: process " + pid +
                  " is named as its resident copy, but /proc/" + pid +
                  " cannot be read to make sure. Nothing was sent to it.");
        break;
    case UnloadResult::Stuck:
        writeLine(std::string(kPlayerName) + " can't be unloaded: its resident copy, process " + pid +
                  ", did not end.");
        break;
    }
    endProgram(2);
}

} // namespace

constexpr const char* kUsage =
    "usage: rovel l+ FILE [d=N] [p=N] [s+]   load the key script FILE and stay resident, typing it\n"
    "                                        into the keyboard buffer (d=N start delay, p=N pace, in\n"
    "                                        timer ticks; s+ a click per key)\n"
    "       rovel l-                         unload the resident copy\n"
    "       rovel ?                          \"Program for special use\"\n"
    "       rovel --help | --version\n"
    "\n"
    "Environment:\n"
    "  KALVAR_MACHINE=NAME   the emulated machine to join (default: the user's own): the one the\n"
    "                        program to be typed into runs on\n"
    "\n"
    "Exit status: 0 loaded, unloaded or not loaded at all, 2 a bad option or file (after a key),\n"
    "already loaded, cannot be unloaded now, or no machine.\n"
    "\n"
    "l- signals only a process that it has made sure is the resident copy on this machine (pid,\n"
    "start time, command line, program file); a damaged resident block does not hide it.\n";

int main(int argc, char** argv) {
    // Must stay ahead of all argument handling: goResident runs this same executable with a
    // program name and no arguments, and only this variable tells the resident process from a call
    // by the user.
    if (const char* channel = std::getenv(kResidentChannelVariable)) return residentMain(channel);
    // Asked before the machine is joined; no key is waited for.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("rovel %s\n", kalvar::kVersion);
        return 0;
    }

    const CommandLine cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (cl.action == PlayerAction::Help) {
        writeLine(kTextSpecialUse);
        return 0;
    }
    joinMachine();
    // No case needs a break, since load and unload are declared noreturn.
    switch (cl.action) {
    case PlayerAction::Load: load(cl);
    case PlayerAction::Unload: unload();
    default: abortWithKey(kTextInvalidOptions);
    }
}
