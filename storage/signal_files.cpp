#include "storage/signal_files.h"

#include <algorithm>
#include <array>
#include <memory>

#include "base/settings.h"
#include "platform/timer.h"
#include "processing/receiver.h"
#include "signal/sample_array.h"
#include "storage/audio_files.h"

namespace kalvar {

namespace {

constexpr std::uint16_t kFailureBeepHz = 100;
constexpr std::uint16_t kFailureBeepMs = 300;

// Per thread, so that front ends decoding on several threads each read their own outcome.
thread_local FileOutcome lastOutcome;
thread_local std::uint32_t failureBeeps = 0;
thread_local LoadDetails lastDetails;

// Every file operation ends here: remember the outcome and beep on failure.
bool finish(const FileOutcome& outcome) {
    lastOutcome = outcome;
    if (outcome) return true;
    ++failureBeeps;
    beep(kFailureBeepHz, kFailureBeepMs);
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

bool loadSignal(SampleArray& array, Settings& settings) {
    // Read into a scratch block and take it over only when the whole file was good, so a
    // refused file leaves the signal in memory as it was.
    // A ".wav" name is a recording of the line: it goes through the comparator at the current
    // sampling rate, the whole file from its first channel. A signal file that was saved under
    // a ".wav" name (Save writes signal files whatever the name) still loads as one.
    auto scratchBlock = std::make_unique<std::array<std::uint8_t, kSampleBlockBytes>>();
    std::array<std::uint8_t, kSampleBlockBytes>& scratch = *scratchBlock;
    FileOutcome read;
    LoadDetails details;
    if (isAudioFileName(settings.loadFileName)) {
        AudioImportOptions options;
        options.rate = settings.sampleRate;
        const AudioImport imported = importAudio(settings.loadFileName, options, scratch);
        read = imported.outcome;
        details.audio = true;
        details.cut = imported.cut;
        details.inputSeconds = imported.stretchSeconds;
        details.missingDataBytes = imported.missingDataBytes;
        if (read.fault == FileFault::notAudio) {
            const FileOutcome asSignal = readSignalFile(settings.loadFileName, scratch);
            if (asSignal.fault == FileFault::none) {
                read = asSignal;
                details = LoadDetails{};
            }
        }
    } else {
        read = readSignalFile(settings.loadFileName, scratch);
    }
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

bool renameSignal(const Settings& settings) {
    return finish(renameNoReplace(settings.currentFileName, settings.renameNewName));
}

bool autoSave(const SampleArray& array, Settings& settings, const Receiver& receiver) {
    if (settings.saveMode == 1) return true;
    advanceAutoNumber(settings);
    numberedName(settings.saveFileName, settings);
    const bool saved = saveSignal(array, settings);
    buildNewName(settings, receiver);
    return saved;
}

bool autoRename(Settings& settings) {
    if (settings.renameMode != 1 && settings.numberDecoded && settings.signalSaved) return renameSignal(settings);
    return true;
}

} // namespace kalvar
