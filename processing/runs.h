// Processing runs: the serial run over the windows of the sample array, the single analysis
// command, the constructions with their panels, and the read-out of Category and Number.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "processing/single_analysis.h"
#include "signal/sample_array.h"

namespace kalvar {

// Number of the window being processed, 1..windowCount; 0 before the first.
extern std::uint16_t windowNumber;

// The estimate of one algorithm in one window of the last serial run.
struct WindowEstimate {
    std::uint16_t window = 0;                       // windowNumber
    std::uint32_t start = 0;                        // byte offset of the window's first sample
    std::uint8_t algorithm = 0;                     // 1..3
    std::uint8_t decision = 0;                      // currentDecision after the estimate
    std::array<std::uint16_t, 13> values{};         // oscillatorValues: [0] count, [1..count]
};

// Every estimate of the last serial run, in order (kept when windowLogEnabled is set).
extern std::vector<WindowEstimate> windowLog;
extern bool windowLogEnabled; // default true

// Called at the end of every serial run to build the automatic file name from the result
// (the file layer installs it); empty by default.
void setAutoNameBuilder(std::function<void()> builder);

// One run over the whole sample array (nothing when its header count is 0).
void serialRun(const SampleArray& array = sampleArray, Settings& s = settings);

// serialRun when startupAuto is set.
void autoProcess(const SampleArray& array = sampleArray, Settings& s = settings);

// The Start command: signalSource 1 analyses the single trace, 2 runs over the sample array.
void startProcessing(const SampleArray& array = sampleArray, Settings& s = settings,
                     const PulseTrace& trace = pulseTrace);

// The Construct command: a serial run first when none has processed a window, then the
// constructions; pulseViewShown = false.
void constructCommand(const SampleArray& array = sampleArray, Settings& s = settings);

// constructAndShow for algorithms 1, 2, 3 at (2, 32), (2, 164), (2, 296), each when on.
void showConstructions(Settings& s = settings);

// Builds the algorithm's result row and draws its header, number and (when showProcessLevel
// > 1) run-list panels at (x, y).
void constructAndShow(std::int16_t x, std::int16_t y, int algorithm, Settings& s = settings);

// The decoded texts: the category, and the seven digits with the last one of the packet first.
std::string readCategory(int algorithm);
std::string readNumber(int algorithm);

} // namespace kalvar
