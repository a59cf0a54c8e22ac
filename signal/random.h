// The uniform generator the synthesis draws from, and the power routines built on the run-time's
// exp and ln.
//
// Linear congruential: x <- (134775813 x + 1) mod 2^32; each draw returns
// ((x + 2^31) mod 2^32) / 2^32, a value in [0, 1). The workbench seeds its generator once from
// the time of day; tests and the headless front end seed theirs explicitly. Every synthesizer
// owns one, so two synthesizers never share a sequence.
#pragma once

#include <cstdint>

namespace kalvar {

struct RandomGenerator {
    std::uint32_t randomSeed = 0; // the generator state

    // Sets the state.
    void seed(std::uint32_t value) { randomSeed = value; }

    // Seeds from the local time of day packed as the DOS clock gives it (clockSeed).
    void seedFromClock();

    // One draw in [0, 1).
    long double uniform() {
        randomSeed = 134775813u * randomSeed + 1u; // mod 2^32 by the width
        const std::uint32_t shifted = randomSeed + 0x80000000u;
        return static_cast<long double>(shifted) / 4294967296.0L;
    }
};

// The packing of the time of day used by seedFromClock: hours and minutes in the low 16 bits
// (hours in the high byte), seconds and hundredths in the high 16 bits.
std::uint32_t clockSeed(unsigned hours, unsigned minutes, unsigned seconds, unsigned hundredths);

// exp(y ln |x|) for x != 0 (the sign of a negative base is dropped); 1 for x = 0 and y = 0;
// 0 for x = 0 and y != 0.
long double generalPower(long double x, long double y);

// 10^(dB / 20), the amplitude ratio of a level in decibels.
long double dbToRatio(long double db);

} // namespace kalvar
