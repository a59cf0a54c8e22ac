// The tick hook on 1Ch, the interval timer's programming, the DOS clock repair and beeps.
#include "platform/timer.h"

#include <cmath>

#include "machine/clock.h"
#include "machine/ports.h"
#include "machine/speaker.h"
#include "machine/vectors.h"

namespace kalvar {

machine::Vector savedTickVector;

namespace {

constexpr std::uint16_t kPitModePort = 0x43;
constexpr std::uint16_t kPitDataPort[3] = {0x40, 0x41, 0x42};
constexpr std::uint8_t kNoChannel = 0xFF;
constexpr long double kProgramPitClockHz = 1193180.0L;

std::uint8_t pitChannel = kNoChannel;
std::uint8_t pitAccessMode = 3;
// On this machine a null 1Ch vector is the BIOS's own handler, so a null saved vector does not
// mean "nothing hooked": the hook is tracked on its own.
bool tickHooked = false;

int fromBcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

} // namespace

void hookTick(TickRoutine routine) {
    if (!routine) return;
    unhookTick();
    std::uint32_t entry = machine::registerRoutine(routine);
    if (entry == 0) return;
    savedTickVector = machine::getVector(machine::kVectorUserTick);
    machine::setVector(machine::kVectorUserTick, {machine::selfPid(), entry});
    tickHooked = true;
}

void unhookTick() {
    if (!tickHooked) return;
    machine::setVector(machine::kVectorUserTick, savedTickVector);
    savedTickVector = {};
    tickHooked = false;
}

void chainSavedTick() { machine::callVector(savedTickVector); }

void pitSetMode(std::uint8_t channel, std::uint8_t access, std::uint8_t mode) {
    machine::outb(kPitModePort, static_cast<std::uint8_t>(channel * 64 + access * 16 + mode * 2));
    pitChannel = channel;
    pitAccessMode = access;
}

std::uint16_t pitDivisorFor(std::int32_t frequencyHz) {
    if (frequencyHz <= 18) return 0;
    long double d = std::nearbyint(kProgramPitClockHz / frequencyHz);
    return static_cast<std::uint16_t>(d); // 1..62799 for 19 Hz and up
}

void pitSetFrequency(std::int32_t frequencyHz) {
    if (pitChannel > 2) return; // no pitSetMode yet: nothing to load
    std::uint16_t divisor = pitDivisorFor(frequencyHz);
    std::uint16_t port = kPitDataPort[pitChannel];
    machine::outb(port, static_cast<std::uint8_t>(divisor & 0xFF));
    if (pitAccessMode == 3) machine::outb(port, static_cast<std::uint8_t>(divisor >> 8));
    machine::inb(port);
    machine::inb(port);
}

void restoreDosClockFrom(const machine::RtcTime& time, const machine::RtcDate& date) {
    machine::dosSetTime(fromBcd(time.hoursBcd), fromBcd(time.minutesBcd), fromBcd(time.secondsBcd), 0);
    machine::dosSetDate(fromBcd(date.centuryBcd) * 100 + fromBcd(date.yearBcd), fromBcd(date.monthBcd),
                        fromBcd(date.dayBcd));
}

void restoreDosClock() { restoreDosClockFrom(machine::rtcReadTime(), machine::rtcReadDate()); }

namespace {
const bool* soundSwitch = nullptr;
} // namespace

void connectSoundSwitch(const bool* soundOn) { soundSwitch = soundOn; }

void beep(std::uint16_t frequencyHz, std::uint16_t durationMs) {
    if (soundSwitch != nullptr && !*soundSwitch) return;
    bool sound = frequencyHz > 18;
    if (sound) machine::speakerOn(frequencyHz);
    machine::delayMs(durationMs);
    if (sound) machine::speakerOff();
}

} // namespace kalvar
