#include "cli/commands/audio_commands.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "cli/common/output.h"
#include "cli/common/messages.h"
#include "cli/commands/commands.h"
#include "signal/line_coding.h"
#include "cli/sweep/sweep_trial.h"
#include "base/settings_fields.h"
#include "base/text_utils.h"
#include "base/settings.h"
#include "signal/line_model.h"
#include "signal/synthesis.h"
#include "workbench/workbench.h"
#include "storage/audio_files.h"
#include "storage/file_access.h"
#include "storage/file_kinds.h"
#include "storage/standard_input.h"

namespace kalvar::cli {

namespace {

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// The one usage line of a refused option; an empty text when every option is in range.
std::string importUsageRefusal(const ImportWavOptions& o) {
    if (std::string refusal = signalRateRefusal(o.rate); !refusal.empty()) return refusal;
    if (std::string refusal = thresholdRefusal(o.threshold); !refusal.empty()) return refusal;
    if (o.channel < 1) return "--channel 0: channels count from 1";
    if (!std::isfinite(o.startSeconds) || o.startSeconds < 0.0)
        return "--start " + numberText(o.startSeconds, "s") + ": the start must be 0 or more seconds";
    if (o.durationSeconds && !(std::isfinite(*o.durationSeconds) && *o.durationSeconds > 0.0))
        return "--duration " + numberText(*o.durationSeconds, "s") + ": the duration must be more than 0 seconds";
    return {};
}

} // namespace

int runImportWav(const ImportWavOptions& options, std::ostream& out, std::ostream& err) {
    const Refusal refuse{err, "import-wav"};
    if (const std::string refusal = importUsageRefusal(options); !refusal.empty()) {
        return refuse(refusal);
    }
    if (options.input != "-" && sameFile(options.input, options.output)) {
        err << "kalvar-cli: import-wav: " << options.input << " and -o " << options.output
            << " are the same file: the recording would be lost\n";
        return kExitUsage;
    }
    AudioImportOptions audio;
    if (const std::string refusal = rawInputRefusal(options.raw, options.rate, audio.raw); !refusal.empty())
        return refuse(refusal);
    audio.rate = static_cast<std::uint16_t>(options.rate);
    audio.threshold = options.threshold;
    audio.channel = options.channel;
    audio.mix = options.mix;
    audio.startSeconds = options.startSeconds;
    audio.durationSeconds = options.durationSeconds;

    static std::array<std::uint8_t, kSampleBlockBytes> block;
    AudioImport imported;
    std::vector<std::uint8_t> bytes;
    if (options.input == "-") {
        if (const FileOutcome read = readStandardInput(bytes); !read) {
            err << "kalvar-cli: " << options.input << ": " << describeFileOutcome(read) << "\n";
            return kExitFile;
        }
        imported = importAudioBytes(bytes, audio, block);
    } else {
        imported = importAudio(options.input, audio, block);
    }
    if (!imported) {
        // What is no audio taken here may still be a file of a kind the content tells (MP3,
        // raw samples, ...): that says what it is and how to read it, as decode and scan say it.
        FileOutcome refused = imported.outcome;
        if (refused.fault != FileFault::missing && refused.fault != FileFault::unreadable &&
            refused.fault != FileFault::empty) {
            static std::array<std::uint8_t, kSampleBlockBytes> scratch;
            const FileOutcome asSignal =
                options.input == "-" ? readSignalBytes(bytes, scratch) : readSignalFile(options.input, scratch);
            if (!imported.maybeSignalFile && asSignal.kind != FileKind::rawAudio && asSignal.kind != FileKind::unknown)
                refused.kind = asSignal.kind;
            else if (imported.maybeSignalFile && kindTellsMore(asSignal.kind)) refused = asSignal;
        }
        err << "kalvar-cli: " << describeRefusedFile(options.input, refused) << "\n";
        return kExitFile;
    }
    const std::span<const std::uint8_t> signal(block.data(), kSignalHeaderBytes + imported.samples);
    if (const FileOutcome written = writeWholeFile(options.output, signal); !written) {
        err << "kalvar-cli: " << options.output << ": " << describeFileOutcome(written) << "\n";
        return kExitFile;
    }
    err << missingAudioWarning(options.input, imported.missingDataBytes, imported.missingFrames, "imported");
    err << partialFrameWarning(options.input, imported.partialFrameBytes, "imported");
    err << nonFiniteWarning(options.input, imported.nonFiniteSamples);
    if (imported.cut) {
        err << "kalvar-cli: " << options.input << ": note: cut to the first " << imported.samples << " samples ("
            << seconds(static_cast<double>(imported.samples) / options.rate) << " of "
            << seconds(imported.stretchSeconds) << ")\n";
    }
    out << options.output << ": " << imported.samples << " samples at " << options.rate << " Hz from " << options.input
        << " (" << imported.fileRate << " Hz, "
        << (options.mix ? std::to_string(imported.fileChannels) + " channels mixed"
                        : "channel " + std::to_string(options.channel) + " of " + std::to_string(imported.fileChannels))
        << ")\n";
    return kExitOk;
}

namespace {

// export-wav --analog: the answer synthesized from the settings, written as the line carries it.
int exportAnalog(const ExportWavOptions& options, std::ostream& out, std::ostream& err) {
    const Refusal refuse{err, "export-wav"};
    if (!options.input.empty())
        return refuse("--analog makes the answer from the settings and reads no signal file (" + options.input + ")");
    std::vector<std::string> assignments = options.assignments;
    if (options.number.has_value() != options.category.has_value())
        return refuse("--number and --category go together");
    if (options.number) {
        std::string text;
        if (const std::string why = answerStructureOfNumber(*options.category, *options.number, text); !why.empty())
            return refuse(why);
        assignments.push_back("answerStructureText=" + text);
    }
    const auto set = std::make_unique<Workbench>();
    Settings& settings = set->settings;
    if (const std::string refusal = settingsFromAssignments(assignments, settings); !refusal.empty())
        return refuse(refusal);
    keepQuiet(settings);
    if (settings.answerSimulationOn != kAnswerSimulationOn)
        return refuse("answerSimulationOn is " + std::to_string(settings.answerSimulationOn) +
                      ", so no answer is made");
    if (settings.sampleRate == 0 || settings.sampleCount == 0)
        return refuse("signalInterval " + numberText(settings.signalInterval, "s") + " leaves " +
                      (settings.sampleRate == 0 ? "a sampling rate of 0" : "no samples"));
    if (const std::string line = lineModelRefusal(settings); !line.empty()) return refuse(line);
    const std::uint32_t rate = options.rate ? *options.rate : settings.sampleRate;
    if (rate < 1000 || rate > 192000)
        return refuse((options.rate ? "--rate " : "the signal's rate (sampleRate) ") + std::to_string(rate) +
                      " Hz: expected 1000..192000 Hz" + (options.rate ? "" : "; give --rate"));
    RandomGenerator& random = set->synthesizer.random;
    if (options.seed) {
        random.seed(*options.seed);
    } else {
        random.seedFromClock();
    }
    const std::uint32_t seed = random.randomSeed;
    LineSignal line;
    set->synthesizer.synthesizeLine(line);
    warnWhenAnswerIsCut(set->synthesizer, static_cast<std::uint32_t>(line.value.size()), "export-wav", err);
    std::vector<std::int16_t> pcm;
    if (const std::string failed = lineAsPcm(line.value, line.rate, rate, lineCodingOf(settings), false, pcm);
        !failed.empty()) {
        return refuse(failed);
    }
    std::vector<std::uint8_t> wav;
    FileOutcome written = pcmWavBytes(pcm, rate, wav);
    if (written) written = writeCommandOutput(options.output, wav);
    if (!written) {
        err << "kalvar-cli: " << outputName(options.output) << ": " << describeFileOutcome(written) << "\n";
        return kExitFile;
    }
    std::size_t clipped = 0;
    for (const double v : line.value) clipped += (v >= 32767.5 / 32768.0 || v < -1.0) ? 1 : 0;
    if (clipped > 0) {
        err << "kalvar-cli: export-wav: warning: " << clipped << " samples of the line lie beyond full scale and are "
            << "clipped (lower lineLevelDbm0)\n";
    }
    (isStandardStream(options.output) ? err : out)
        << outputName(options.output) << ": " << pcm.size() << " samples at " << rate
        << " Hz, 16-bit PCM, the line before the comparator, seed " << seed << "\n";
    return kExitOk;
}

} // namespace

int runExportWav(const ExportWavOptions& options, std::ostream& out, std::ostream& err) {
    const Refusal refuse{err, "export-wav"};
    if (options.analog) return exportAnalog(options, out, err);
    for (const auto& [given, name] : {std::pair{options.rate.has_value(), "--rate"},
                                      {options.seed.has_value(), "--seed"},
                                      {options.number.has_value(), "--number"},
                                      {options.category.has_value(), "--category"}}) {
        if (given) {
            err << "kalvar-cli: export-wav: " << name << " goes with --analog\n";
            return kExitUsage;
        }
    }
    if (options.input.empty()) {
        return refuse("a signal file to read, or --analog");
    }
    Settings settings;
    if (const std::string refusal = settingsFromAssignments(options.assignments, settings); !refusal.empty()) {
        return refuse(refusal);
    }
    if (!isStandardStream(options.output) && sameFile(options.input, options.output)) {
        err << "kalvar-cli: export-wav: " << options.input << " and -o " << options.output
            << " are the same file: the signal would be lost\n";
        return kExitUsage;
    }
    keepQuiet(settings);
    static std::array<std::uint8_t, kSampleBlockBytes> block;
    if (const FileOutcome read = readSignalFile(options.input, block); !read) {
        err << "kalvar-cli: " << describeRefusedFile(options.input, read) << "\n";
        return kExitFile;
    }
    if (blockCount(block) == 0) {
        err << "kalvar-cli: " << options.input << ": empty (the header counts no sample)\n";
        return kExitFile;
    }
    std::vector<std::uint8_t> wav;
    FileOutcome written = exportAudioBytes(block, settings.activeBitMask, wav);
    if (written) written = writeCommandOutput(options.output, wav);
    if (!written) {
        err << "kalvar-cli: " << outputName(options.output) << ": " << describeFileOutcome(written) << "\n";
        return kExitFile;
    }
    // With "-o -" the WAV file is the standard output: the line about it goes to standard error.
    (isStandardStream(options.output) ? err : out) << outputName(options.output) << ": " << blockCount(block)
                                                   << " samples at " << blockRate(block) << " Hz, 16-bit PCM\n";
    return kExitOk;
}

} // namespace kalvar::cli
