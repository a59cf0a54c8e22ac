// Construction: from the stream of window decisions to one answer packet per algorithm.
//
// The decisions are compressed into runs of equal combinations, runs shorter than the filter
// length are dropped, the "S" separators among the remaining runs place the eight combinations
// before an "S" and after the first "S", "R" takes the value of the element after it, and the
// two arrays merge into the result row: element 0 the category, 1..7 the digits in packet
// order.
//
// A run list holds at most 255 runs and a run at most 255 windows: a run that reaches 255
// windows stays at 255 while its combination goes on, and once all 255 records are in use the
// list is closed: later windows of the run are not recorded.
#pragma once

#include <array>
#include <cstdint>

#include "base/settings.h"

namespace kalvar {

struct DecisionRun {
    std::uint8_t combination = 0; // 0..12
    std::uint8_t window = 0;      // low byte of windowNumber when the run began
    std::uint8_t length = 1;      // consecutive windows, 1..255
};

inline constexpr int kMaxRuns = 255;

struct Construction {
    std::array<DecisionRun, kMaxRuns + 1> decisionRuns{};  // records 1..255
    std::uint8_t runCount = 0;
    bool runListClosed = false;                            // a run found no free record
    std::uint8_t latestDecision = 255;
    std::uint8_t previousDecision = 254;
    std::array<DecisionRun, kMaxRuns + 1> filteredRuns{};  // records 1..m passed the filter
    std::uint8_t filteredCount = 0;                        // m of the last filterRuns
    std::array<std::uint8_t, 9> beforeS{};                 // 0..7, element 8 stays 0
    std::array<std::uint8_t, 9> afterS{};
    std::array<std::uint8_t, 8> result{};
    std::uint8_t sCount = 0;                               // "S" among the filtered runs
};

// Per algorithm 1..3 (element 0 unused).
extern std::array<Construction, 4> construction;

// Start of a serial run: every algorithm's lists and rows back to their initial state.
void resetConstruction();

// After an estimate of the algorithm: decides again from oscillatorValues and extends or opens
// a run; windowNumber gives the window byte.
void recordDecision(int algorithm, std::uint16_t windowNumber);

// Copies the runs at least constructFilter windows long to the front of filteredRuns.
void filterRuns(int algorithm, const Settings& s = settings);

// Clears beforeS, afterS and result of the algorithm.
void clearConstructionRows(int algorithm);

// Start array, "S" placement, repetition and merge into result.
void constructPacket(int algorithm, const Settings& s = settings);

// Combination of filteredRuns[p]; 0 outside 1..255.
std::uint8_t filteredCombination(int algorithm, int p);

} // namespace kalvar
