#include <cerrno>

#include "cli/commands/render_command.h"

#include <cstdlib>
#include <iostream>

#include "cli/common/output.h"
#include "cli/commands/commands.h"
#include "base/settings_fields.h"
#include "base/settings.h"
#include "machine/display.h"
#include "machine/machine.h"
#include "presentation/panel_observer.h"
#include "presentation/signal_view.h"
#include "processing/observer.h"
#include "processing/runs.h"
#include "signal/sample_array.h"
#include "storage/signal_files.h"
#include "storage/file_kinds.h"
#include "storage/standard_input.h"
#include "workbench/workbench.h"

namespace kalvar {

namespace {

constexpr int kExitNoScreen = 1;

// The panels, but nobody is there to press a key: a step-mode wait acts as Esc, which ends
// the waiting for the rest of the run.
class RenderObserver : public PanelObserver {
public:
    std::uint8_t waitForKey() override { return 27; }
};

void fail(const std::string& what) { std::cerr << "kalvar-cli: render: " << what << "\n"; }

// A private machine with the offscreen display; left again when the command ends.
struct OffscreenMachine {
    bool open = false;
    bool writeFailed = false; // its memory could not be written (a file size limit, a full disk)
    std::string error;
    OffscreenMachine() {
        setenv("KALVAR_VIDEO", "offscreen", 1);
        machine::StartOptions options;
        options.role = machine::Role::Detached;
        errno = 0;
        if (!machine::machineStart(options, &error)) {
            writeFailed = errno == EFBIG || errno == ENOSPC;
            return;
        }
        open = machine::displayOpen(&error);
    }
    ~OffscreenMachine() { machine::machineStop(); }
    OffscreenMachine(const OffscreenMachine&) = delete;
    OffscreenMachine& operator=(const OffscreenMachine&) = delete;
};

} // namespace

int renderCommand(const std::string& file, const std::string& png,
                  const std::vector<std::pair<std::string, std::string>>& sets, bool process) {
    std::vector<std::string> assignments;
    assignments.reserve(sets.size());
    for (const auto& [field, value] : sets) assignments.push_back(field + "=" + value);
    Workbench& w = workbench();
    Settings& settings = w.settings;
    const std::string refusal = settingsFromAssignments(assignments, settings);
    if (!refusal.empty()) {
        fail(refusal);
        return cli::kExitUsage;
    }
    cli::keepQuiet(settings);
    if (file != "-" && !cli::isStandardStream(png) && cli::sameFile(file, png)) {
        fail(file + " and " + png + " are the same file: the signal would be lost");
        return cli::kExitUsage;
    }

    settings.loadFileName = file;
    bool loaded = false;
    if (file == "-") {
        std::vector<std::uint8_t> bytes;
        if (const FileOutcome read = readStandardInput(bytes); !read) {
            fail(file + ": " + describeFileOutcome(read));
            return cli::kExitFile;
        }
        loaded = loadSignalBytes(w.sampleArray, settings, bytes);
    } else {
        loaded = loadSignal(w.sampleArray, settings);
    }
    if (!loaded) {
        fail(describeRefusedFile(file, lastFileOutcome()));
        return cli::kExitFile;
    }
    if (w.sampleArray.count() == 0) {
        fail(file + ": empty (the header counts no sample)");
        return cli::kExitFile;
    }

    OffscreenMachine screen;
    if (!screen.open) {
        fail("no offscreen screen: " + screen.error);
        return screen.writeFailed ? cli::kExitFile : kExitNoScreen;
    }
    if (process) {
        RenderObserver observer;
        w.receiver.setObserver(&observer);
        w.receiver.serialRun(w.sampleArray);
        w.receiver.setObserver(nullptr);
    } else {
        drawSignalView(kViewLeft, kViewTop, kViewSamplesPerRow, kViewPulseHeight, kViewRowPitch);
    }
    std::string error;
    std::vector<std::uint8_t> picture;
    if (!machine::encodeScreenshot(picture, &error)) {
        fail(cli::outputName(png) + ": " + error);
        return cli::kExitFile;
    }
    if (const FileOutcome written = cli::writeCommandOutput(png, picture); !written) {
        fail(cli::outputName(png) + ": " + describeFileOutcome(written));
        return cli::kExitFile;
    }
    return cli::kExitOk;
}

} // namespace kalvar

namespace kalvar::cli {

int runRender(const RenderOptions& options, std::ostream& err) {
    std::vector<std::pair<std::string, std::string>> sets;
    for (const std::string& a : options.assignments) {
        const std::size_t eq = a.find('=');
        if (eq == std::string::npos) {
            err << "kalvar-cli: render: --set " << a << ": expected FIELD=VALUE\n";
            return kExitUsage;
        }
        sets.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    return renderCommand(options.file, options.picture, sets, options.process);
}

} // namespace kalvar::cli
