// Clocks: the real-time clock (the host's local time, read in BCD as the BIOS gives it) and the
// DOS time of day, which programs can set (kept as an offset from the host clock).
#pragma once

#include <cstdint>

namespace machine {

struct RtcTime {
    std::uint8_t hoursBcd, minutesBcd, secondsBcd;
};
struct RtcDate {
    std::uint8_t centuryBcd, yearBcd, monthBcd, dayBcd;
};
RtcTime rtcReadTime(); // BIOS 1Ah/02h
RtcDate rtcReadDate(); // BIOS 1Ah/04h

// DOS functions 2Dh / 2Bh and their getters.
void dosSetTime(int hours, int minutes, int seconds, int hundredths);
void dosSetDate(int year, int month, int day);
struct DosDateTime {
    int year, month, day, hours, minutes, seconds, hundredths;
};
DosDateTime dosGetDateTime();

} // namespace machine
