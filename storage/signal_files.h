// Signal files: a sample array written to a file, read back from one, and the file renamed,
// by command or automatically after a new signal and after its processing.
//
// A file holds the first count + 4 bytes of the sample array (count and sampling frequency,
// low byte first, then one byte per sample); there is no magic number. Every failure sounds
// the 100 Hz, 300 ms beep (through the beep the front end connects) and changes nothing: a
// failed load keeps the signal in memory and every flag, a failed save keeps the old file, a
// rename never replaces an existing file.
// Each operation also returns whether it succeeded, and lastFileOutcome tells why it failed.
#pragma once

#include <cstdint>
#include <span>

#include "base/settings.h"
#include "signal/sample_array.h"
#include "storage/file_access.h"
#include "storage/file_names.h"

namespace kalvar {

class Receiver;

// Writes the array's signal (as many samples as its header counts) to saveFileName;
// then currentFileName := saveFileName and signalSaved := true. A header that a load would
// refuse (more than 49997 samples, frequency 0) is not written.
bool saveSignal(const SampleArray& array, Settings& settings);

// The bytes saveSignal writes: the header and as many samples as it counts, in `bytes` (a view
// of the array). A header that a load would refuse gives its fault and no bytes; nothing is
// remembered and nothing beeps.
FileOutcome signalFileBytes(const SampleArray& array, std::span<const std::uint8_t>& bytes);

// Reads loadFileName into the array; then signalLoaded, currentFileName and the
// processing flags follow the new signal. sampleCount and sampleRate are left to whoever
// shows the signal. What the file is comes from its content: audio in a taken container (WAV,
// AIFF, FLAC, Ogg, ...; see audio_files.h) is imported (importAudio) at the current sampleRate,
// with threshold 0, from the first channel, the whole file; audio in another format (MPEG, AU,
// ...) is refused; anything else is read as a signal file.
bool loadSignal(SampleArray& array, Settings& settings);

// The same from bytes already read (standard input); loadFileName names them in
// currentFileName and in the outcome.
bool loadSignalBytes(SampleArray& array, Settings& settings, std::span<const std::uint8_t> bytes);

// Renames currentFileName to renameNewName; currentFileName keeps the old name.
bool renameSignal(const Settings& settings);

// After a new signal: nothing in kSaveManual, else advance the number, number the name,
// save, and build the rename name from the receiver's result. Returns false only when a save
// was tried and failed.
bool autoSave(const SampleArray& array, Settings& settings, const Receiver& receiver);

// After processing: renameSignal when renameMode is not kRenameManual, a number was decoded and the
// signal is saved. Returns false only when a rename was tried and failed.
bool autoRename(Settings& settings);

// Lets every serial run of the receiver end by building the rename name from its result
// (buildNewName), in the receiver's settings. Called once at start-up by each front end.
void connectFileNaming(Receiver& receiver);

// The outcome of the last save, load or rename on this thread.
const FileOutcome& lastFileOutcome();

// What the last successful load on this thread took from its file: whether it was audio, and
// whether the recording was longer than the block holds (only its first 49997 samples were
// taken), with the recording's length.
struct LoadDetails {
    bool audio = false;
    bool cut = false;
    double inputSeconds = 0.0;
    std::uint64_t missingDataBytes = 0; // audio data its header announces but the file lacks
    std::uint64_t missingFrames = 0;    // frames announced that could not be read
    std::uint64_t nonFiniteSamples = 0; // samples that were no numbers, taken as 0
};
const LoadDetails& lastLoadDetails();

// How many failure beeps the file operations have asked for (whether or not sound is on).
std::uint32_t fileFailureBeeps();

// What sounds a failure: the front end hands over its beep once at start-up (the workbench its
// speaker's, which follows the sound switch); it is called with 100 Hz and 300 ms on the thread
// of the failed operation. Until then, and after nullptr, a failure is only counted.
using FailureBeep = void (*)(std::uint16_t frequencyHz, std::uint16_t durationMs);
void connectFailureBeep(FailureBeep beep);

} // namespace kalvar
