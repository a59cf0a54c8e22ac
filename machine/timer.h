// The programmable interval timer (channel 0) and the tick thread that runs this process's
// hooked 1Ch routine. Ticks come at 1193182 / divisor Hz (divisor 0 = 65536, about 18.2 Hz);
// the divisor lives in the shared segment so every program on the machine follows it.
//
// Ports 40h..43h (see ports.h) are the timer's registers: a mode byte to 43h, then the divisor
// low and high byte to 40h, as the programs write them.
#pragma once

#include <cstdint>

#include "machine/shared.h"

namespace machine {

inline constexpr double kPitClockHz = 1193182.0;

// The current channel-0 divisor (0 = 65536) and the tick rate it gives.
std::uint16_t timerDivisor();
double tickRateHz();

// Starts/stops this process's tick thread. At every tick it runs the 1Ch vector's routine when
// this process owns it; the foreground machine also advances the BIOS tick count at 18.2 Hz
// equivalents. Absolute deadlines; above a few kHz it sleeps then spins (SCHED_FIFO when
// allowed, else one line on standard error telling how to grant it).
void startTickThread();
void stopTickThread();

// Sets the channel-0 divisor directly (what a mode byte 34h/36h and two data bytes do).
void setTimerDivisor(std::uint16_t divisor);

// Whether the tick thread may ask for SCHED_FIFO above a few kHz (default true). Without it
// (or without the right to it) a high-rate tick thread spins. For benchmarks and tests.
void allowRealtimeTicks(bool allowed);
// True while the tick thread runs under SCHED_FIFO.
bool tickThreadRealtime();

// Tick statistics for benchmarks: ticks run and the lateness of each (microseconds), measured
// from its absolute deadline to the moment its routine starts.
struct TickStats {
    std::uint64_t ticks = 0;
    double meanLatenessUs = 0;
    double p99LatenessUs = 0;
    double maxLatenessUs = 0;
    std::uint64_t droppedTicks = 0; // missed ticks given up because the thread fell too far behind
};
void resetTickStats();
TickStats tickStats();

} // namespace machine
