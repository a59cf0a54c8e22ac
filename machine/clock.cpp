// The real-time clock reads the host's local time in BCD. The DOS clock is the host's local
// time plus an offset that DOS functions 2Dh/2Bh move; it lives in the shared segment, so every
// program on the machine sees the time one of them set.
#include "machine/clock.h"

#include <chrono>
#include <ctime>

#include "machine/segment.h"

namespace machine {
namespace {

std::uint8_t toBcd(int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

std::tm hostLocal() {
    std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    return lt;
}

// The host's local time as microseconds since 1970-01-01 00:00 local (no time zone arithmetic).
std::int64_t hostLocalUs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm lt{};
    localtime_r(&ts.tv_sec, &lt);
    std::int64_t localSecs = static_cast<std::int64_t>(ts.tv_sec) + lt.tm_gmtoff;
    return localSecs * 1000000 + ts.tv_nsec / 1000;
}

constexpr std::int64_t kUsPerDay = 86400LL * 1000000;

std::int64_t daysFromCivil(int y, int m, int d) {
    using namespace std::chrono;
    return sys_days{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}}
        .time_since_epoch()
        .count();
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// An offset beyond two centuries is no setting DOS can make (a damaged segment): ignored.
std::int64_t dosNowUs() {
    constexpr std::int64_t kMaxOffsetUs = 200LL * 366 * kUsPerDay;
    const std::int64_t offset = detail::segment().dosOffsetUs.load();
    return hostLocalUs() + (offset > kMaxOffsetUs || offset < -kMaxOffsetUs ? 0 : offset);
}

void setDosNow(std::int64_t targetUs) {
    detail::segment().dosOffsetUs.store(targetUs - hostLocalUs());
    // DOS keeps its time of day in the BIOS tick count.
    std::int64_t tod = targetUs - floorDiv(targetUs, kUsPerDay) * kUsPerDay;
    auto ticks = static_cast<std::uint32_t>(static_cast<long double>(tod) * 1193182.0L / 65536.0L / 1e6L);
    bdaWrite32(bda::kTickCount, ticks);
}

} // namespace

RtcTime rtcReadTime() {
    std::tm lt = hostLocal();
    return {toBcd(lt.tm_hour), toBcd(lt.tm_min), toBcd(lt.tm_sec > 59 ? 59 : lt.tm_sec)};
}

RtcDate rtcReadDate() {
    std::tm lt = hostLocal();
    int y = lt.tm_year + 1900;
    return {toBcd(y / 100), toBcd(y % 100), toBcd(lt.tm_mon + 1), toBcd(lt.tm_mday)};
}

void dosSetTime(int hours, int minutes, int seconds, int hundredths) {
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 || hundredths < 0 ||
        hundredths > 99)
        return; // DOS refuses an invalid time (AL = FFh) and keeps the old one
    std::int64_t now = dosNowUs();
    std::int64_t day = floorDiv(now, kUsPerDay);
    std::int64_t tod = ((hours * 60LL + minutes) * 60 + seconds) * 1000000LL + hundredths * 10000LL;
    setDosNow(day * kUsPerDay + tod);
}

void dosSetDate(int year, int month, int day) {
    using namespace std::chrono;
    if (year < 1980 || year > 2099) return; // the range DOS accepts
    year_month_day ymd{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                       std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return;
    std::int64_t now = dosNowUs();
    std::int64_t tod = now - floorDiv(now, kUsPerDay) * kUsPerDay;
    setDosNow(daysFromCivil(year, month, day) * kUsPerDay + tod);
}

DosDateTime dosGetDateTime() {
    using namespace std::chrono;
    std::int64_t now = dosNowUs();
    std::int64_t days = floorDiv(now, kUsPerDay);
    std::int64_t tod = now - days * kUsPerDay;
    year_month_day ymd{sys_days{std::chrono::days{days}}};
    DosDateTime d;
    d.year = static_cast<int>(ymd.year());
    d.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    d.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    std::int64_t secs = tod / 1000000;
    d.hours = static_cast<int>(secs / 3600);
    d.minutes = static_cast<int>(secs / 60 % 60);
    d.seconds = static_cast<int>(secs % 60);
    d.hundredths = static_cast<int>(tod % 1000000 / 10000);
    return d;
}

} // namespace machine
