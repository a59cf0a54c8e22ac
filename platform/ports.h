// The input port the recording reads, as far as the program has a say in it.
#pragma once

#include <cstdint>

namespace kalvar {

// Tells the machine which status bit carries the signal (settings.activeBit), for an input
// that has to place the line itself: a sound card's comparator puts its output there and
// leaves the other bits 0. A parallel port or a replayed file is read as it is.
void portSetComparatorBit(std::uint8_t bit);

} // namespace kalvar
