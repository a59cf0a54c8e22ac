// The lines a command writes to standard error: a refusal ("kalvar-cli: COMMAND: reason") and
// the warnings about audio a file does not give.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

#include "cli/common/exit_codes.h"

namespace kalvar::cli {

// A command's refusals: "kalvar-cli: COMMAND: REASON" on `err`, and the exit status given back,
// so that a command refuses in one statement:
//   const Refusal refuse{err, "scan"};
//   if (...) return refuse("--rate 0: ...");                   // kExitUsage
//   if (...) return refuse(why, kExitOutput);
class Refusal {
public:
    Refusal(std::ostream& err, std::string command) : err_(err), command_(std::move(command)) {}
    int operator()(const std::string& reason, int status = kExitUsage) const;

private:
    std::ostream& err_;
    std::string command_;
};

// The bounds of the options that size a run (scan, sweep, limits), and the refusal of a value
// beyond them, or an empty text: "--jobs 0: expected 1..1024".
inline constexpr long long kMaxJobs = 1024;
inline constexpr long long kMaxTrials = 10'000'000;
std::string jobsRefusal(long long jobs);
std::string trialsRefusal(long long trials);
std::string seedRefusal(long long seed); // a seed is 32 bits

// The comparator's --threshold (a fraction of full scale, -1..1) and a signal's --rate (what a
// signal file's header holds, 1..65535 Hz): their refusal, or an empty text.
std::string thresholdRefusal(double threshold);
std::string signalRateRefusal(long long rate);
// The rate receiver 5 reads a sweep's or a search's line at (--line-rate, 4000..192000 Hz).
std::string lineRateRefusal(long long rate);

// The warning line about audio its header announces but the file does not give (bytes missing
// from the data, or frames that could not be read), "" when nothing is missing: "kalvar-cli:
// FILE: warning: ... (the file is cut short or damaged); DONE what is there".
std::string missingAudioWarning(const std::string& file, std::uint64_t missingBytes, std::uint64_t missingFrames,
                                const std::string& done);
// The same warning about bytes at the end of headerless audio that make no whole frame, "" when
// there are none: "kalvar-cli: FILE: warning: 1 byte at the end makes no whole frame (the file
// is cut short or damaged); DONE what is there".
std::string partialFrameWarning(const std::string& file, std::uint64_t bytes, const std::string& done);
// The warning line about samples that were no numbers (NaN, infinite), "" when there were none.
std::string nonFiniteWarning(const std::string& file, std::uint64_t samples);

} // namespace kalvar::cli
