// The shared segment: creation, attachment, the interrupt lock, BIOS data area and vectors.
#include "machine/shared.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "machine/keyboard.h"
#include "machine/segment.h"
#include "machine/timer.h"

namespace machine {
namespace detail {
namespace {

// Finds or creates the memory that the processes of one machine share, and gives the rest of the
// program access to it. segmentAttach opens the named segment, registers the process under the
// interrupt lock and publishes the mapping in g_segment; segmentDetach reverses this. The BIOS
// data area and vector functions go through segment(), which makes a private mapping if none is
// attached yet. The lock lives inside the segment, so it must be released before the mapping is
// removed. Changing the Segment layout affects every process that maps it, which is why version
// and size are checked on opening.
std::atomic<Segment*> g_segment{nullptr};  // attached (named or private)
bool g_named = false;              // g_segment came from shm_open
bool g_foreground = false;
std::string g_name;                // the shm name when named
bool g_unlinkAtStop = false;       // Detached test segments

// The mutex itself is not recursive; this counter lets one thread nest interruptsOff while other
// threads and processes still wait.
thread_local int t_lockDepth = 0;  // recursion of the interrupt lock in this thread

void initLock(pthread_mutex_t* m) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    // If a holder dies, the next locker gets EOWNERDEAD instead of waiting for ever; interruptsOff
    // handles that result.
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    // Priority inheritance: a real-time tick thread waiting for the main line lends it its priority.
    if (pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT) != 0)
        pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_NONE);
    // A system may accept the protocol attribute and still refuse it when the mutex is made, hence
    // the second try without priority inheritance.
    if (pthread_mutex_init(m, &a) != 0) {
        pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_NONE);
        pthread_mutex_init(m, &a);
    }
    pthread_mutexattr_destroy(&a);
}

std::uint32_t ticksSinceMidnight() {
    std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    long secs = lt.tm_hour * 3600L + lt.tm_min * 60L + lt.tm_sec;
    // The PC's timer gives about 18.2 ticks a second, its clock divided by 65536. Noon is 43200
    // seconds, so about 786500 ticks.
    return static_cast<std::uint32_t>(static_cast<double>(secs) * kPitClockHz / 65536.0);
}

void initialise(Segment* s) {
    // Zero is the starting state for the rest: no vector owner, no foreground process, free
    // attachment slots, an empty mailbox and a divisor of 65536.
    std::memset(static_cast<void*>(s), 0, sizeof(Segment));
    s->version = kSegmentVersion;
    s->size = sizeof(Segment);
    initLock(&s->lock);
    // Equal head and tail mean an empty key buffer. Setting the low bytes is enough, as the high
    // bytes are already zero.
    s->bda[bda::kKbdHead] = bda::kKbdBufferStart;
    s->bda[bda::kKbdTail] = bda::kKbdBufferStart;
    s->bda[bda::kCharHeight] = 8;
    std::uint32_t ticks = ticksSinceMidnight();
    std::memcpy(&s->bda[bda::kTickCount], &ticks, 4);
    // The release store pairs with the acquire load in openNamed: a process that sees the mark
    // also sees the finished lock and fields. Nothing may be initialised after it.
    s->magic.store(kSegmentMagic, std::memory_order_release);
}

Segment* makePrivate() {
    void* p = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "%s: cannot map the machine's memory: %s\n",
                     program_invocation_short_name, std::strerror(errno));
        // segment() returns a reference and has no way to report failure, so the process ends
        // here.
        std::abort();
    }
    auto* s = static_cast<Segment*>(p);
    initialise(s);
    return s;
}

void sleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Removes dead pids from the attached table; returns how many live ones remain. Lock held.
int pruneAttached(Segment& s) {
    int live = 0;
    for (auto& pid : s.attached) {
        // A dead entry is cleared before the count below, so it does not keep the segment in
        // existence.
        if (pid != 0 && !processAlive(pid)) pid = 0;
        if (pid != 0) ++live;
    }
    return live;
}

// Pruning first frees the slots of processes that ended without detaching. The whole table is
// searched for the pid before a free slot is taken, since an earlier gap could otherwise lead to a
// second entry. False means that all the slots belong to other live processes.
bool addAttached(Segment& s, std::int32_t pid) {
    pruneAttached(s);
    for (auto& slot : s.attached)
        if (slot == pid) return true;
    for (auto& slot : s.attached)
        if (slot == 0) { slot = pid; return true; }
    return false;
}

void removeAttached(Segment& s, std::int32_t pid) {
    for (auto& slot : s.attached)
        if (slot == pid) slot = 0;
}

