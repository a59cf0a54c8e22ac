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
#include "cli/line_audio.h"
#include "cli/sweep/sweep_trial.h"
#include "base/settings_fields.h"
#include "base/text_utils.h"
#include "base/settings.h"
#include "signal/line_model.h"
#include "signal/synthesis.h"
#include "workbench/workbench.h"
#include "storage/audio_files.h"
#include "storage/file_access.h"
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
    if (o.rate < 1 || o.rate > 65535)
        return "--rate " + std::to_string(o.rate) + ": the sampling rate must lie in 1..65535 Hz";
    if (!std::isfinite(o.threshold) || o.threshold < -1.0 || o.threshold > 1.0)
        return "--threshold " + numberText(o.threshold) + ": the level must lie in -1..1 (of full scale)";
    if (o.channel < 1) return "--channel 0: channels count from 1";
    if (!std::isfinite(o.startSeconds) || o.startSeconds < 0.0)
        return "--start " + numberText(o.startSeconds, "s") + ": the start must be 0 or more seconds";
    if (o.durationSeconds && !(std::isfinite(*o.durationSeconds) && *o.durationSeconds > 0.0))
        return "--duration " + numberText(*o.durationSeconds, "s") + ": the duration must be more than 0 seconds";
    return {};
}

} // namespace

