/*
 * Builds one synthetic answer from command-line settings and writes it out as a signal file. The
 * settings, the synthesizer with its random generator and the sample array all belong to one
 * Workbench: assignments fill the settings, the synthesizer fills the array, and the output step
 * reads it. All refusals about options and settings come before the generator is seeded, so a
 * refused run synthesizes and writes nothing. The seed is reported with the result, on whichever
 * stream does not carry the signal's bytes.
 */
#include <filesystem>
#include <memory>
#include <ostream>

#include "cli/common/output.h"
#include "cli/common/messages.h"
#include "cli/commands/commands.h"
#include "cli/sweep/sweep_trial.h"
#include "base/settings_fields.h"
#include "base/settings.h"
#include "platform/timer.h"
#include "signal/line_model.h"
#include "signal/random.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"
#include "storage/signal_files.h"
#include "workbench/workbench.h"

namespace kalvar::cli {

// Must run after settingsFromAssignments, as here and in runDecode; called earlier, an assignment
// could turn either field on again.
void keepQuiet(Settings& settings) {
    settings.soundOn = false;
    settings.performByStep = false; // nobody is there to press a key
}

void warnWhenAnswerIsCut(const Synthesizer& synthesizer, std::uint32_t sampleCount, const std::string& command,
                         std::ostream& err) {
    const std::int64_t last = synthesizer.answerLastSample();
    // An answer that ends exactly at the count still fits: with 1000 samples, a last sample of
    // 1000 gives no warning and 1001 does. The count is widened so that the comparison stays
    // signed.
    if (last <= static_cast<std::int64_t>(sampleCount)) return;
    err << "kalvar-cli: " << command << ": warning: the answer runs to sample " << last << ", beyond the "
        << sampleCount << " samples of the signal, and is cut there (raise signalInterval)\n";
}

int runSimulate(const SimulateOptions& options, std::ostream& out, std::ostream& err) {
    const Refusal refuse{err, "simulate"};
    const auto set = std::make_unique<Workbench>();
    Settings& settings = set->settings;
    const SampleArray& sampleArray = set->sampleArray;
    RandomGenerator& random = set->synthesizer.random;
    std::vector<std::string> assignments = options.assignments;
    // Passes when both options are given or neither is. The dereference of options.category below
    // relies on it, since only options.number is tested there.
    if (options.number.has_value() != options.category.has_value()) {
        return refuse("--number and --category go together");
    }
    if (options.number) {
        std::string text;
        if (const std::string why = answerStructureOfNumber(*options.category, *options.number, text); !why.empty()) {
            return refuse(why);
        }
        // The derived structure joins the typed assignments, behind them, and so goes through the
        // same checks in settingsFromAssignments.
        assignments.push_back("answerStructureText=" + text);
    }
    const std::string refusal = settingsFromAssignments(assignments, settings);
    if (!refusal.empty()) {
        return refuse(refusal);
    }
    keepQuiet(settings);
    if (settings.answerSimulationOn != kAnswerSimulationOn) {
        err << "kalvar-cli: simulate: answerSimulationOn is " << settings.answerSimulationOn
            << ", so no answer is made\n";
        return kExitUsage;
    }
    // The derivations may settle the rate or the count at 0 (an extreme signalInterval); such a
    // signal could not be read back.
    if (settings.sampleRate == 0 || settings.sampleCount == 0) {
        err << "kalvar-cli: simulate: signalInterval " << settings.signalInterval << " leaves "
            << (settings.sampleRate == 0 ? "a sampling rate of 0" : "no samples") << "\n";
        return kExitUsage;
    }
    if (const std::string line = lineModelRefusal(settings); !line.empty()) {
        return refuse(line);
    }
    if (options.seed) {
        // This is the synthesizer's own generator, so it has to be seeded before synthesizeAnswer
        // draws from it.
        random.seed(*options.seed);
    } else {
        random.seedFromClock();
    }
    // Copied before synthesis, so that the report gives the seed the run started from, also when
    // the clock chose it.
    const std::uint32_t seed = random.randomSeed;
    set->synthesizer.synthesizeAnswer(set->sampleArray);
    warnWhenAnswerIsCut(set->synthesizer, sampleArray.count(), "simulate", err);

    if (options.output && isStandardStream(*options.output)) {
        // The signal file's bytes are the standard output; the line about them goes to standard error.
        std::span<const std::uint8_t> bytes;
        FileOutcome written = signalFileBytes(sampleArray, bytes);
        // Runs only when the bytes could be made, so the outcome tested next is that of the first
        // step that failed.
        if (written) written = writeCommandOutput(*options.output, bytes);
        if (!written) {
            err << "kalvar-cli: " << outputName(*options.output) << ": " << describeFileOutcome(written) << "\n";
            return kExitFile;
        }
        err << outputName(*options.output) << ": " << sampleArray.count() << " samples at " << sampleArray.rate()
            << " Hz, seed " << seed << "\n";
        return kExitOk;
    }
    // Without an output option, the name already in the settings is used; with one, it replaces
    // even an assigned saveFileName.
    if (options.output) settings.saveFileName = *options.output;
    if (!saveSignal(sampleArray, settings)) {
        err << "kalvar-cli: " << settings.saveFileName << ": " << describeFileOutcome(lastFileOutcome()) << "\n";
        return kExitFile;
    }
    out << settings.saveFileName << ": " << sampleArray.count() << " samples at " << sampleArray.rate() << " Hz, seed "
        << seed << "\n";
    return kExitOk;
}

} // namespace kalvar::cli
