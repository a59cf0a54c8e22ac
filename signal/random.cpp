/*
 * Packs the local time into a generator seed and provides the power function behind the decibel
 * conversion.
 */
#include "signal/random.h"

#include <cmath>
#include <ctime>

namespace kalvar {

std::uint32_t clockSeed(unsigned hours, unsigned minutes, unsigned seconds, unsigned hundredths) {
    // Each part fills one byte: 12:34:56.78 gives low 0x0C22 and high 0x384E, hence 0x384E0C22.
    const std::uint32_t low = ((hours & 0xFFu) << 8) | (minutes & 0xFFu);
    const std::uint32_t high = ((seconds & 0xFFu) << 8) | (hundredths & 0xFFu);
    return (high << 16) | low;
}

void RandomGenerator::seedFromClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::time_t secs = now.tv_sec;
    std::tm local{};
    localtime_r(&secs, &local);
    seed(clockSeed(static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                   static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(now.tv_nsec / 10000000)));
}

long double generalPower(long double x, long double y) {
    // Zero is handled apart because its logarithm is not finite; a negative base counts by its
    // magnitude.
    if (x == 0.0L) return y == 0.0L ? 1.0L : 0.0L;
    return std::exp(y * std::log(std::fabs(x)));
}

// Amplitude ratio: 20 dB gives 10, and 0 dB gives 1.
long double dbToRatio(long double db) { return generalPower(10.0L, db / 20.0L); }

} // namespace kalvar
