// The "Structure" text of the answer simulation: comma-separated combination numbers.
#pragma once

#include <string>

#include "base/settings.h"

namespace kalvar {

// A text of 1..30 combination numbers 0..12 separated by commas (blanks around a number are
// allowed) becomes answerCombinations[1..n] (later entries 0), answerCombinationCount = n and
// answerStructureText = text. Any other text returns false and changes nothing.
bool applyAnswerStructure(const std::string& text, Settings& s);

} // namespace kalvar
