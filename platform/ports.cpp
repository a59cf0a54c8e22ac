// The recording's input port.
#include "platform/ports.h"

#include "machine/ports.h"

namespace kalvar {

void portSetComparatorBit(std::uint8_t bit) { machine::portSetComparatorBit(bit); }

} // namespace kalvar
