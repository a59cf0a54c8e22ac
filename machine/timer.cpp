// The interval timer's channel 0 and this process's tick thread.
//
// Every tick has an absolute deadline: base + n * period, the period being divisor / 1193182 s
// (re-read at every tick, so a divisor written by another process is followed at once). At the
// standard rate the thread sleeps to each deadline. Above a few kHz sleeping alone wakes too
// late (20 to 110 us on a busy host, against periods of 33 to 67 us), so the thread asks for
// SCHED_FIFO and sleeps to shortly before the deadline, then spins the rest (the spin margin
// stays well under the period, so the real-time thread never spins long). Without the right to
// SCHED_FIFO it spins the whole period and says once how to grant the right.
#include "machine/timer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

#include "machine/segment.h"
#include "machine/vectors.h"

namespace machine {
namespace {

using detail::monotonicNs;
using detail::segment;

// This process's routine that it put on 1Ch itself. It keeps running while another process has
// hooked 1Ch over it (that process's chain call reaches it only through this thread).
std::atomic<std::uint32_t> g_myTickEntry{0};

// Lateness histogram: 100 ns buckets up to 5 ms, then one overflow bucket.
constexpr int kBucketNs = 100;
constexpr int kBuckets = 50000;
std::atomic<std::uint32_t> g_hist[kBuckets + 1];
std::atomic<std::uint64_t> g_ticks{0};
std::atomic<std::uint64_t> g_sumNs{0};
std::atomic<std::int64_t> g_maxNs{0};
std::atomic<std::uint64_t> g_dropped{0};

std::thread g_tickThread;
std::atomic<bool> g_tickStop{false};
std::atomic<bool> g_allowRealtime{true};
std::atomic<bool> g_realtime{false};
bool g_warnedNoRealtime = false;

constexpr double kHighRateHz = 2000.0;           // above this, sleeping alone is too coarse
constexpr std::int64_t kSleepChunkNs = 20000000; // long sleeps wake to look at stop and divisor
constexpr std::int64_t kCatchUpCapNs = 50000000; // beyond this behind, missed ticks are dropped
constexpr std::uint32_t kTicksPerDay = 0x1800B0;

// A divisor below the smallest the programs load runs at that smallest one: a tick every
// microsecond would leave no time for anything else.
std::uint32_t countsOf(std::uint16_t divisor) {
    return divisor == 0 ? 65536u : std::max<std::uint32_t>(divisor, detail::kMinTimerDivisor);
}

std::uint16_t loadedDivisor() { return detail::divisorOf(segment().timer.load()); }

constexpr std::int64_t kHousekeepingNs = 1000000000; // how often the tick thread looks for dead owners

void recordLateness(std::int64_t ns) {
    if (ns < 0) ns = 0;
    std::int64_t b = ns / kBucketNs;
    g_hist[b > kBuckets ? kBuckets : b].fetch_add(1, std::memory_order_relaxed);
    g_ticks.fetch_add(1, std::memory_order_relaxed);
    g_sumNs.fetch_add(static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
    std::int64_t m = g_maxNs.load(std::memory_order_relaxed);
    while (ns > m && !g_maxNs.compare_exchange_weak(m, ns, std::memory_order_relaxed)) {
    }
}

void advanceBiosTick() {
    std::uint32_t t = bdaRead32(bda::kTickCount) + 1;
    if (t >= kTicksPerDay) {
        t = 0;
        bdaWrite8(0x70, 1); // midnight passed
    }
    bdaWrite32(bda::kTickCount, t);
}

// One tick: the BIOS time of day (foreground only), then this process's 1Ch routine.
void runTick(std::uint16_t divisor) {
    InterruptGuard guard;
    if (detail::isForeground()) {
        auto& seg = segment();
        seg.tickRemainder += countsOf(divisor);
        while (seg.tickRemainder >= 65536u) {
            seg.tickRemainder -= 65536u;
            advanceBiosTick();
        }
    }
    Vector v = getVector(kVectorUserTick);
    if (v.ownerPid == selfPid()) {
        callVector(v);
        return;
    }
    std::uint32_t mine = g_myTickEntry.load();
    if (mine == 0) return;
    if (v.isNull()) { // the chain was taken down: our routine is no longer in it
        g_myTickEntry.store(0);
        return;
    }
    callVector(Vector{selfPid(), mine}); // hooked over by another process: we still run
}

enum class WaitMode { Sleep, SleepThenSpin, Spin };

void setRealtime(bool on, double rateHz) {
    if (on == g_realtime.load()) return;
    sched_param p{};
    if (on) {
        p.sched_priority = std::min(20, sched_get_priority_max(SCHED_FIFO));
        int r = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
        if (r == 0) {
            g_realtime.store(true);
            return;
        }
        if (!g_warnedNoRealtime) {
            g_warnedNoRealtime = true;
            char exe[PATH_MAX] = "the program";
            ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
            if (n > 0) exe[n] = 0;
            std::fprintf(stderr,
                         "%s: the timer runs at %.0f Hz without real-time scheduling (%s), so it spins a "
                         "core; to allow it: setcap cap_sys_nice+ep %s\n",
                         program_invocation_short_name, rateHz, std::strerror(r), exe);
        }
        return;
    }
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
    g_realtime.store(false);
}

WaitMode chooseMode(double rateHz) {
    if (rateHz <= kHighRateHz) {
        setRealtime(false, rateHz);
        return WaitMode::Sleep;
    }
    if (g_allowRealtime.load()) setRealtime(true, rateHz);
    else setRealtime(false, rateHz);
    return g_realtime.load() ? WaitMode::SleepThenSpin : WaitMode::Spin;
}

void sleepUntil(std::int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits for the deadline. False when the wait was cut short (stop, or the divisor changed).
bool waitUntil(std::int64_t deadline, WaitMode mode, std::int64_t periodNs, std::uint16_t divisor) {
    auto& seg = segment();
    if (mode == WaitMode::Sleep) {
        for (;;) {
            std::int64_t now = monotonicNs();
            if (now >= deadline) return true;
            sleepUntil(std::min(deadline, now + kSleepChunkNs));
            if (g_tickStop.load() || detail::divisorOf(seg.timer.load()) != divisor) return false;
        }
    }
    if (mode == WaitMode::SleepThenSpin) {
        std::int64_t margin = std::min<std::int64_t>(100000, periodNs * 6 / 10);
        if (deadline - margin > monotonicNs()) sleepUntil(deadline - margin);
    }
    while (monotonicNs() < deadline) {
        if (g_tickStop.load(std::memory_order_relaxed)) return false;
        cpuRelax();
    }
    return true;
}

void tickLoop() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::uint16_t divisor = loadedDivisor();
    long double periodNs = countsOf(divisor) * 1e9L / static_cast<long double>(kPitClockHz);
    WaitMode mode = chooseMode(kPitClockHz / countsOf(divisor));
    std::int64_t base = monotonicNs();
    std::uint64_t n = 0;
    std::int64_t nextHousekeeping = base + kHousekeepingNs;
    while (!g_tickStop.load()) {
        if (monotonicNs() >= nextHousekeeping) {
            // A program that died with the divisor or 1Ch set leaves them to the ones still here.
            detail::repairDeadOwners(nullptr);
            nextHousekeeping = monotonicNs() + kHousekeepingNs;
        }
        std::uint16_t d = loadedDivisor();
        if (d != divisor) { // a new rate: its first tick one new period from now
            divisor = d;
            periodNs = countsOf(d) * 1e9L / static_cast<long double>(kPitClockHz);
            mode = chooseMode(kPitClockHz / countsOf(d));
            base = monotonicNs();
            n = 0;
        }
        std::int64_t deadline =
            base + static_cast<std::int64_t>(std::llround(static_cast<long double>(n + 1) * periodNs));
        if (!waitUntil(deadline, mode, static_cast<std::int64_t>(periodNs), divisor)) continue;
        ++n;
        std::int64_t late = monotonicNs() - deadline;
        recordLateness(late);
        if (late > std::max<std::int64_t>(kCatchUpCapNs, 3 * static_cast<std::int64_t>(periodNs))) {
            g_dropped.fetch_add(static_cast<std::uint64_t>(late / static_cast<std::int64_t>(periodNs)));
            base = monotonicNs(); // too far behind: start afresh instead of a long burst
            n = 0;
        }
        runTick(divisor);
    }
    setRealtime(false, 0);
}

} // namespace

std::uint16_t timerDivisor() { return loadedDivisor(); }

double tickRateHz() { return kPitClockHz / countsOf(timerDivisor()); }

void setTimerDivisor(std::uint16_t divisor) { segment().timer.store(detail::timerWord(divisor, selfPid())); }

void startTickThread() {
    if (g_tickThread.joinable()) return;
    segment(); // make sure the segment exists before the thread looks at it
    g_tickStop.store(false);
    g_tickThread = std::thread(tickLoop);
}

void stopTickThread() {
    if (!g_tickThread.joinable()) return;
    g_tickStop.store(true);
    g_tickThread.join();
}

void allowRealtimeTicks(bool allowed) { g_allowRealtime.store(allowed); }
bool tickThreadRealtime() { return g_realtime.load(); }

void resetTickStats() {
    for (auto& b : g_hist) b.store(0, std::memory_order_relaxed);
    g_ticks.store(0);
    g_sumNs.store(0);
    g_maxNs.store(0);
    g_dropped.store(0);
}

TickStats tickStats() {
    TickStats s;
    s.ticks = g_ticks.load();
    if (s.ticks == 0) return s;
    s.meanLatenessUs = static_cast<double>(g_sumNs.load()) / static_cast<double>(s.ticks) / 1000.0;
    s.maxLatenessUs = static_cast<double>(g_maxNs.load()) / 1000.0;
    s.droppedTicks = g_dropped.load();
    std::uint64_t want = (s.ticks * 99 + 99) / 100, seen = 0;
    for (int b = 0; b <= kBuckets; ++b) {
        seen += g_hist[b].load(std::memory_order_relaxed);
        if (seen >= want) {
            s.p99LatenessUs = b == kBuckets ? s.maxLatenessUs : (b + 1) * kBucketNs / 1000.0;
            break;
        }
    }
    return s;
}

namespace detail {

void noteTickVectorSet(const Vector& v) {
    // This process writing 1Ch: its own routine is now on it, or it has taken its routine off.
    g_myTickEntry.store(ownRoutine(v) ? v.entry : 0);
}

} // namespace detail
} // namespace machine
