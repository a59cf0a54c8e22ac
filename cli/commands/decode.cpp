#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

#include "cli/common/folder_files.h"
#include "cli/common/text_formats.h"
#include "cli/common/messages.h"
#include "cli/commands/commands.h"
#include "base/settings_fields.h"
#include "base/settings.h"
#include "processing/receiver.h"
#include "signal/sample_array.h"
#include "storage/audio_files.h"
#include "storage/signal_files.h"
#include "storage/file_kinds.h"
#include "storage/standard_input.h"
#include "workbench/workbench.h"

namespace kalvar::cli {

namespace {

nlohmann::ordered_json algorithmJson(const Receiver& receiver, int algorithm) {
    nlohmann::ordered_json decisions = nlohmann::ordered_json::array();
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const WindowEstimate& e : receiver.windowLog) {
        if (e.algorithm != algorithm) continue;
        decisions.push_back(e.decision);
        nlohmann::ordered_json row = nlohmann::ordered_json::array();
        const unsigned count = std::min<unsigned>(e.values[0], static_cast<unsigned>(e.values.size() - 1));
        for (unsigned k = 1; k <= count; ++k) row.push_back(e.values[k]);
        values.push_back(std::move(row));
    }
    const Construction& c = receiver.construction[static_cast<std::size_t>(algorithm)];
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    for (unsigned r = 1; r <= c.runCount; ++r) {
        const DecisionRun& run = c.decisionRuns[r];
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
    const PacketAgreement agreement = packetAgreement(c);
    a["consistent"] = agreement.consistent;
    a["wholePackets"] = agreement.wholePackets;
    a["packetsAgreed"] = agreement.packetsAgreed;
    return a;
}

std::optional<LoadDetails> importRaw(Workbench& set, const std::string& file, const RawAudio& raw, std::ostream& err);
bool decodeLoaded(Workbench& set, const std::string& file, const std::optional<LoadDetails>& loaded,
                  const DecodeOptions& options, bool named, std::ostream& out, std::ostream& err);

// One file (or standard input, "-") decoded. With `named`, every output line carries the file:
// text lines begin with its name, a JSON object has it as "file". Returns whether it was read.
bool decodeOne(const std::string& file, const DecodeOptions& options, const std::optional<RawAudio>& raw, bool named,
               std::ostream& out, std::ostream& err) {
    const auto set = std::make_unique<Workbench>();
    Settings& settings = set->settings;
    // The assignments were checked before the first file.
    (void)settingsFromAssignments(options.assignments, settings);
    keepQuiet(settings);
    settings.loadFileName = file;
    if (raw) return decodeLoaded(*set, file, importRaw(*set, file, *raw, err), options, named, out, err);
    bool loaded = false;
    if (file == "-") {
        std::vector<std::uint8_t> bytes;
        const FileOutcome read = readStandardInput(bytes);
        if (!read) {
            err << "kalvar-cli: " << file << ": " << describeFileOutcome(read) << "\n";
            return false;
        }
        loaded = loadSignalBytes(set->sampleArray, settings, bytes);
    } else {
        loaded = loadSignal(set->sampleArray, settings);
    }
    if (!loaded) {
        err << "kalvar-cli: " << describeRefusedFile(file, lastFileOutcome()) << "\n";
        return false;
    }
    return decodeLoaded(*set, file, lastLoadDetails(), options, named, out, err);
}

// Headerless audio imported into the workbench's block at its sampling rate, as a load takes
// audio; nothing when it is refused (said on `err`).
std::optional<LoadDetails> importRaw(Workbench& set, const std::string& file, const RawAudio& raw, std::ostream& err) {
    AudioImportOptions audio;
    audio.rate = set.settings.sampleRate;
    audio.raw = raw;
    const std::span<std::uint8_t, kSampleBlockBytes> block(set.sampleArray.bytes);
    AudioImport imported;
    if (file == "-") {
        std::vector<std::uint8_t> bytes;
        const FileOutcome read = readStandardInput(bytes);
        if (!read) {
            err << "kalvar-cli: " << file << ": " << describeFileOutcome(read) << "\n";
            return std::nullopt;
        }
        imported = importAudioBytes(bytes, audio, block);
    } else {
        imported = importAudio(file, audio, block);
    }
    if (!imported) {
        err << "kalvar-cli: " << file << ": " << describeFileOutcome(imported.outcome) << "\n";
        return std::nullopt;
    }
    set.settings.signalLoaded = true;
    set.settings.currentFileName = file;
    LoadDetails details;
    details.audio = true;
    details.cut = imported.cut;
    details.inputSeconds = imported.stretchSeconds;
    details.missingFrames = imported.missingFrames;
    details.nonFiniteSamples = imported.nonFiniteSamples;
    err << partialFrameWarning(file, imported.partialFrameBytes, "decoded");
    return details;
}

// The loaded signal through one serial run, and its results printed.
bool decodeLoaded(Workbench& set, const std::string& file, const std::optional<LoadDetails>& loaded,
                  const DecodeOptions& options, bool named, std::ostream& out, std::ostream& err) {
    if (!loaded) return false;
    const LoadDetails& details = *loaded;
    Settings& settings = set.settings;
    Receiver& receiver = set.receiver;
    // What showing the loaded signal does before any run: take over its header.
    if (!showSignalViewHeadless(set.sampleArray, settings)) {
        err << "kalvar-cli: " << file << ": empty (the header counts no sample)\n";
        return false;
    }
    err << missingAudioWarning(file, details.missingDataBytes, details.missingFrames, "decoded");
    err << nonFiniteWarning(file, details.nonFiniteSamples);
    if (details.cut) {
        // The block holds 49997 samples; say what was left out, and where the whole goes.
        const double kept = static_cast<double>(set.sampleArray.count()) / set.sampleArray.rate();
        char note[256];
        std::snprintf(note, sizeof note,
                      "note: decoded the first %.3f s of %.3f s (the block holds %u samples at %u Hz); "
                      "kalvar-cli scan reads the whole recording",
                      kept, details.inputSeconds, static_cast<unsigned>(set.sampleArray.count()),
                      static_cast<unsigned>(set.sampleArray.rate()));
        err << "kalvar-cli: " << file << ": " << note << "\n";
    }
    connectFileNaming(receiver);
    receiver.windowLogEnabled = true;
    receiver.serialRun(set.sampleArray);

    if (options.json) {
        nlohmann::ordered_json doc;
        if (named) doc["file"] = file;
        doc["sampleCount"] = settings.sampleCount;
        doc["sampleRate"] = settings.sampleRate;
        doc["windowLength"] = settings.windowLength;
        doc["windowCount"] = settings.windowCount;
        nlohmann::ordered_json algorithms = nlohmann::ordered_json::array();
        for (int a = 1; a <= kAlgorithmCount; ++a) {
            if (algorithmOn(a, settings)) algorithms.push_back(algorithmJson(receiver, a));
        }
        doc["algorithms"] = std::move(algorithms);
        // A file name need not be UTF-8: its bytes are replaced rather than failing the line.
        out << jsonLine(doc) << "\n";
    } else {
        for (int a = 1; a <= kAlgorithmCount; ++a) {
            if (!algorithmOn(a, settings)) continue;
            const Construction& c = receiver.construction[static_cast<std::size_t>(a)];
            if (named) out << file << ": ";
            out << "Algorithm " << a << "  Category " << receiver.readCategory(a) << "  Number "
                << receiver.readNumber(a) << (resultComplete(c) ? "" : " (incomplete)") << "\n";
        }
    }
    out.flush();
    return true;
}

} // namespace

int runDecode(const DecodeOptions& options, std::ostream& out, std::ostream& err) {
    const Refusal refuse{err, "decode"};
    std::optional<RawAudio> raw;
    {
        Settings checked;
        const std::string refusal = settingsFromAssignments(options.assignments, checked);
        if (!refusal.empty()) {
            return refuse(refusal);
        }
        // Headerless audio is converted to the sampling rate the assignments leave.
        if (const std::string rawRefusal = rawInputRefusal(options.raw, checked.sampleRate, raw); !rawRefusal.empty())
            return refuse(rawRefusal);
    }
    if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
        return refuse("standard input (-) can be read only once");
    }
    // One file is decoded as it always was; several, or a folder, name the file on every line.
    const bool named = options.files.size() > 1 || std::any_of(options.files.begin(), options.files.end(), isFolder);
    bool refused = false;
    for (const std::string& operand : options.files) {
        if (!isFolder(operand)) {
            refused = !decodeOne(operand, options, raw, named, out, err) || refused;
            continue;
        }
        std::error_code error;
        const std::vector<std::string> files = folderFiles(operand, false, error);
        if (error) {
            err << "kalvar-cli: " << operand << ": unreadable (" << error.message() << ")\n";
            refused = true;
        } else if (files.empty()) {
            err << "kalvar-cli: " << operand << ": a folder without a file in it\n";
            refused = true;
        }
        for (const std::string& file : files) refused = !decodeOne(file, options, raw, named, out, err) || refused;
    }
    return refused ? kExitFile : kExitOk;
}

} // namespace kalvar::cli
