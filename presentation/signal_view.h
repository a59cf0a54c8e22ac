// The signal view: the sample array as rows of pulses under a header line, and the moving
// mark of the window a serial run is processing.
//
// The header line names the loaded or automatically saved file and gives the sampling
// frequency, the number of samples, the duration and the duration of one row. Each row shows
// samplesPerRow samples as magenta pulses (a one is a vertical line pulseHeight pixels high)
// on a black base line, with its row number right-aligned before it; at most 33 rows are
// drawn. Showing a signal takes over its header into the settings.
#pragma once

#include <cstdint>
#include <string>

#include "base/settings.h"
#include "signal/sample_array.h"
#include "workbench/workbench.h"

namespace kalvar {

inline constexpr int kSignalViewMaxRows = 33;

// The layout processing runs and the commands draw the view with.
inline constexpr std::int16_t kViewLeft = 20;
inline constexpr std::int16_t kViewTop = 40;
inline constexpr std::int16_t kViewSamplesPerRow = 600;
inline constexpr std::int16_t kViewPulseHeight = 6;
inline constexpr std::int16_t kViewRowPitch = 13;

// Draws the view unless pulseViewShown is set. An array that cannot be shown (count 0, a count
// above the block's capacity, frequency 0) draws nothing. Afterwards pulseViewShown is set,
// signalSource is kSourceSampleArray and the command of currentEvent is cleared.
void drawSignalView(std::int16_t left, std::int16_t top, std::int16_t samplesPerRow, std::int16_t pulseHeight,
                    std::int16_t rowPitch, const SampleArray& array = workbench().sampleArray,
                    Settings& s = workbench().settings);

// The header's label and name: "Loaded file " and loadFileName for a loaded signal, "Saved
// file " and saveFileName in the automatic save modes, else both empty; each cut to 20
// characters (the name with three blanks after it).
struct SignalViewCaption {
    std::string label;
    std::string name;
};
SignalViewCaption signalViewCaption(const Settings& s = workbench().settings);

// The last window mark drawn, kept between calls and between runs. wrapEnd is 0 when the mark
// fits in one row, else 620, the right end of its first piece.
struct WindowMark {
    std::int16_t x1 = 0, x2 = 0, wrapEnd = 0, y1 = 0, y2 = 0;
};
extern WindowMark windowMark;

// Marks the window whose first sample lies at byte offset start (4 = first sample): a yellow
// line one pixel below the base line from its first to its last sample, continued on the next
// row when it passes the row's end, with a yellow dot on the base line at both ends. The line
// of the previous mark is erased first (its dots stay). Nothing of a mark covers the progress
// panel at the top left.
void markWindow(std::uint32_t start, const Settings& s = workbench().settings);

} // namespace kalvar
