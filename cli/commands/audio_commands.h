// The audio commands of the headless front end: import-wav turns a recording of the line (any
// audio file, any rate, one channel of it) into a signal file as the line comparator would
// see it; export-wav writes a signal file as a WAV file to listen to or to open in an audio
// editor.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/common/raw_input.h"

namespace kalvar::cli {

struct ImportWavOptions {
    std::string input;
    std::string output;
    std::uint32_t rate = 15000;            // 1..65535, what a signal file's header holds
    double threshold = 0.0;                // fraction of full scale, -1..1
    std::uint32_t channel = 1;             // 1-based
    bool mix = false;                      // every channel summed into one instead
    double startSeconds = 0.0;             // >= 0
    std::optional<double> durationSeconds; // > 0; to the end without
    RawInputOptions raw;                   // --raw: the input is headerless audio of this kind
};

struct ExportWavOptions {
    std::string input;
    std::string output;
    std::vector<std::string> assignments; // FIELD=VALUE (activeBit says which bit is the signal)
    // --analog: no signal file; the answer the settings make, as the line carries it before the
    // comparator (the line model included), at the signal's rate or `rate`.
    bool analog = false;
    std::optional<std::uint32_t> rate;
    std::optional<std::uint32_t> seed;   // the synthesis's seed (default: the time of day)
    std::optional<std::string> number;   // seven digits: the answer an exchange sends for it
    std::optional<std::string> category; // one digit, with number
};

// Exit 0 on success (a stretch cut to 49997 samples is noted on `err`), 2 for an option out of
// range, 3 when the audio file is refused or the signal file cannot be written.
int runImportWav(const ImportWavOptions& options, std::ostream& out, std::ostream& err);

// Exit 0, 2 for a bad --set or option, 3 when the signal file is refused (as decode refuses it,
// or with no sample) or the WAV file cannot be written.
int runExportWav(const ExportWavOptions& options, std::ostream& out, std::ostream& err);

} // namespace kalvar::cli
