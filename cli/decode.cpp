/*
 * Loads one signal file into a Workbench, runs the receiver over it and prints what each enabled
 * algorithm read, as text or as one JSON document. Assignments are applied first, then the file is
 * loaded and its header taken over, and only then does the receiver run. The results stay in the
 * receiver: the window log holds the estimates, and the construction entries hold the runs and the
 * result. Damaged or shortened input only leads to lines on standard error as long as some samples
 * were loaded.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>

#include "cli/commands.h"
#include "base/settings_fields.h"
#include "base/settings.h"
#include "processing/receiver.h"
#include "signal/sample_array.h"
#include "storage/signal_files.h"
#include "workbench/workbench.h"

namespace kalvar::cli {

namespace {

// Gathers one algorithm's results after serialRun. The decisions and values come from the window
// log, so the log has to be enabled before the run.
nlohmann::ordered_json algorithmJson(const Receiver& receiver, int algorithm) {
    nlohmann::ordered_json decisions = nlohmann::ordered_json::array();
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const WindowEstimate& e : receiver.windowLog) {
        // The log mixes the estimates of different algorithms; filtering keeps this one's in log
        // order, so decisions and values stay paired by position.
        if (e.algorithm != algorithm) continue;
        decisions.push_back(e.decision);
        nlohmann::ordered_json row = nlohmann::ordered_json::array();
        // values[0] is the number of values, which start at index 1. The cap keeps the loop inside
        // the container: with a size of 5 and a count of 7, values 1 to 4 are taken.
        const unsigned count = std::min<unsigned>(e.values[0], static_cast<unsigned>(e.values.size() - 1));
        for (unsigned k = 1; k <= count; ++k) row.push_back(e.values[k]);
        values.push_back(std::move(row));
    }
    // Indexed by the algorithm's number itself, without subtracting 1; the decision runs below are
    // also counted from 1.
    const Construction& c = receiver.construction[static_cast<std::size_t>(algorithm)];
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    for (unsigned r = 1; r <= c.runCount; ++r) {
        const DecisionRun& run = c.decisionRuns[r];
        // The three numbers go in as one nested array, so each run is a triple of combination,
        // window and length.
        runs.push_back({run.combination, run.window, run.length});
    }
    nlohmann::ordered_json result = nlohmann::ordered_json::array();
    for (std::uint8_t v : c.result) result.push_back(v);

    nlohmann::ordered_json a;
    a["algorithm"] = algorithm;
    a["decisions"] = std::move(decisions);
    a["values"] = std::move(values);
    a["runs"] = std::move(runs);
    a["sCount"] = c.sCount;
    a["result"] = std::move(result);
    a["category"] = receiver.readCategory(algorithm);
    a["number"] = receiver.readNumber(algorithm);
    a["complete"] = resultComplete(c);
    a["consistent"] = resultConsistent(c);
    return a;
}

} // namespace

int runDecode(const DecodeOptions& options, std::ostream& out, std::ostream& err) {
    const auto set = std::make_unique<Workbench>();
    Settings& settings = set->settings;
    Receiver& receiver = set->receiver;
    const std::string refusal = settingsFromAssignments(options.assignments, settings);
    if (!refusal.empty()) {
        err << "kalvar-cli: decode: " << refusal << "\n";
        return kExitUsage;
    }
    keepQuiet(settings);
    // Set after the assignments, so the operand wins over an assigned loadFileName.
    settings.loadFileName = options.file;
    if (!loadSignal(set->sampleArray, settings)) {
        err << "kalvar-cli: " << options.file << ": " << describeFileOutcome(lastFileOutcome()) << "\n";
        return kExitFile;
    }
    // What showing the loaded signal does before any run: take over its header.
    if (!showSignalViewHeadless(set->sampleArray, settings)) {
        err << "kalvar-cli: " << options.file << ": empty (the header counts no sample)\n";
        return kExitFile;
    }
    const LoadDetails& details = lastLoadDetails();
    // Missing data is only a warning: decoding goes on, and the exit status does not change.
    if (details.missingDataBytes > 0) {
        err << "kalvar-cli: " << options.file << ": warning: " << details.missingDataBytes
            << " bytes of the audio data its header announces are missing (the file is cut short or damaged); "
               "decoded what is there\n";
    }
    if (details.cut) {
        // The block holds 49997 samples; say what was left out, and where the whole goes.
        const double kept = static_cast<double>(set->sampleArray.count()) / set->sampleArray.rate();
        // The seconds are shown with three decimals, so 49997 samples at 8000 Hz read as 6.250 s.
        char note[256];
        std::snprintf(note, sizeof note,
                      "note: decoded the first %.3f s of %.3f s (the block holds %u samples at %u Hz); "
                      "kalvar-cli scan reads the whole recording",
                      kept, details.inputSeconds, static_cast<unsigned>(set->sampleArray.count()),
                      static_cast<unsigned>(set->sampleArray.rate()));
        err << "kalvar-cli: " << options.file << ": " << note << "\n";
    }
    connectFileNaming(receiver);
    // Has to be set before serialRun, since algorithmJson reads the log afterwards.
    receiver.windowLogEnabled = true;
    receiver.serialRun(set->sampleArray);

    if (options.json) {
        nlohmann::ordered_json doc;
        // The count and the rate come from the settings, which took over the file's header when it
        // was loaded.
        doc["sampleCount"] = settings.sampleCount;
        doc["sampleRate"] = settings.sampleRate;
        doc["windowLength"] = settings.windowLength;
        doc["windowCount"] = settings.windowCount;
        nlohmann::ordered_json algorithms = nlohmann::ordered_json::array();
        for (int a = 1; a <= kAlgorithmCount; ++a) {
            if (algorithmOn(a, settings)) algorithms.push_back(algorithmJson(receiver, a));
        }
        doc["algorithms"] = std::move(algorithms);
        out << doc.dump() << "\n";
    } else {
        for (int a = 1; a <= kAlgorithmCount; ++a) {
            if (!algorithmOn(a, settings)) continue;
            const Construction& c = receiver.construction[static_cast<std::size_t>(a)];
            // The text form marks an incomplete result but does not mention consistency, which
            // only the JSON form reports.
            out << "Algorithm " << a << "  Category " << receiver.readCategory(a) << "  Number "
                << receiver.readNumber(a) << (resultComplete(c) ? "" : " (incomplete)") << "\n";
        }
    }
    // An incomplete or inconsistent answer ends with this status too; a script has to look at the
    // output to tell.
    return kExitOk;
}

} // namespace kalvar::cli
