/*
 * Makes one simulated answer and saves it as a signal file. The work goes through the global
 * settings and sample array: assignments are applied first, settings that give no usable signal
 * are refused, and only then is the random generator seeded, the answer synthesized and the file
 * written. Synthesis and saving take no arguments, so the order of the calls matters.
 */
#include <ostream>

#include "cli/commands.h"
#include "cli/settings_fields.h"
#include "base/settings.h"
#include "platform/timer.h"
#include "signal/random.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"
#include "storage/signal_files.h"

namespace kalvar::cli {

void keepQuiet() {
    settings.soundOn = false;
    setBeepsOn(false);
    settings.performByStep = false; // nobody is there to press a key
}

int runSimulate(const SimulateOptions& options, std::ostream& out, std::ostream& err) {
    const std::string refusal = settingsFromAssignments(options.assignments);
    if (!refusal.empty()) {
        err << "kalvar-cli: simulate: " << refusal << "\n";
        return kExitUsage;
    }
    // After the assignments, so that none of them can leave sound or stepping switched on.
    keepQuiet();
    if (settings.answerSimulationOn != 1) {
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
    if (options.seed) {
        seedRandom(*options.seed);
    } else {
        seedRandomFromClock();
    }
    // Read before synthesis, so the seed printed is the one the run started from, also when the
    // clock chose it.
    const std::uint32_t seed = randomSeed;
    synthesizeAnswer();

    if (options.output) settings.saveFileName = *options.output;
    if (!saveSignal()) {
        err << "kalvar-cli: " << settings.saveFileName << ": " << describeFileOutcome(lastFileOutcome()) << "\n";
        return kExitFile;
    }
    out << settings.saveFileName << ": " << sampleArray.count() << " samples at " << sampleArray.rate()
        << " Hz, seed " << seed << "\n";
    return kExitOk;
}

} // namespace kalvar::cli
