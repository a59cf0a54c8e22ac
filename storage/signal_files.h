// Signal files: the sample array written to a file, read back from one, and the file renamed,
// by command or automatically after a new signal and after its processing.
//
// A file holds the first count + 4 bytes of the sample array (count and sampling frequency,
// low byte first, then one byte per sample); there is no magic number. Every failure sounds
// the 100 Hz, 300 ms beep and changes nothing: a failed load keeps the signal in memory and
// every flag, a failed save keeps the old file, a rename never replaces an existing file.
// Each operation also returns whether it succeeded, and lastFileOutcome tells why it failed.
#pragma once

#include <cstdint>

#include "storage/file_access.h"
#include "storage/file_names.h"

namespace kalvar {

// Writes the sample array's signal (as many samples as its header counts) to saveFileName;
// then currentFileName := saveFileName and signalSaved := true. A header that a load would
// refuse (more than 49997 samples, frequency 0) is not written.
bool saveSignal();

// Reads loadFileName into the sample array; then signalLoaded, currentFileName and the
// processing flags follow the new signal. sampleCount and sampleRate are left to whoever
// shows the signal. A name ending in ".wav" (any case) is imported as audio (importAudio) at
// the current sampleRate, with threshold 0, from the first channel, the whole file.
bool loadSignal();

// Renames currentFileName to renameNewName; currentFileName keeps the old name.
bool renameSignal();

// After a new signal: nothing in save mode 1, else advance the number, number the name,
// save, and build the rename name. Returns false only when a save was tried and failed.
bool autoSave();

// After processing: renameSignal when renameMode is not 1, a number was decoded and the
// signal is saved. Returns false only when a rename was tried and failed.
bool autoRename();

// Lets every serial run end by building the rename name from its result (buildNewName).
// Called once at start-up by each front end.
void connectFileNaming();

// The outcome of the last save, load or rename.
const FileOutcome& lastFileOutcome();

// How many failure beeps the file operations have asked for (whether or not sound is on).
std::uint32_t fileFailureBeeps();

} // namespace kalvar
