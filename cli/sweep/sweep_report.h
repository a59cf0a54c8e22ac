// The figures of a sweep and their forms: CSV, JSON and the table for the terminal.
//
// Per point and switched-on algorithm: the trials, the packets read correctly (category and all
// seven digits right), the digit errors over the eight positions of each packet (the category
// and the seven digits; an undecided position is an error), the false-sure and the partial
// trials (AlgorithmTally), the 95 % Wilson interval of each rate, and the windows' confusion
// matrix of the combination sent against the one decided.
// The digit interval treats the eight positions as independent trials, which they are not
// quite (a lost "S" costs a whole packet), so it is narrower than the truth when errors cluster.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/sweep/sweep_plan.h"
#include "cli/sweep/sweep_trial.h"

namespace kalvar::cli {

inline constexpr double kWilsonZ = 1.959964; // two-sided 95 %

struct RateInterval {
    double rate = 0, low = 0, high = 1;
};

// The Wilson score interval of k successes in n trials (n = 0 gives 0 within [0, 1]).
RateInterval wilsonInterval(std::uint64_t k, std::uint64_t n, double z = kWilsonZ);

// Whether a preset row's algorithm meets the must-accept rule (kMustAcceptRate).
bool rowPasses(const AlgorithmTally& t);

struct SweepRun {
    const SweepPlan* plan = nullptr;
    std::vector<TrialTally> tallies; // per point
    std::uint32_t seed = 0;
    std::uint32_t trials = 0; // per point
    unsigned jobs = 1;
    double seconds = 0; // wall time of the trials (the table only)
    // What makes the figures what they are, for the CSV's and the JSON's record of the run: the
    // program's version, the command's arguments after "kalvar-cli" that run the same trials
    // ("sweep", "--seed", "1", ...; neither outputs nor workers), and the settings of the run
    // (before a point's own values) that differ from the defaults, as FIELD=VALUE. No record is
    // written while `arguments` is empty.
    std::string version;
    std::vector<std::string> arguments;
    std::vector<std::string> changedSettings;
    unsigned shards = 0; // merged from this many shards (0: run here)
};

// The words as a command line that a POSIX shell reads back as them: each word quoted with
// '...' where it holds anything but letters, digits and _ + - = : , . / % @.
std::string shellLine(const std::vector<std::string>& words);
// The words of such a line (plain characters and '...' runs, \' outside them); false when the
// text holds anything else (a double quote, a $, a backslash before anything but ', ...).
bool splitShellLine(const std::string& line, std::vector<std::string>& words);

// Per receiver that ran: the rows of a preset it passes, of the rows it ran; and the rows where it
// reported a wrong answer as complete and consistent (false-sure trials), passing or not. Every
// row of a preset is one the receiver must accept, so a false-sure trial there is a wrong number
// given out as right: a passing row with one passes all the same, and the outputs say so.
struct AlgorithmVerdict {
    std::size_t index = 0; // its place in the tally (cli/common/tally_receivers.h)
    std::size_t rows = 0, passed = 0;
    std::size_t falseSureRows = 0, passedFalseSure = 0;
    std::uint64_t falseSure = 0; // false-sure trials over all its rows
};
std::vector<AlgorithmVerdict> presetVerdicts(const SweepRun& run);

// Every row of the CSV and the JSON holds only the sweep's own figures, so the same seed gives
// the same bytes whatever the machine and the number of workers.
void writeCsv(const SweepRun& run, std::ostream& out);
void writeJson(const SweepRun& run, std::ostream& out);
void writeTable(const SweepRun& run, std::ostream& out);

// The number a varied field's value text stands for (a leading "+" allowed), for the axes of
// the JSON and the plot.
double axisValueNumber(const std::string& text);

// The preset's verdict: every row passes for every switched-on algorithm.
bool allRowsPass(const SweepRun& run);

} // namespace kalvar::cli
