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
#include "processing/receiver_by_options.h"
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
    // Audio is read by receiver 5 (processing/linear_receiver.h) at its own rate, without the
    // comparator (the default); false (--receiver algorithms): by the switched-on algorithms
    // behind the comparator. Signal files are read by the algorithms either way.
    bool lineReceiver = true;
    // --min-level: the weaker tone's level receiver 5 needs, in dBm0 on G.711 audio and dBFS on
    // other audio; none: kDefaultMinimumLevelDbm0.
    std::optional<double> minLevel;
};

// Receiver 5's default minimum level per tone: the field's must-reject level for MF receivers,
// -35 dBm0 (what lies below is crosstalk or another line's tones, not an answer; they must
// accept -25 dBm0 and up, and an exchange's -7 dBm0 per tone comes through a trunk's 20 dB of
// loss at -27). On audio that is not G.711 the same sample level, 0 dBm0 taken 3.14 dB below
// full scale as A-law places it: -38.14 dBFS.
constexpr double kDefaultMinimumLevelDbm0 = -35.0;

// How receiver 5's levels are given for a source: dBm0 on G.711 audio (mu-law, A-law), dBFS
// (a full-scale sine at 0) on any other. A level in the unit is one against a full-scale sine
// plus `offsetDb`.
struct LevelUnit {
    const char* name = "dBFS";
    double offsetDb = 0.0;
};
LevelUnit levelUnit(const LineSource& source);

// Receiver 5 as scan and listen run it: a settled answer told after a pause of 0.1 s (rather
// than 0.3 s), and the minimum level `minLevel` in `unit` (none: the default).
LinearOptions lineReceiverOptions(const LevelUnit& unit, std::optional<double> minLevel);

// What receiver 5 adds to an answer's line: the whole packets that agreed, the level and S/N.
struct LineAnswerFigures {
    int packetsAgreed = 0;
    double level = 0.0; // in `unit`
    LevelUnit unit;
    double snrDb = 0.0;
};
LineAnswerFigures lineAnswerFigures(const ReceivedAnswer& a, const LevelUnit& unit);

// An answer as the stream receiver's answers are printed (receiver 5's as algorithm 5).
StreamAnswer asStreamAnswer(const ReceivedAnswer& a);

// How an answer is printed, and the line it gives (ending in a newline): text, one JSON object
// (file, start, end, algorithm, category, number, complete, consistent, packetsAgreed), or a CSV
// row (the columns of csvHeader(false)). `source` names where the answer came from (a file, a
// capture device).
// With `hms` the text gives START-END as hh:mm:ss.mmm (JSON and CSV keep seconds). With `line`
// (an answer of receiver 5) the text ends in its level and S/N, JSON has receiver,
// packetsAgreed, level, levelUnit and snr after consistent, and the CSV row the columns of
// csvHeader(true).
enum class AnswerFormat : std::uint8_t { text, json, csv };
std::string answerLine(AnswerFormat shape, const std::string& source, const StreamAnswer& a, bool hms = false,
                       const LineAnswerFigures* line = nullptr);
// The CSV header line: the algorithms' columns ending in packets_agreed, or with `lineReceiver`
// receiver 5's columns at the end (in the algorithms' rows only packets_agreed is given).
std::string csvHeader(bool lineReceiver);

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