// Opens (or creates) the named segment and maps it. Null with a reason on failure.
Segment* openNamed(const std::string& name, std::string* error) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        bool created = true;
        // O_EXCL decides who creates: of several processes starting together one succeeds and
        // initialises, and the others get EEXIST and wait for it.
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = shm_open(name.c_str(), O_RDWR, 0);
            if (fd < 0 && errno == ENOENT) continue;   // removed meanwhile: try again
        }
        if (fd < 0) {
            if (error) *error = "cannot open the machine segment " + name + ": " + std::strerror(errno);
            return nullptr;
        }
        struct stat st{};
        // The name lies in a space shared by all users, so an existing object is accepted only if
        // this user owns it and group and others have no rights. Mode 0644 fails, as 0644 & 077 is
        // 044.
        if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
            close(fd);
            if (error)
                *error = "the machine segment " + name +
                         " belongs to another user or is open to others; refusing to use it";
            return nullptr;
        }
        if (created) {
            if (ftruncate(fd, sizeof(Segment)) != 0) {
                if (error) *error = "cannot size the machine segment " + name + ": " + std::strerror(errno);
                close(fd);
                // Without this, later processes would find a segment that never reaches its size.
                shm_unlink(name.c_str());
                return nullptr;
            }
        } else {
            // The creator may still be sizing it.
            for (int i = 0; i < 200 && st.st_size < static_cast<off_t>(sizeof(Segment)); ++i) {
                sleepMs(5);
                fstat(fd, &st);
            }
            // The wait above lasts about one second, 200 turns of 5 ms. The size must be right
            // before mapping, because touching pages beyond the end of the object raises SIGBUS.
            if (st.st_size != static_cast<off_t>(sizeof(Segment))) {
                close(fd);
                if (error)
                    *error = "the machine segment " + name +
                             " has the wrong size (another version of the programs?)";
                return nullptr;
            }
        }
        void* p = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping stays valid without the descriptor.
        close(fd);
        if (p == MAP_FAILED) {
            if (error) *error = "cannot map the machine segment " + name + ": " + std::strerror(errno);
            return nullptr;
        }
        auto* s = static_cast<Segment*>(p);
        if (created) {
            initialise(s);
        } else {
            // The size is in place before the contents are, so a second wait of up to about a
            // second is needed for the creator's mark.
            for (int i = 0; i < 200 && s->magic.load(std::memory_order_acquire) != kSegmentMagic; ++i)
                sleepMs(5);
            if (s->magic.load(std::memory_order_acquire) != kSegmentMagic) {
                munmap(p, sizeof(Segment));
                if (error)
                    *error = "the machine segment " + name +
                             " is corrupted (it holds no machine's mark); start afresh on another machine with "
                             "KALVAR_MACHINE=NAME, or remove /dev/shm" + name;
                return nullptr;
            }
            // These fields mean something only after the mark has been seen.
            if (s->version != kSegmentVersion || s->size != sizeof(Segment)) {
                munmap(p, sizeof(Segment));
                if (error)
                    *error = "the machine segment " + name +
                             " was made by another version of the programs; remove /dev/shm" + name;
                return nullptr;
            }
        }
        if (s->removed.load()) {     // the last user left while we opened it
            munmap(p, sizeof(Segment));
            // The next attempt opens the name afresh, and creates a new segment once the old name
            // is gone.
            continue;
        }
        return s;
    }
    if (error) *error = "cannot open the machine segment " + name + ": it keeps disappearing";
    return nullptr;
}

} // namespace

// The first test avoids the mutex once a segment exists. The second, under the mutex, stops two
// threads arriving together from each making a private one.
Segment& segment() {
    if (Segment* s = g_segment.load(std::memory_order_acquire)) return *s;
    static std::mutex privateMutex;
    std::lock_guard<std::mutex> lock(privateMutex);
    if (!g_segment.load()) {
        g_named = false;
        g_segment.store(makePrivate(), std::memory_order_release);
    }
    return *g_segment.load();
}

bool attached() { return g_segment.load() != nullptr; }
bool isForeground() { return g_foreground; }

