// The tick hook (interrupt 1Ch), the interval timer's programming, the DOS clock repair after
// the tick rate changed, and the program's short tones.
#pragma once

#include <cstdint>

#include "machine/clock.h"
#include "machine/shared.h"

namespace kalvar {

using TickRoutine = void (*)();

// The 1Ch vector in force before hookTick; null while nothing is hooked.
extern machine::Vector savedTickVector;

// A null routine does nothing; otherwise unhookTick, save the current 1Ch vector, set 1Ch to
// the routine (it runs on the machine's tick thread, holding the interrupt lock).
void hookTick(TickRoutine routine);
void unhookTick();
// What a hooked routine calls first: the routine it replaced.
void chainSavedTick();

void pitSetMode(std::uint8_t channel, std::uint8_t access, std::uint8_t mode);
void pitSetFrequency(std::int32_t frequencyHz);
// The divisor pitSetFrequency loads for f (0 = the standard 18.2 Hz rate).
std::uint16_t pitDivisorFor(std::int32_t frequencyHz);

// Sets the DOS time and date (and so the BIOS tick count) from the real-time clock.
void restoreDosClock();
// The same from a given clock reading (BCD bytes as the BIOS returns them).
void restoreDosClockFrom(const machine::RtcTime& time, const machine::RtcDate& date);

// Whether beeps sound: the user's sound choice (settings.soundOn), which the layers above pass
// on at start-up and whenever it changes. On until told otherwise.
void setBeepsOn(bool on);
bool beepsOn();
// Speaker on at the frequency, wait, speaker off; nothing at all while beeps are off.
// Frequencies of 18 Hz or less sound nothing but still wait.
void beep(std::uint16_t frequencyHz, std::uint16_t durationMs);

} // namespace kalvar