int runImportWav(const ImportWavOptions& options, std::ostream& out, std::ostream& err) {
    if (const std::string refusal = importUsageRefusal(options); !refusal.empty()) {
        err << "kalvar-cli: import-wav: " << refusal << "\n";
        return kExitUsage;
    }
    if (options.input != "-" && sameFile(options.input, options.output)) {
        err << "kalvar-cli: import-wav: " << options.input << " and -o " << options.output
            << " are the same file: the recording would be lost\n";
        return kExitUsage;
    }
    AudioImportOptions audio;
    audio.rate = static_cast<std::uint16_t>(options.rate);
    audio.threshold = options.threshold;
    audio.channel = options.channel;
    audio.mix = options.mix;
    audio.startSeconds = options.startSeconds;
    audio.durationSeconds = options.durationSeconds;

    static std::array<std::uint8_t, kSampleBlockBytes> block;
    AudioImport imported;
    if (options.input == "-") {
        std::vector<std::uint8_t> bytes;
        if (const FileOutcome read = readStandardInput(bytes); !read) {
            err << "kalvar-cli: " << options.input << ": " << describeFileOutcome(read) << "\n";
            return kExitFile;
        }
        imported = importAudioBytes(bytes, audio, block);
    } else {
        imported = importAudio(options.input, audio, block);
    }
    if (!imported) {
        err << "kalvar-cli: " << options.input << ": " << describeFileOutcome(imported.outcome) << "\n";
        return kExitFile;
    }
    const std::span<const std::uint8_t> bytes(block.data(), kSignalHeaderBytes + imported.samples);
    if (const FileOutcome written = writeWholeFile(options.output, bytes); !written) {
        err << "kalvar-cli: " << options.output << ": " << describeFileOutcome(written) << "\n";
        return kExitFile;
    }
    err << missingAudioWarning(options.input, imported.missingDataBytes, imported.missingFrames, "imported");
    err << nonFiniteWarning(options.input, imported.nonFiniteSamples);
    if (imported.cut) {
        err << "kalvar-cli: " << options.input << ": note: cut to the first " << imported.samples << " samples ("
            << seconds(static_cast<double>(imported.samples) / options.rate) << " of "
            << seconds(imported.stretchSeconds) << ")\n";
    }
    out << options.output << ": " << imported.samples << " samples at " << options.rate << " Hz from "
        << options.input << " (" << imported.fileRate << " Hz, "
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
    if (options.number.has_value() != options.category.has_value()) return refuse("--number and --category go together");
    if (options.number) {
        std::string text;
        if (const std::string why = answerStructureOfNumber(*options.category, *options.number, text); !why.empty())
            return refuse(why);
        assignments.push_back("answerStructureText=" + text);
    }
    const auto set = std::make_unique<Workbench>();
    Settings& settings = set->settings;
    if (const std::string refusal = settingsFromAssignments(assignments, settings); !refusal.empty()) return refuse(refusal);
    keepQuiet(settings);
    if (settings.answerSimulationOn != 1)
        return refuse("answerSimulationOn is " + std::to_string(settings.answerSimulationOn) + ", so no answer is made");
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
        err << "kalvar-cli: export-wav: " << failed << "\n";
        return kExitUsage;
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
    if (options.analog) return exportAnalog(options, out, err);
    for (const auto& [given, name] : {std::pair{options.rate.has_value(), "--rate"}, {options.seed.has_value(), "--seed"},
                                      {options.number.has_value(), "--number"}, {options.category.has_value(), "--category"}}) {
        if (given) {
            err << "kalvar-cli: export-wav: " << name << " goes with --analog\n";
            return kExitUsage;
        }
    }
    if (options.input.empty()) {
        err << "kalvar-cli: export-wav: a signal file to read, or --analog\n";
        return kExitUsage;
    }
    Settings settings;
    if (const std::string refusal = settingsFromAssignments(options.assignments, settings); !refusal.empty()) {
        err << "kalvar-cli: export-wav: " << refusal << "\n";
        return kExitUsage;
    }
    if (!isStandardStream(options.output) && sameFile(options.input, options.output)) {
        err << "kalvar-cli: export-wav: " << options.input << " and -o " << options.output
            << " are the same file: the signal would be lost\n";
        return kExitUsage;
    }
    keepQuiet(settings);
    static std::array<std::uint8_t, kSampleBlockBytes> block;
    if (const FileOutcome read = readSignalFile(options.input, block); !read) {
        err << "kalvar-cli: " << options.input << ": " << describeFileOutcome(read) << "\n";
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
    (isStandardStream(options.output) ? err : out)
        << outputName(options.output) << ": " << blockCount(block) << " samples at " << blockRate(block)
        << " Hz, 16-bit PCM\n";
    return kExitOk;
}

std::unique_ptr<AudioCommandLine> addAudioCommands(CLI::App& app) {
    auto line = std::make_unique<AudioCommandLine>();
    ImportWavOptions& in = line->importWav;
    CLI::App* importCommand = app.add_subcommand(
        "import-wav", "Turn an audio file (WAV, AIFF, FLAC, Ogg, CAF) into a signal file as the line comparator sees it");
    importCommand->add_option("FILE", in.input, "Audio file to read (known by its content), - for standard input")
        ->required();
    importCommand->add_option("-o,--output", in.output, "Signal file to write")->required();
    importCommand->add_option("--rate", in.rate, "Sampling rate of the signal in Hz (default 15000)");
    importCommand->add_option("--threshold", in.threshold,
                              "Comparator level as a fraction of full scale: above it a sample is 1 (default 0)");
    CLI::Option* channel =
        importCommand->add_option("--channel", in.channel, "Channel of the file to take, from 1 (default 1)");
    importCommand->add_flag("--mix", in.mix, "Mix every channel of the file into one (summed) instead of taking one")
        ->excludes(channel);
    importCommand->add_option("--start", in.startSeconds, "Seconds into the file where the signal begins (default 0)");
    line->durationOption =
        importCommand->add_option("--duration", line->duration, "Seconds of the file to take (default: to the end)");
    line->importCommand = importCommand;

    ExportWavOptions& ex = line->exportWav;
    CLI::App* exportCommand = app.add_subcommand(
        "export-wav", "Write a signal file as a 16-bit WAV file at the signal's own rate, or with --analog the "
                      "simulated answer as the line carries it before the comparator");
    exportCommand->add_option("FILE", ex.input, "Signal file to read (not with --analog)");
    exportCommand->add_option("-o,--output", ex.output, "WAV file to write (- for standard output)")->required();
    exportCommand->add_option("--set", ex.assignments, "Sets a settings field first (activeBit: the signal's bit)")
        ->type_name("FIELD=VALUE")
        ->allow_extra_args(false);
    exportCommand->add_flag("--analog", ex.analog,
                            "Simulate the answer and write the line before the comparator: the sum of the tones with "
                            "the deviations and noise, through the line model (the line* fields), as 16-bit PCM; "
                            "full scale is 32768, a tone of amplitude 1 lies at lineLevelDbm0 (default -7 dBm0)");
    exportCommand->add_option_function<std::uint32_t>(
        "--rate", [&ex](const std::uint32_t& r) { ex.rate = r; },
        "With --analog: the WAV file's rate in Hz, the line resampled to it (default: the signal's rate)");
    exportCommand->add_option_function<std::uint32_t>(
        "--seed", [&ex](const std::uint32_t& v) { ex.seed = v; },
        "With --analog: seed of the random generator (default: the time of day)");
    exportCommand->add_option_function<std::string>(
        "--number", [&ex](const std::string& v) { ex.number = v; },
        "With --analog: the answer for this seven-digit number, as an exchange sends it (with --category)");
    exportCommand->add_option_function<std::string>(
        "--category", [&ex](const std::string& v) { ex.category = v; },
        "With --analog: the caller's category, one digit (with --number)");
    line->exportCommand = exportCommand;
    return line;
}

std::optional<int> runAudioCommand(AudioCommandLine& line, std::ostream& out, std::ostream& err) {
    if (*line.importCommand) {
        if (line.durationOption->count() > 0) line.importWav.durationSeconds = line.duration;
        return runImportWav(line.importWav, out, err);
    }
    if (*line.exportCommand) {
        return runExportWav(line.exportWav, out, err);
    }
    return std::nullopt;
}

} // namespace kalvar::cli
