// rovel: types a key script into the machine's keyboard buffer from a resident copy.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demoplayer/command_line.h"
#include "demoplayer/console.h"
#include "demoplayer/keyscript.h"
#include "demoplayer/resident.h"
#include "machine/machine.h"

using namespace demoplayer;

namespace {

void joinMachine() {
    machine::StartOptions start;
    start.role = machine::Role::Resident;
    std::string error;
    if (!machine::machineStart(start, &error)) {
        std::fprintf(stderr, "rovel: %s\n", error.c_str());
        endProgram(2);
    }
    noteMachineJoined();
}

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

[[noreturn]] void load(const CommandLine& cl) {
    if (playerPresent()) {
        writeLine(textAlreadyLoading());
        endProgram(2);
    }
    if (!cl.optionError.empty()) abortWithKey(cl.optionError);
    const KeyScript script = loadKeyScript(cl.fileName);
    std::string reason;
    switch (goResident(script, cl.options, &reason)) {
    case LoadResult::Loaded:
        writeLine(textLoaded());
        endProgram(0);
    case LoadResult::AlreadyLoaded:  // another copy went resident in the meantime
        writeLine(textAlreadyLoading());
        endProgram(2);
    case LoadResult::Failed:
        break;
    }
    std::fprintf(stderr, "rovel: %s\n", reason.c_str());
    abortWithKey(textErrorLoading());
}

[[noreturn]] void unload() {
    std::string hooked;
    switch (unloadPlayer(&hooked)) {
    case UnloadResult::Unloaded:
        writeLine(textUnloaded());
        endProgram(0);
    case UnloadResult::NotLoaded:
        writeLine(textNotLoading());
        endProgram(0);
    case UnloadResult::Hooked:
        break;
    }
    writeLine(std::string(kPlayerName) + " can't be unloaded now: another program has hooked interrupt " + hooked +
              " since. Unload that program first.");
    endProgram(2);
}

} // namespace

int main(int argc, char** argv) {
    if (const char* channel = std::getenv(kResidentChannelVariable)) return residentMain(channel);

    const CommandLine cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (cl.action == PlayerAction::Help) {
        writeLine(kTextSpecialUse);
        return 0;
    }
    joinMachine();
    switch (cl.action) {
    case PlayerAction::Load: load(cl);
    case PlayerAction::Unload: unload();
    default: abortWithKey(kTextInvalidOptions);
    }
}