std::int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void futexWake(std::atomic<std::uint32_t>& word) {
    // The word changes before the wake, so a waiter that read the old value but is not yet asleep
    // finds a difference in futexWait and returns. Waking without the change could be missed.
    word.fetch_add(1, std::memory_order_acq_rel);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, int timeoutMs) {
    if (timeoutMs <= 0) return;
    timespec ts{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    // The kernel compares and goes to sleep as one step. The wait can also end early, for example
    // by a signal, and the result is not reported, so callers must look at their condition again.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, &ts, nullptr, 0);
}

bool segmentAttach(const char* name, bool privateName, bool foreground, std::string* error) {
    // This also drops a private segment made by earlier use; its contents are not carried over to
    // the new one.
    segmentDetach();
    std::string n = name;
    // POSIX names for shared memory begin with a slash: "test" becomes "/test".
    if (n.empty() || n[0] != '/') n = "/" + n;
    Segment* s = openNamed(n, error);
    if (!s) return false;
    // Must be set before interruptsOff, which locks the mutex of whatever segment() returns.
    g_segment = s;
    g_named = true;
    g_name = n;
    g_unlinkAtStop = privateName;
    std::string refusal;
    interruptsOff();
    if (foreground) {
        std::int32_t fg = s->foregroundPid.load();
        // The claim succeeds when the place is empty, already this process's own, or held by a pid
        // that no longer exists. Check and store are both under the lock, so two claimants cannot
        // both win.
        if (fg != 0 && fg != selfPid() && processAlive(fg))
            refusal = "Kalvar is already running on this machine (process " + std::to_string(fg) +
                      "); only one may run at a time on one machine: to run another, give it a machine of "
                      "its own with KALVAR_MACHINE=NAME";
        else
            s->foregroundPid.store(selfPid());   // free, or its holder died: take it over
    }
    if (refusal.empty() && !addAttached(*s, selfPid())) {
        refusal = "too many programs on this machine";
        // Gives back the foreground place claimed just above, so that a failed start does not
        // block the next one.
        if (foreground) s->foregroundPid.store(0);
    }
    // Unlocking comes before the munmap below because the mutex lies in that memory.
    interruptsOn();
    if (!refusal.empty()) {
        if (error) *error = refusal;
        munmap(s, sizeof(Segment));
        g_segment = nullptr;
        g_named = false;
        g_name.clear();
        g_unlinkAtStop = false;
        return false;
    }
    g_foreground = foreground;
    return true;
}

void segmentDetach() {
    Segment* s = g_segment.load();
    if (!s) return;
    // A private segment has no name or other registered users, so for it unmapping is all there is
    // to do.
    if (g_named) {
        bool unlinkIt = false;
        {
            InterruptGuard guard;
            if (g_foreground && s->foregroundPid.load() == selfPid()) s->foregroundPid.store(0);
            removeAttached(*s, selfPid());
            // A test segment loses its name even if others are still attached. Otherwise the name
            // goes when no live process is left in the table after this one has been taken out.
            if (g_unlinkAtStop || pruneAttached(*s) == 0) {
                // Tells a process that has opened the name but not yet checked this field to start
                // over in openNamed.
                s->removed.store(1);
                unlinkIt = true;
            }
        }
        // Only the name disappears; the memory lasts until the last mapping is gone.
        if (unlinkIt) shm_unlink(g_name.c_str());
    }
    munmap(s, sizeof(Segment));
    g_segment = nullptr;
    g_named = false;
    g_foreground = false;
    g_name.clear();
    g_unlinkAtStop = false;
}

} // namespace detail

using detail::segment;

void interruptsOff() {
    if (detail::t_lockDepth > 0) {
        ++detail::t_lockDepth;
        return;
    }
    int r = pthread_mutex_lock(&segment().lock);
    // EOWNERDEAD still hands over the lock. Unless it is marked consistent before unlocking, the
    // mutex becomes unusable for everyone.
    if (r == EOWNERDEAD) pthread_mutex_consistent(&segment().lock);  // its holder died inside
    detail::t_lockDepth = 1;
}

void interruptsOn() {
    if (detail::t_lockDepth <= 0) return;      // unbalanced: ignore rather than corrupt the lock
    // Only the outermost call unlocks: after two interruptsOff the first interruptsOn leaves depth
    // 1 and the lock held.
    if (--detail::t_lockDepth == 0) pthread_mutex_unlock(&segment().lock);
}

namespace {
using U16 = std::uint16_t __attribute__((may_alias));
using U32 = std::uint32_t __attribute__((may_alias));
}

std::uint8_t bdaRead8(std::uint16_t offset) {
    return __atomic_load_n(&segment().bda[offset & 0xFF], __ATOMIC_ACQUIRE);
}

std::uint16_t bdaRead16(std::uint16_t offset) {
    offset &= 0xFF;
    // An even offset is read in one atomic step, so a word written the same way by another process
    // is not seen half changed. An odd offset takes two separate byte reads, low byte first;
    // offset 255 continues at 0.
    if (offset % 2 == 0 && offset <= 254)
        return __atomic_load_n(reinterpret_cast<U16*>(&segment().bda[offset]), __ATOMIC_ACQUIRE);
    return static_cast<std::uint16_t>(bdaRead8(offset) | bdaRead8(static_cast<std::uint16_t>(offset + 1)) << 8);
}

