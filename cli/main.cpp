// kalvar-cli: the workbench without a screen. Simulates answers into signal files and decodes
// signal files, with any settings field changed on the command line.
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "cli/commands/fields_command.h"
#include "cli/common/output.h"
#include "cli/parser/command_line.h"
#include "platform/timer.h"

namespace {

using namespace kalvar::cli;

int runCommand(const CommandLine& line) {
    std::ostream& out = std::cout;
    std::ostream& err = std::cerr;
    switch (line.command) {
    case Command::simulate: return runSimulate(line.simulate, out, err);
    case Command::decode: return runDecode(line.decode, out, err);
    case Command::render: return runRender(line.render, err);
    case Command::scan: return runScan(line.scan, out, err);
    case Command::listen: return runListen(line.listen, out, err);
    case Command::sweep: return runSweep(line.sweep, out, err);
    case Command::merge: return runMerge(line.merge, out, err);
    case Command::importWav: return runImportWav(line.importWav, out, err);
    case Command::exportWav: return runExportWav(line.exportWav, out, err);
    case Command::fields: out << fieldsListing(); return kExitOk;
    case Command::limits: return runLimits(line.limits, out, err);
    }
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    // Nobody listens to a command line: a failed file operation reports, it does not beep.
    static const bool kSoundOff = false;
    kalvar::connectSoundSwitch(&kSoundOff);
    // Whatever went to standard output must have arrived: a full device ends with status 3.
    std::atexit(checkStandardOutputAtExit);
    // A file size limit makes a write fail (EFBIG, reported as any failed write) rather than
    // end the program with SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);

    CommandLine line;
    if (const std::optional<int> status = parseCommandLine(argc, argv, limitReceiverNames(), line)) return *status;
    return runCommand(line);
}
