// The small panels of a processing run and of a constructed answer.
//
// Processing panel (the single analysis), progress panel (after every window of a serial run),
// frequency diagram (the oscillator values of one estimate as bars), header, number and
// run-list panels of a construction. Every panel is a solid light-grey bar, most with a black
// frame; labels are blue, values black unless the combination text or the decision text picks
// another colour. The panels read the run's state from the processing globals and the settings
// at the moment they are drawn.
#pragma once

#include <cstdint>
#include <string>

#include "base/colour.h"
#include "base/settings.h"
#include "workbench/workbench.h"

namespace kalvar {

// The text of an algorithm's current decision, padded to three characters, and its colour:
// empty for "no decision" (255), "?" in red for undecided (0), else the combination number in
// yellow.
struct DecisionText {
    std::string text;
    Colour colour = Colour::Black;
};
DecisionText decisionText(int algorithm);

// The label of one bar of the frequency diagram: the value's ratio to the second-largest
// value with two decimals, cut to four characters, less its first character ("0.50" -> ".50"),
// except "1.00" which loses its third ("1.0"); " ? " less its first character when that value
// is 0.
std::string frequencyRatioLabel(std::uint16_t value, std::uint16_t second);

void drawProcessingPanel(std::int16_t x, std::int16_t y, const Settings& s = workbench().settings);
void drawProgressPanel(std::int16_t x, std::int16_t y, const Settings& s = workbench().settings);
void drawFrequencyDiagram(std::int16_t x, std::int16_t yBase, std::uint8_t pitch, std::uint8_t halfWidth,
                          std::int16_t height, std::uint8_t algorithm);
// "Algorithm n    Synchro s" above the number panel of a construction.
void drawHeaderPanel(std::int16_t x, std::int16_t y, std::uint8_t algorithm);
void drawNumberPanel(std::int16_t x, std::int16_t y, std::uint8_t algorithm);
void drawRunListPanel(std::int16_t x, std::int16_t y, std::uint8_t algorithm);

// The value the run-list panel writes after "Cyf  : ": the index of the first record with
// window byte 0, less one; runCount - 1 after a full list; 0 for an empty list.
int runListCyfValue(std::uint8_t algorithm);

} // namespace kalvar
