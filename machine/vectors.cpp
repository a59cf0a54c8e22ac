// The registry of this process's interrupt routines. A token is the routine's slot + 1, so 0
// never names a routine; registering the same routine twice gives the same token.
#include "machine/vectors.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "machine/segment.h"

namespace machine {
namespace {

constexpr int kMaxRoutines = 64;
std::atomic<TickRoutine> g_routines[kMaxRoutines];
std::atomic<int> g_routineCount{0};
std::mutex g_registerMutex;

TickRoutine routineOf(const Vector& v) {
    if (v.ownerPid != selfPid() || v.entry == 0) return nullptr;
    int count = g_routineCount.load(std::memory_order_acquire);
    if (v.entry > static_cast<std::uint32_t>(count)) return nullptr;
    return g_routines[v.entry - 1].load(std::memory_order_acquire);
}

} // namespace

std::uint32_t registerRoutine(TickRoutine routine) {
    if (!routine) return 0;
    std::lock_guard<std::mutex> lock(g_registerMutex);
    int count = g_routineCount.load();
    for (int i = 0; i < count; ++i)
        if (g_routines[i].load() == routine) return static_cast<std::uint32_t>(i + 1);
    if (count == kMaxRoutines) {
        std::fprintf(stderr, "%s: too many interrupt routines registered\n", program_invocation_short_name);
        return 0;
    }
    g_routines[count].store(routine);
    g_routineCount.store(count + 1, std::memory_order_release);
    return static_cast<std::uint32_t>(count + 1);
}

void callVector(const Vector& v) {
    if (TickRoutine r = routineOf(v)) r();
}

namespace detail {

bool ownRoutine(const Vector& v) { return routineOf(v) != nullptr; }

} // namespace detail
} // namespace machine