std::uint32_t bdaRead32(std::uint16_t offset) {
    offset &= 0xFF;
    if (offset % 4 == 0 && offset <= 252)
        return __atomic_load_n(reinterpret_cast<U32*>(&segment().bda[offset]), __ATOMIC_ACQUIRE);
    // Built from two words read one after the other, so a write can fall between them. Offset 254
    // takes its upper word from offset 0.
    return bdaRead16(offset) | static_cast<std::uint32_t>(bdaRead16(static_cast<std::uint16_t>(offset + 2))) << 16;
}

void bdaWrite8(std::uint16_t offset, std::uint8_t value) {
    __atomic_store_n(&segment().bda[offset & 0xFF], value, __ATOMIC_RELEASE);
    // Changes to the shift flags or the buffer tail wake those waiting for input, whoever wrote
    // them.
    if ((offset & 0xFF) == bda::kShiftFlags || (offset & 0xFF) == bda::kKbdTail) signalInput();
}

void bdaWrite16(std::uint16_t offset, std::uint16_t value) {
    offset &= 0xFF;
    if (offset % 2 == 0 && offset <= 254)
        __atomic_store_n(reinterpret_cast<U16*>(&segment().bda[offset]), value, __ATOMIC_RELEASE);
    else {
        __atomic_store_n(&segment().bda[offset], static_cast<std::uint8_t>(value), __ATOMIC_RELEASE);
        __atomic_store_n(&segment().bda[(offset + 1) & 0xFF], static_cast<std::uint8_t>(value >> 8), __ATOMIC_RELEASE);
    }
    // A key put into the buffer by anyone (the BIOS, a resident program) wakes the waiters.
    if (offset == bda::kKbdTail) signalInput();
}

void bdaWrite32(std::uint16_t offset, std::uint32_t value) {
    offset &= 0xFF;
    if (offset % 4 == 0 && offset <= 252)
        __atomic_store_n(reinterpret_cast<U32*>(&segment().bda[offset]), value, __ATOMIC_RELEASE);
    else {
        // Going through bdaWrite16 means that a half landing on the buffer tail still wakes the
        // waiters.
        bdaWrite16(offset, static_cast<std::uint16_t>(value));
        bdaWrite16(static_cast<std::uint16_t>(offset + 2), static_cast<std::uint16_t>(value >> 16));
    }
}

Vector getVector(int number) {
    std::uint64_t raw = segment().vectors[number & 0xFF].load(std::memory_order_acquire);
    Vector v;
    v.ownerPid = static_cast<std::int32_t>(raw & 0xFFFFFFFFu);
    v.entry = static_cast<std::uint32_t>(raw >> 32);
    return v;
}

void setVector(int number, Vector v) {
    // Owner and entry share one 64-bit word, so a reader cannot get the owner of one vector with
    // the entry of another. The pid is made unsigned first, or a negative one would spread its
    // sign into the entry half.
    std::uint64_t raw = static_cast<std::uint32_t>(v.ownerPid) | static_cast<std::uint64_t>(v.entry) << 32;
    segment().vectors[number & 0xFF].store(raw, std::memory_order_release);
    if ((number & 0xFF) == kVectorUserTick) detail::noteTickVectorSet(v);
}

std::uint8_t* residentArea() { return segment().resident; }

bool processAlive(pid_t pid) {
    // kill gives 0 and negative numbers the meaning of process groups, so they must not reach it.
    if (pid <= 0) return false;
    if (kill(pid, 0) == 0) return true;
    // Signal 0 sends nothing and only tests. EPERM means that the process exists but belongs to
    // someone this process may not signal.
    return errno == EPERM;
}

namespace {
// getpid is a system call; the tick routine asks for the pid at every tick. The cache is
// cleared in a forked child, which has a pid of its own.
std::atomic<std::int32_t> g_selfPid{0};
// Without the reset a forked child would go on using its parent's pid, for example as owner of the
// foreground place or an attachment slot.
const int g_selfPidForkHook = pthread_atfork(nullptr, nullptr, [] { g_selfPid.store(0); });
} // namespace

std::int32_t selfPid() {
    (void)g_selfPidForkHook;
    std::int32_t pid = g_selfPid.load(std::memory_order_relaxed);
    // Zero means not yet asked. Threads that get here together store the same value, so relaxed
    // order is enough.
    if (pid == 0) {
        pid = static_cast<std::int32_t>(getpid());
        g_selfPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

} // namespace machine
