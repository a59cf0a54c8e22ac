#include "storage/signal_files.h"

#include <algorithm>
#include <array>
#include <memory>

#include "base/settings.h"
#include "processing/receiver.h"
#include "signal/sample_array.h"
#include "storage/audio_files.h"
#include "storage/file_kinds.h"
#include "storage/standard_input.h"

namespace kalvar {

namespace {

constexpr std::uint16_t kFailureBeepHz = 100;
constexpr std::uint16_t kFailureBeepMs = 300;

// Per thread, so that front ends decoding on several threads each read their own outcome.
thread_local FileOutcome lastOutcome;
thread_local std::uint32_t failureBeeps = 0;
thread_local LoadDetails lastDetails;

FailureBeep failureBeep = nullptr;

// Every file operation ends here: remember the outcome and beep on failure.
bool finish(const FileOutcome& outcome) {
    lastOutcome = outcome;
    if (outcome) return true;
    ++failureBeeps;
    if (failureBeep != nullptr) failureBeep(kFailureBeepHz, kFailureBeepMs);
    return false;
}

static_assert(kSampleArrayBytes == kSampleBlockBytes);

} // namespace

void connectFileNaming(Receiver& receiver) {
    receiver.setAutoNameBuilder([&receiver] { buildNewName(receiver.settings(), receiver); });
}

const FileOutcome& lastFileOutcome() { return lastOutcome; }

const LoadDetails& lastLoadDetails() { return lastDetails; }

std::uint32_t fileFailureBeeps() { return failureBeeps; }

void connectFailureBeep(FailureBeep beep) { failureBeep = beep; }

FileOutcome signalFileBytes(const SampleArray& array, std::span<const std::uint8_t>& bytes) {
    // The file holds as many samples as the block's own header says, so that what is written
    // always reads back.
    const std::span<const std::uint8_t, kSampleBlockBytes> block(array.bytes);
    const std::uint16_t count = blockCount(block);
    bytes = {};
    if (count > kMaxSamples || blockRate(block) == 0) {
        // Neither could be loaded again: a save never writes what a load refuses.
        FileOutcome o;
        o.fault = count > kMaxSamples ? FileFault::tooManySamples : FileFault::zeroRate;
        return o;
    }
    bytes = std::span<const std::uint8_t>(block.data(), kSignalHeaderBytes + count);
    return {};
}

bool saveSignal(const SampleArray& array, Settings& settings) {
    std::span<const std::uint8_t> bytes;
    if (const FileOutcome refused = signalFileBytes(array, bytes); !refused) return finish(refused);
    if (!finish(writeWholeFile(settings.saveFileName, bytes))) return false;
    settings.currentFileName = settings.saveFileName;
    settings.signalSaved = true;
    return true;
}

namespace {

// The input as a block: audio of a taken container through the comparator at the current
// sampling rate (the whole of its first channel, threshold 0, as import-wav makes it), else a
// signal file. Signal files carry no mark, so whatever is not audio is tried as one; a refusal
// then says what the signal-file rules found, unless the bytes were marked as audio of some
// kind, which says more.
template <typename ImportAudio, typename ReadSignal>
FileOutcome readInput(const std::string& name, std::uint16_t sampleRate, ImportAudio importInput,
                      ReadSignal readAsSignal, LoadDetails& details) {
    AudioImportOptions options;
    options.rate = sampleRate;
    const AudioImport imported = importInput(options);
    if (imported) {
        details.audio = true;
        details.cut = imported.cut;
        details.inputSeconds = imported.stretchSeconds;
        details.missingDataBytes = imported.missingDataBytes;
        details.missingFrames = imported.missingFrames;
        details.nonFiniteSamples = imported.nonFiniteSamples;
        return imported.outcome;
    }
    FileOutcome asSignal = readAsSignal();
    if (!imported.maybeSignalFile) {
        // Audio of a format not taken, or damaged: the refusal keeps what its marks say it is.
        FileOutcome refused = imported.outcome;
        if (asSignal.kind != FileKind::rawAudio && asSignal.kind != FileKind::unknown) refused.kind = asSignal.kind;
        return refused;
    }
    return refusedAsSignal(name, std::move(asSignal), imported.mpegFrames);
}

template <typename ImportAudio, typename ReadSignal>
bool loadFrom(SampleArray& array, Settings& settings, ImportAudio importInput, ReadSignal readAsSignal) {
    // Read into a scratch block and take it over only when the whole input was good, so a
    // refused one leaves the signal in memory as it was.
    auto scratchBlock = std::make_unique<std::array<std::uint8_t, kSampleBlockBytes>>();
    std::array<std::uint8_t, kSampleBlockBytes>& scratch = *scratchBlock;
    LoadDetails details;
    const FileOutcome read = readInput(
        settings.loadFileName, settings.sampleRate,
        [&](const AudioImportOptions& o) { return importInput(o, scratch); }, [&] { return readAsSignal(scratch); },
        details);
    if (!finish(read)) return false;
    std::copy(scratch.begin(), scratch.end(), array.bytes.begin());
    lastDetails = details;
    settings.signalLoaded = true;
    settings.signalSaved = false;
    settings.currentFileName = settings.loadFileName;
    settings.pulseViewShown = false;
    settings.processingDone = false;
    settings.numberDecoded = false;
    return true;
}

using Block = std::array<std::uint8_t, kSampleBlockBytes>;

} // namespace

bool loadSignal(SampleArray& array, Settings& settings) {
    const std::string& name = settings.loadFileName;
    return loadFrom(
        array, settings, [&](const AudioImportOptions& o, Block& block) { return importAudio(name, o, block); },
        [&](Block& block) { return readSignalFile(name, block); });
}

bool loadSignalBytes(SampleArray& array, Settings& settings, std::span<const std::uint8_t> bytes) {
    return loadFrom(
        array, settings, [&](const AudioImportOptions& o, Block& block) { return importAudioBytes(bytes, o, block); },
        [&](Block& block) { return readSignalBytes(bytes, block); });
}

bool renameSignal(const Settings& settings) {
    return finish(renameNoReplace(settings.currentFileName, settings.renameNewName));
}

bool autoSave(const SampleArray& array, Settings& settings, const Receiver& receiver) {
    if (settings.saveMode == kSaveManual) return true;
    advanceAutoNumber(settings);
    numberedName(settings.saveFileName, settings);
    const bool saved = saveSignal(array, settings);
    buildNewName(settings, receiver);
    return saved;
}

bool autoRename(Settings& settings) {
    if (settings.renameMode != kRenameManual && settings.numberDecoded && settings.signalSaved)
        return renameSignal(settings);
    return true;
}

} // namespace kalvar
