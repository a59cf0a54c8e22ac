// The figures of a sweep and their forms: CSV, JSON and the table for the terminal.
//
// Per point and switched-on algorithm: the trials, the packets read correctly (category and all
// seven digits right), the digit errors over the eight positions of each packet (the category
// and the seven digits; an undecided position is an error), the 95 % Wilson interval of both
// rates, and the windows' confusion matrix of the combination sent against the one decided.
// The digit interval treats the eight positions as independent trials, which they are not
// quite (a lost "S" costs a whole packet), so it is narrower than the truth when errors cluster.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/sweep_plan.h"
#include "cli/sweep_trial.h"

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
    std::uint32_t trials = 0;        // per point
    unsigned jobs = 1;
    double seconds = 0;              // wall time of the trials (the table only)
};

// Every row of the CSV and the JSON holds only the sweep's own figures, so the same seed gives
// the same bytes whatever the machine and the number of workers.
void writeCsv(const SweepRun& run, std::ostream& out);
void writeJson(const SweepRun& run, std::ostream& out);
void writeTable(const SweepRun& run, std::ostream& out);

// The number a varied field's value text stands for (a leading "+" allowed), for the axes of
// the JSON and the plot.
double axisValueNumber(const std::string& text);

// The preset's verdict: every row passes for every algorithm.
bool allRowsPass(const SweepRun& run);

} // namespace kalvar::cli
