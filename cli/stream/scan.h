// "kalvar-cli scan": recordings of any length (signal files, audio files, standard input)
// streamed through the stream receiver, every answer found printed with its time, as text, JSON
// lines or CSV.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "cli/common/exit_codes.h"
#include "cli/common/raw_input.h"
#include "processing/stream_receiver.h"
#include "storage/line_stream.h"

namespace kalvar::cli {

struct ScanOptions {
    std::vector<std::string> files;       // "-" is standard input; a folder stands for its files
    bool recursive = false;               // a folder's subfolders too
    std::vector<std::string> assignments; // --set FIELD=VALUE, in order, from the defaults
    std::optional<long long> rate;        // audio is converted to it; default: sampleRate
    double threshold = 0.0;               // comparator level, fraction of full scale
    long long channel = 1;                // from 1
    bool mix = false;                     // every channel summed into one
    RawInputOptions raw;                  // --raw: the inputs are headerless audio of this kind
    bool bandLimited = false;             // sinc rate conversion instead of linear
    bool json = false;                    // one JSON object per answer and line
    bool csv = false;                     // a header line, then one row per answer
    std::optional<long long> jobs;        // files scanned at once; default: the processors
    bool hms = false;                     // the text's times as hh:mm:ss.mmm instead of seconds
    bool noProgress = false;              // else a progress line on standard error when it is a terminal
    // --receiver 5: audio is read by receiver 5 (processing/linear_receiver.h) at its own rate,
    // without the comparator; signal files still by the switched-on algorithms.
    bool lineReceiver = false;
};

// How an answer is printed, and the line it gives (ending in a newline): text, one JSON object
// (file, start, end, algorithm, category, number, complete, consistent), or a CSV row. `source`
// names where the answer came from (a file, a capture device).
// With `hms` the text gives START-END as hh:mm:ss.mmm (JSON and CSV keep seconds).
enum class AnswerFormat : std::uint8_t { text, json, csv };
std::string answerLine(AnswerFormat shape, const std::string& source, const StreamAnswer& a, bool hms = false);

// Seconds as hh:mm:ss.mmm, rounded to the millisecond; the hours go on past 24 (a recording of
// days gives 49:03:12.500), a negative time has a "-" before it.
std::string hoursMinutesSeconds(double seconds);

// A length of line as the summary gives it: seconds under a minute, minutes under an hour, else hours.
std::string lineLength(double seconds);

// The settings a stream is scanned with: those of the command line at the stream's rate. A
// signal file's header is taken as decode takes it; audio is as long as it is, so its window is
// never shortened to the signal.
Settings settingsAtRate(const Settings& base, const LineSource& source);

// Scans every file (a folder's files in name order, with `recursive` its tree's in path order),
// each with its own stream receiver; the answers come out in the order of
// the files, a file's lines together, whatever the number of jobs. A refused file is named on
// `err` with the reason (the others are still scanned). Exit status: 0 when a complete and
// consistent answer was found, kExitNoAnswer when none was, kExitUsage (2) for a bad option,
// kExitFile (3) when a file was refused or broke off (before 0 and 1). A summary line ends `err`
// (see runScan), and a file of several channels without an answer on the one read says so there.
int runScan(const ScanOptions& options, std::ostream& out, std::ostream& err);

} // namespace kalvar::cli
