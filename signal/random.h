// The one uniform generator of the program, and the power routines built on the run-time's
// exp and ln.
//
// Linear congruential: x <- (134775813 x + 1) mod 2^32; each draw returns
// ((x + 2^31) mod 2^32) / 2^32, a value in [0, 1). The program seeds it once from the time of
// day; tests and the headless front end seed it explicitly.
#pragma once

#include <cstdint>

namespace kalvar {

// The generator state.
extern std::uint32_t randomSeed;

// Sets the state.
void seedRandom(std::uint32_t seed);

// Seeds from the local time of day packed as the DOS clock gives it: hours and minutes in the
// low 16 bits (hours in the high byte), seconds and hundredths in the high 16 bits.
void seedRandomFromClock();

// The packing used by seedRandomFromClock.
std::uint32_t clockSeed(unsigned hours, unsigned minutes, unsigned seconds, unsigned hundredths);

// One draw in [0, 1).
long double randomUniform();

// exp(y ln |x|) for x != 0 (the sign of a negative base is dropped); 1 for x = 0 and y = 0;
// 0 for x = 0 and y != 0.
long double generalPower(long double x, long double y);

// 10^(dB / 20), the amplitude ratio of a level in decibels.
long double dbToRatio(long double db);

} // namespace kalvar
