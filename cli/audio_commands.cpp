#include "cli/audio_commands.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <vector>

#include "cli/commands.h"
#include "base/settings_fields.h"
#include "base/settings.h"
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
    // runImportWav narrows the rate to 16 bits after this check; without it 65536 would turn into
    // 0.
    if (o.rate < 1 || o.rate > 65535)
        return "--rate " + std::to_string(o.rate) + ": the sampling rate must lie in 1..65535 Hz";
    // NaN compares false with both bounds, so it needs the separate finite test.
    if (!std::isfinite(o.threshold) || o.threshold < -1.0 || o.threshold > 1.0)
        return "--threshold " + std::to_string(o.threshold) + ": the level must lie in -1..1 (of full scale)";
    // The value is unsigned, so 0 is the only one to refuse here. How many channels the file has
    // is not known before it is opened.
    if (o.channel < 1) return "--channel 0: channels count from 1";
    if (!std::isfinite(o.startSeconds) || o.startSeconds < 0.0)
        return "--start " + std::to_string(o.startSeconds) + ": the start must be 0 or more seconds";
    // A missing duration passes and means "to the end". The condition is written as "not (finite
    // and above 0)", so NaN, infinity, 0 and negative values are all refused.
    if (o.durationSeconds && !(std::isfinite(*o.durationSeconds) && *o.durationSeconds > 0.0))
        return "--duration " + std::to_string(*o.durationSeconds) + ": the duration must be more than 0 seconds";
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
    if (imported.missingDataBytes > 0) {
        err << "kalvar-cli: " << options.input << ": warning: " << imported.missingDataBytes
            << " bytes of the audio data its header announces are missing (the file is cut short or damaged); "
               "imported what is there\n";
    }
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

int runExportWav(const ExportWavOptions& options, std::ostream& out, std::ostream& err) {
    Settings settings;
    if (const std::string refusal = settingsFromAssignments(options.assignments, settings); !refusal.empty()) {
        err << "kalvar-cli: export-wav: " << refusal << "\n";
        return kExitUsage;
    }
    if (sameFile(options.input, options.output)) {
        err << "kalvar-cli: export-wav: " << options.input << " and -o " << options.output
            << " are the same file: the signal would be lost\n";
        return kExitUsage;
    }
    // Of these settings only the active bit mask goes into the export; rate and sample count come
    // from the block's own header.
    keepQuiet(settings);
    static std::array<std::uint8_t, kSampleBlockBytes> block;
    if (const FileOutcome read = readSignalFile(options.input, block); !read) {
        err << "kalvar-cli: " << options.input << ": " << describeFileOutcome(read) << "\n";
        return kExitFile;
    }
    // A file can be read without error and still count no sample. Refusing it here keeps an empty
    // WAV file from being written.
    if (blockCount(block) == 0) {
        err << "kalvar-cli: " << options.input << ": empty (the header counts no sample)\n";
        return kExitFile;
    }
    if (const FileOutcome written = exportAudio(block, settings.activeBitMask, options.output); !written) {
        err << "kalvar-cli: " << options.output << ": " << describeFileOutcome(written) << "\n";
        return kExitFile;
    }
    out << options.output << ": " << blockCount(block) << " samples at " << blockRate(block) << " Hz, 16-bit PCM\n";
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
    CLI::App* exportCommand =
        app.add_subcommand("export-wav", "Write a signal file as a 16-bit WAV file at the signal's own rate");
    exportCommand->add_option("FILE", ex.input, "Signal file to read")->required();
    exportCommand->add_option("-o,--output", ex.output, "WAV file to write")->required();
    exportCommand->add_option("--set", ex.assignments, "Sets a settings field first (activeBit: the signal's bit)")
        ->type_name("FIELD=VALUE")
        ->allow_extra_args(false);
    line->exportCommand = exportCommand;
    return line;
}

std::optional<int> runAudioCommand(AudioCommandLine& line, std::ostream& out, std::ostream& err) {
    // A CLI::App converts to true when the command line named that subcommand.
    if (*line.importCommand) {
        // Filled only when the option was typed, so "--duration 0" reaches the range check and is
        // refused, while leaving it out takes the file to its end.
        if (line.durationOption->count() > 0) line.importWav.durationSeconds = line.duration;
        return runImportWav(line.importWav, out, err);
    }
    if (*line.exportCommand) {
        return runExportWav(line.exportWav, out, err);
    }
    return std::nullopt;
}

} // namespace kalvar::cli
