/*
 * Checks the real-time clock's BCD digits, which differ from run to run and so get only range
 * checks, and the DOS clock by setting it and reading it back.
 */
#include <gtest/gtest.h>

#include "machine_fixture.h"

namespace machine {
namespace {

using testing::DetachedMachine;

// The high nibble holds the tens: 0x23 gives 2 * 10 + 3 = 23.
int fromBcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 15); }

TEST(RealTimeClock, ReadsValidBcdDigits) {
    RtcTime t = rtcReadTime();
    RtcDate d = rtcReadDate();
    for (std::uint8_t b : {t.hoursBcd, t.minutesBcd, t.secondsBcd, d.centuryBcd, d.yearBcd, d.monthBcd, d.dayBcd}) {
        EXPECT_LE(b >> 4, 9);
        EXPECT_LE(b & 15, 9);
    }
    EXPECT_LE(fromBcd(t.hoursBcd), 23);
    EXPECT_GE(fromBcd(d.centuryBcd), 20);
    EXPECT_GE(fromBcd(d.monthBcd), 1);
}

TEST_F(DetachedMachine, DosClockKeepsTheTimeAndDateItWasSetTo) {
    dosSetDate(2005, 3, 7);
    dosSetTime(13, 45, 30, 0);
    DosDateTime d = dosGetDateTime();
    EXPECT_EQ(d.year, 2005);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 7);
    EXPECT_EQ(d.hours, 13);
    EXPECT_EQ(d.minutes, 45);
    // One second of slack, as the clock may run on between the set and the read.
    EXPECT_NEAR(d.seconds, 30, 1);
    // The BIOS tick count follows the DOS time of day.
    EXPECT_NEAR(bdaRead32(bda::kTickCount), (13 * 3600 + 45 * 60 + 30) * 1193182.0 / 65536, 20);
}

TEST_F(DetachedMachine, DosClockRefusesInvalidValues) {
    dosSetDate(2010, 6, 15);
    // February 30 is no date and 1979 lies before DOS's first year, 1980, so June 15 has to stand.
    dosSetDate(2010, 2, 30);
    dosSetDate(1979, 1, 1);
    dosSetTime(10, 0, 0, 0);
    dosSetTime(24, 0, 0, 0);
    dosSetTime(10, 60, 0, 0);
    DosDateTime d = dosGetDateTime();
    EXPECT_EQ(d.year, 2010);
    EXPECT_EQ(d.month, 6);
    EXPECT_EQ(d.day, 15);
    EXPECT_EQ(d.hours, 10);
    EXPECT_EQ(d.minutes, 0);
}

} // namespace
} // namespace machine
