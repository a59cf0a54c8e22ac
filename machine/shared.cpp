// The shared segment: creation, attachment, the interrupt lock, BIOS data area and vectors.
#include "machine/shared.h"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <mutex>
#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "machine/keyboard.h"
#include "machine/segment.h"
#include "machine/segment_loss.h"
#include "machine/timer.h"

namespace machine {
namespace detail {
namespace {

std::atomic<Segment*> g_segment{nullptr}; // attached (named or private)
bool g_named = false;                     // g_segment came from shm_open
bool g_foreground = false;
std::string g_name;          // the shm name when named
bool g_unlinkAtStop = false; // Detached test segments

thread_local int t_lockDepth = 0; // recursion of the interrupt lock in this thread
thread_local std::uint32_t t_tid = 0;
// The thread of this process that holds the interrupt lock, 0 when none does: a lock word that
// names a thread of this process other than this one is left over, not held.
std::atomic<std::uint32_t> g_localHolder{0};
std::atomic<int> g_lockPatienceMs{3000};
constexpr int kLockSliceMs = 50; // a waiter looks at the holder this often
std::atomic<bool> g_reportedStuckLock{false};

const int g_threadForkHook = pthread_atfork(nullptr, nullptr, [] {
    t_tid = 0;
    g_localHolder.store(0);
});

std::uint32_t threadId() {
    (void)g_threadForkHook;
    if (t_tid == 0) t_tid = static_cast<std::uint32_t>(syscall(SYS_gettid));
    return t_tid;
}

void futexWaitRaw(std::atomic<std::uint32_t>& word, std::uint32_t expected, int timeoutMs) {
    timespec ts{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void futexWakeOne(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// --- processes and threads -------------------------------------------------------------------

struct ProcStat {
    bool readable = false;
    char state = '?';
    std::uint64_t startTime = 0;
};

// Field 3 (state) and field 22 (start time) of a /proc stat file.
ProcStat readProcStat(const char* path) {
    ProcStat ps;
    FILE* f = std::fopen(path, "re");
    if (!f) return ps;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')'); // the command name may hold blanks and brackets
    if (!p) return ps;
    ++p;
    int field = 2;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        ++field;
        if (field == 3) ps.state = *p;
        if (field == 22) {
            ps.startTime = std::strtoull(p, nullptr, 10);
            ps.readable = true;
            break;
        }
        while (*p && *p != ' ') ++p;
    }
    return ps;
}

// True when thread tid is a live thread of process pid.
bool threadAlive(std::int32_t pid, std::uint32_t tid) {
    if (pid <= 0 || tid == 0) return false;
    char path[80];
    std::snprintf(path, sizeof path, "/proc/%d/task/%u/stat", static_cast<int>(pid), tid);
    const ProcStat ps = readProcStat(path);
    return ps.readable && ps.state != 'Z' && ps.state != 'X';
}

void initialise(Segment* s) {
    std::memset(static_cast<void*>(s), 0, sizeof(Segment));
    s->version = kSegmentVersion;
    s->size = sizeof(Segment);
    s->bda[bda::kKbdHead] = bda::kKbdBufferStart;
    s->bda[bda::kKbdTail] = bda::kKbdBufferStart;
    s->bda[bda::kCharHeight] = 8;
    std::uint32_t ticks = 0;
    {
        std::time_t t = std::time(nullptr);
        std::tm lt{};
        localtime_r(&t, &lt);
        const long secs = lt.tm_hour * 3600L + lt.tm_min * 60L + lt.tm_sec;
        ticks = static_cast<std::uint32_t>(static_cast<double>(secs) * kPitClockHz / 65536.0);
    }
    std::memcpy(&s->bda[bda::kTickCount], &ticks, 4);
    s->magic.store(kSegmentMagic, std::memory_order_release);
}

Segment* makePrivate() {
    void* p = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "%s: cannot map the machine's memory: %s\n", program_invocation_short_name,
                     std::strerror(errno));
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

// --- the processes on the machine ------------------------------------------------------------

// Removes the processes that are gone (or whose pid now names another process) from the
// attached table; returns how many remain. Lock held.
int pruneAttached(Segment& s) {
    int live = 0;
    for (auto& a : s.attached) {
        const std::int32_t pid = a.pid.load();
        if (pid == 0) continue;
        if (pid < 0 || !processRunning(pid, a.startTime.load())) {
            a.pid.store(0);
            a.startTime.store(0);
            continue;
        }
        ++live;
    }
    return live;
}

bool addAttached(Segment& s, std::int32_t pid) {
    pruneAttached(s);
    const std::uint64_t start = processStartTime(pid);
    for (auto& a : s.attached)
        if (a.pid.load() == pid) {
            a.startTime.store(start);
            return true;
        }
    for (auto& a : s.attached)
        if (a.pid.load() == 0) {
            a.startTime.store(start);
            a.pid.store(pid);
            return true;
        }
    return false;
}

void removeAttached(Segment& s, std::int32_t pid) {
    for (auto& a : s.attached)
        if (a.pid.load() == pid) {
            a.pid.store(0);
            a.startTime.store(0);
        }
}

// A process of the attached table that is still the one that joined. This process counts as
// on the machine while it joins (before its entry is written) unless it is leaving.
bool onMachine(const Segment& s, std::int32_t pid, bool selfLeaving = false) {
    if (pid <= 0) return false;
    if (pid == selfPid()) return !selfLeaving;
    for (const auto& a : s.attached)
        if (a.pid.load() == pid) return processRunning(pid, a.startTime.load());
    return false;
}

// The live process on the machine that has thread tid, or 0.
std::int32_t processOfThread(const Segment& s, std::uint32_t tid) {
    if (threadAlive(selfPid(), tid)) return selfPid();
    for (const auto& a : s.attached) {
        const std::int32_t pid = a.pid.load();
        if (pid <= 0 || pid == selfPid()) continue;
        if (threadAlive(pid, tid) && processRunning(pid, a.startTime.load())) return pid;
    }
    return 0;
}

// --- the interrupt lock ----------------------------------------------------------------------

void tookLock(Segment& s, std::uint32_t me) {
    s.lockSerial.fetch_add(1, std::memory_order_relaxed);
    g_localHolder.store(me, std::memory_order_relaxed);
}

enum class Holder { Live, LeftOver, Gone };

// Whether the thread a lock word names holds the lock: a live thread of a program on the
// machine does; a thread of this process holds it only when this process says so.
Holder holderOf(const Segment& s, std::uint32_t tid) {
    // Without /proc nothing can be told about a holder: only the patience decides then.
    static const bool procReadable = access("/proc/self/task", R_OK) == 0;
    if (!procReadable) return Holder::Live;
    const std::int32_t pid = processOfThread(s, tid);
    if (pid == 0) return Holder::Gone;
    if (pid == selfPid()) return g_localHolder.load() == tid ? Holder::Live : Holder::LeftOver;
    return Holder::Live;
}

struct StuckLock {
    std::int32_t pid = 0;
    std::uint32_t tid = 0;
};

// Takes the interrupt lock. A holder that is gone, or a word that names no holder at all, is
// taken over. A live holder that keeps the lock beyond the patience is stuck: with stuck given,
// the lock is not taken and stuck names the holder; without, the holder is reported once on
// standard error and the lock taken over.
bool takeLock(Segment& s, StuckLock* stuck) {
    const std::uint32_t me = threadId();
    std::uint32_t expected = 0;
    if (s.lockWord.compare_exchange_strong(expected, me, std::memory_order_acquire)) {
        tookLock(s, me);
        return true;
    }
    std::uint32_t seenWord = 0, seenSerial = 0;
    std::int64_t seenSinceNs = 0;
    int leftOverSeen = 0;
    for (;;) {
        std::uint32_t w = s.lockWord.load(std::memory_order_relaxed);
        if (w == 0) {
            // Others may sleep on the word too: take it with the waiters bit, so they are woken.
            if (s.lockWord.compare_exchange_weak(w, me | kLockWaiters, std::memory_order_acquire)) {
                tookLock(s, me);
                return true;
            }
            continue;
        }
        if (!(w & kLockWaiters)) {
            if (!s.lockWord.compare_exchange_weak(w, w | kLockWaiters, std::memory_order_relaxed)) continue;
            w |= kLockWaiters;
        }
        futexWaitRaw(s.lockWord, w, kLockSliceMs);
        if (s.lockWord.load(std::memory_order_relaxed) != w) continue;

        // The same word after a whole slice: look at its holder.
        const std::uint32_t serial = s.lockSerial.load(std::memory_order_relaxed);
        const std::int64_t now = monotonicNs();
        if (w != seenWord || serial != seenSerial) {
            seenWord = w;
            seenSerial = serial;
            seenSinceNs = now;
            leftOverSeen = 0;
        }
        const std::uint32_t tid = w & kLockTidMask;
        const Holder h = holderOf(s, tid);
        // A thread of this process may have just taken the lock and not yet noted it: a left
        // over word is taken over only when seen twice, a slice apart.
        bool takeOver = h == Holder::Gone || (h == Holder::LeftOver && ++leftOverSeen >= 2);
        if (!takeOver && now - seenSinceNs > static_cast<std::int64_t>(g_lockPatienceMs.load()) * 1000000) {
            if (stuck) {
                stuck->pid = processOfThread(s, tid);
                stuck->tid = tid;
                return false;
            }
            if (!g_reportedStuckLock.exchange(true))
                std::fprintf(stderr,
                             "%s: the machine's interrupt lock has been held by process %d (thread %u) for more "
                             "than %d ms without being released; taking it over\n",
                             program_invocation_short_name, static_cast<int>(processOfThread(s, tid)), tid,
                             g_lockPatienceMs.load());
            takeOver = true;
        }
        if (takeOver && s.lockWord.compare_exchange_strong(w, me | (w & kLockWaiters), std::memory_order_acquire)) {
            tookLock(s, me);
            return true;
        }
    }
}

void releaseLock(Segment& s) {
    const std::uint32_t me = threadId();
    std::uint32_t mine = me;
    g_localHolder.compare_exchange_strong(mine, 0, std::memory_order_relaxed);
    std::uint32_t w = s.lockWord.load(std::memory_order_relaxed);
    while ((w & kLockTidMask) == me) { // taken over meanwhile: no longer ours to release
        if (s.lockWord.compare_exchange_weak(w, 0, std::memory_order_release)) {
            if (w & kLockWaiters) futexWakeOne(s.lockWord);
            return;
        }
    }
}

// --- vectors and what their owners replaced ----------------------------------------------------

std::uint64_t rawOf(const Vector& v) {
    return static_cast<std::uint32_t>(v.ownerPid) | static_cast<std::uint64_t>(v.entry) << 32;
}

Vector vectorOf(std::uint64_t raw) {
    Vector v;
    v.ownerPid = static_cast<std::int32_t>(raw & 0xFFFFFFFFu);
    v.entry = static_cast<std::uint32_t>(raw >> 32);
    return v;
}

int findHook(const Segment& s, std::int32_t pid, int vector) {
    if (pid == 0) return -1;
    for (int i = 0; i < kMaxHooks; ++i)
        if (s.hooks[i].pid == pid && s.hooks[i].vector == vector) return i;
    return -1;
}

// Keeps the hook records of a vector that lie on its chain (the vector, what its owner
// replaced, what that one's owner replaced ...) and drops the rest. Lock held.
void pruneHooksOf(Segment& s, int vector) {
    bool keep[kMaxHooks] = {};
    Vector cur = vectorOf(s.vectors[vector].load());
    for (int k = 0; k < kMaxHooks && !cur.isNull(); ++k) {
        const int i = findHook(s, cur.ownerPid, vector);
        if (i < 0 || keep[i]) break;
        keep[i] = true;
        cur = vectorOf(s.hooks[i].previous);
    }
    for (int i = 0; i < kMaxHooks; ++i)
        if (s.hooks[i].pid != 0 && s.hooks[i].vector == vector && !keep[i]) s.hooks[i] = HookRecord{};
}

void noteHook(Segment& s, int vector, const Vector& old, const Vector& now) {
    const std::int32_t self = selfPid();
    if (now.ownerPid == self && old.ownerPid != self) {
        int i = findHook(s, self, vector);
        for (int k = 0; i < 0 && k < kMaxHooks; ++k)
            if (s.hooks[k].pid == 0) i = k;
        if (i >= 0) s.hooks[i] = HookRecord{self, vector, rawOf(old)};
    }
    pruneHooksOf(s, vector);
}

std::string describeVector(const Vector& v) {
    if (v.isNull()) return "the machine's own handler";
    return "a routine of process " + std::to_string(v.ownerPid);
}

char hexDigit(int d) { return "0123456789ABCDEF"[d & 15]; }

std::string vectorName(int n) { return std::string("vector ") + hexDigit(n >> 4) + hexDigit(n) + "h"; }

void addNote(std::string* notes, const std::string& line) {
    if (!notes) return;
    if (!notes->empty()) *notes += '\n';
    *notes += line;
}

// Vectors that lead to a process no longer on the machine go back to what it replaced (and on
// down the chain while that is gone too); the divisor it loaded goes back to the standard rate.
// Lock held.
void repairOwners(Segment& s, std::string* notes, bool selfLeaving) {
    for (int n = 0; n < 256; ++n) {
        const Vector original = vectorOf(s.vectors[n].load());
        if (original.isNull() || onMachine(s, original.ownerPid, selfLeaving)) continue;
        Vector cur = original;
        for (int k = 0; k <= kMaxHooks && !cur.isNull() && !onMachine(s, cur.ownerPid, selfLeaving); ++k) {
            const int i = findHook(s, cur.ownerPid, n);
            cur = i >= 0 ? vectorOf(s.hooks[i].previous) : Vector{};
            if (i >= 0) s.hooks[i] = HookRecord{};
        }
        if (!cur.isNull() && !onMachine(s, cur.ownerPid, selfLeaving)) cur = Vector{};
        s.vectors[n].store(rawOf(cur), std::memory_order_release);
        pruneHooksOf(s, n);
        if (!selfLeaving)
            addNote(notes, vectorName(n) + " led to " +
                               (original.ownerPid == 0 ? std::string("no process")
                                                       : "process " + std::to_string(original.ownerPid) +
                                                             ", which is no longer on the machine") +
                               "; put back to " + describeVector(cur));
    }
    for (auto& h : s.hooks)
        if (h.pid != 0 && (h.vector < 0 || h.vector > 255)) h = HookRecord{};
    for (int n = 0; n < 256; ++n) pruneHooksOf(s, n);

    std::uint64_t t = s.timer.load();
    const std::uint16_t d = divisorOf(t);
    if (d != 0 && d < kMinTimerDivisor && s.timer.compare_exchange_strong(t, 0)) {
        if (!selfLeaving) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "the timer divisor %u (%.0f Hz) is below %u, faster than any program runs the timer; "
                          "back to the standard rate (18.2 Hz)",
                          static_cast<unsigned>(d), kPitClockHz / d, static_cast<unsigned>(kMinTimerDivisor));
            addNote(notes, line);
        }
    } else if (d != 0 && !onMachine(s, divisorOwnerOf(t), selfLeaving) && s.timer.compare_exchange_strong(t, 0)) {
        if (!selfLeaving) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "the timer divisor %u (%.1f Hz) was loaded by process %d, which is no longer on the "
                          "machine; back to the standard rate (18.2 Hz)",
                          static_cast<unsigned>(d), kPitClockHz / d, static_cast<int>(divisorOwnerOf(t)));
            addNote(notes, line);
        }
    }
}

bool validSlot(std::uint8_t o) { return o >= bda::kKbdBufferStart && o < bda::kKbdBufferEnd && o % 2 == 0; }

// What a program joining the machine checks and mends before it goes on. Lock held.
void validate(Segment& s, std::string* notes) {
    pruneAttached(s);
    const std::int32_t fg = s.foregroundPid.load();
    if (fg != 0 && !onMachine(s, fg)) s.foregroundPid.store(0); // gone: its place is free

    if (s.mailHead >= static_cast<std::uint32_t>(kMailboxSlots) ||
        s.mailTail >= static_cast<std::uint32_t>(kMailboxSlots)) {
        addNote(notes, "the keyboard mailbox's indices (head " + std::to_string(s.mailHead) + ", tail " +
                           std::to_string(s.mailTail) + ") lay outside its " + std::to_string(kMailboxSlots) +
                           " slots; emptied");
        s.mailHead = s.mailTail = 0;
    }
    const std::uint8_t head = s.bda[bda::kKbdHead], tail = s.bda[bda::kKbdTail];
    if (!validSlot(head) || !validSlot(tail)) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "the keyboard buffer's head %02Xh and tail %02Xh do not both lie on its slots "
                      "(1Eh to 3Ch); emptied",
                      head, tail);
        addNote(notes, line);
        s.bda[bda::kKbdHead] = s.bda[bda::kKbdTail] = bda::kKbdBufferStart;
    }
    if (s.tickRemainder >= 65536u) {
        addNote(notes, "the timer's count towards the next BIOS tick (" + std::to_string(s.tickRemainder) +
                           ") was beyond a tick (65536); reset");
        s.tickRemainder = 0;
    }
    // DOS takes dates from 1980 to 2099: an offset beyond two centuries is no clock setting.
    constexpr std::int64_t kMaxDosOffsetUs = 200LL * 366 * 86400 * 1000000;
    const std::int64_t offset = s.dosOffsetUs.load();
    if (offset > kMaxDosOffsetUs || offset < -kMaxDosOffsetUs) {
        addNote(notes, "the DOS clock's offset from the host's (" + std::to_string(offset) +
                           " us) is beyond 200 years; the DOS clock follows the host's again");
        s.dosOffsetUs.store(0);
    }
    if (const std::uint64_t t = s.timer.load(); divisorOf(t) == 0 && t != 0) s.timer.store(0);
    repairOwners(s, notes, false);
}

// Which shared-memory object a segment is: a name removed and made again leads to another one.
struct SegmentIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

SegmentIdentity g_identity; // which object g_name led to when this process joined

bool nameLeadsTo(const std::string& name, const SegmentIdentity& identity) {
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    struct stat st {};
    const bool same = fstat(fd, &st) == 0 && st.st_dev == identity.device && st.st_ino == identity.inode;
    close(fd);
    return same;
}

std::string keepsDisappearing(const std::string& name) {
    return "cannot open the machine segment " + name + ": it keeps disappearing";
}

// Why a segment that is not the user's own alone is refused, and the way out.
std::string refusedAsForeign(const std::string& name, const struct stat& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (st.st_uid != geteuid()) {
        std::string owner = "user " + std::to_string(st.st_uid);
        if (const passwd* pw = getpwuid(st.st_uid); pw != nullptr && pw->pw_name != nullptr)
            owner = "user " + std::string(pw->pw_name) + " (uid " + std::to_string(st.st_uid) + ")";
        return "the machine segment /dev/shm" + name + " belongs to " + owner +
               ", not to you: another user made it first, and only that user (or root) can remove it; refusing to "
               "use it. Give yourself a machine of your own with KALVAR_MACHINE=NAME (a name of your choice)";
    }
    return "the machine segment /dev/shm" + name + " is open to other users (mode " + mode +
           "); refusing to use it. Remove /dev/shm" + name +
           " to start afresh, or give yourself another machine "
           "with KALVAR_MACHINE=NAME";
}

// Opens (or creates) the named segment and maps it. Null with a reason on failure.
Segment* openNamed(const std::string& name, std::string* error, SegmentIdentity* identity) {
    const std::string afresh = "; start afresh on another machine with KALVAR_MACHINE=NAME, or remove /dev/shm" + name;
    for (int attempt = 0; attempt < 200; ++attempt) {
        bool created = true;
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = shm_open(name.c_str(), O_RDWR, 0);
            if (fd < 0 && errno == ENOENT) continue; // removed meanwhile: try again
        }
        if (fd < 0) {
            const int e = errno;
            struct stat held {};
            if (e == EACCES && stat(("/dev/shm" + name).c_str(), &held) == 0 && held.st_uid != geteuid()) {
                if (error) *error = refusedAsForeign(name, held);
                return nullptr;
            }
            if (error) *error = "cannot open the machine segment " + name + ": " + std::strerror(e);
            return nullptr;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
            close(fd);
            if (error) *error = refusedAsForeign(name, st);
            return nullptr;
        }
        if (created) {
            if (ftruncate(fd, sizeof(Segment)) != 0) {
                // Sizing it writes it: a file size limit (ulimit -f) or a full /dev/shm stops it.
                const int e = errno;
                if (error)
                    *error = (e == EFBIG || e == ENOSPC ? "cannot write the machine segment " + name + " (" +
                                                              std::to_string(sizeof(Segment)) + " bytes)"
                                                        : "cannot size the machine segment " + name) +
                             ": " + std::strerror(e);
                close(fd);
                shm_unlink(name.c_str());
                errno = e; // for the caller, which tells a failed write from other failures
                return nullptr;
            }
        } else {
            // The creator may still be sizing it.
            for (int i = 0; i < 200 && st.st_size < static_cast<off_t>(sizeof(Segment)); ++i) {
                sleepMs(5);
                fstat(fd, &st);
            }
            if (st.st_size != static_cast<off_t>(sizeof(Segment))) {
                close(fd);
                if (error)
                    *error = "the machine segment " + name + " has the wrong size (" + std::to_string(st.st_size) +
                             " bytes, not " + std::to_string(sizeof(Segment)) +
                             "): it is corrupted or was made by another version of the programs" + afresh;
                return nullptr;
            }
        }
        void* p = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED) {
            if (error) *error = "cannot map the machine segment " + name + ": " + std::strerror(errno);
            return nullptr;
        }
        auto* s = static_cast<Segment*>(p);
        if (created) {
            initialise(s);
        } else {
            for (int i = 0; i < 200 && s->magic.load(std::memory_order_acquire) != kSegmentMagic; ++i) sleepMs(5);
            if (s->magic.load(std::memory_order_acquire) != kSegmentMagic) {
                munmap(p, sizeof(Segment));
                if (error)
                    *error = "the machine segment " + name + " is corrupted (it holds no machine's mark)" + afresh;
                return nullptr;
            }
            if (s->version != kSegmentVersion || s->size != sizeof(Segment)) {
                const bool otherVersion =
                    s->size != sizeof(Segment) || s->version < kSegmentVersion || s->version - kSegmentVersion < 16;
                munmap(p, sizeof(Segment));
                if (error)
                    *error = "the machine segment " + name +
                             (otherVersion ? " was made by another version of the programs"
                                           : " is corrupted (its version word is garbage)") +
                             afresh;
                return nullptr;
            }
        }
        *identity = {st.st_dev, st.st_ino};
        return s;
    }
    if (error) *error = keepsDisappearing(name);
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

void setLockPatienceMs(int ms) { g_lockPatienceMs.store(ms > 0 ? ms : 1); }

void repairDeadOwners(std::string* notes) {
    InterruptGuard guard;
    Segment& s = segment();
    pruneAttached(s);
    // This process's own entries, should they have been lost: what it owns stays its own.
    if (g_named) {
        addAttached(s, selfPid());
        const std::int32_t fg = s.foregroundPid.load();
        if (g_foreground && fg != selfPid() && !onMachine(s, fg)) s.foregroundPid.store(selfPid());
    }
    repairOwners(s, notes, false);
}

bool segmentAttach(const char* name, bool privateName, bool foreground, std::string* error) {
    segmentDetach();
    std::string n = name;
    if (n.empty() || n[0] != '/') n = "/" + n;
    std::string notes;
    Segment* s = nullptr;
    StuckLock stuck;
    bool locked = false;
    const std::int64_t giveUpNs = monotonicNs() + 10'000'000'000LL;
    std::uint32_t jitter = static_cast<std::uint32_t>(getpid()) * 2654435761u;
    SegmentIdentity identity;
    for (int attempt = 0;; ++attempt) {
        s = openNamed(n, error, &identity);
        if (!s) return false;
        locked = takeLock(*s, &stuck);
        // The last program on the machine may have left between our opening and our taking of
        // the lock, removing the name as it went (under the lock), and whoever came next made a
        // new one. Staying on the old segment would leave us alone on a machine nobody else can
        // reach: the name is opened again.
        if (!locked || nameLeadsTo(n, identity)) break;
        releaseLock(*s);
        munmap(s, sizeof(Segment));
        if (monotonicNs() > giveUpNs) {
            if (error) *error = keepsDisappearing(n);
            return false;
        }
        // A program that joins and leaves over and over can keep landing its leaving between
        // our two steps: a pause of a random length takes us out of its rhythm.
        if (attempt > 0) {
            jitter = jitter * 1664525u + 1013904223u;
            const long pauseUs = static_cast<long>(jitter >> 16) % (100L * std::min(attempt, 20));
            timespec ts{0, pauseUs * 1000L};
            nanosleep(&ts, nullptr);
        }
    }
    if (locked && s->removed.load()) {
        // Marked by a program that died before it removed the name.
        s->removed.store(0);
        addNote(&notes, "the machine segment was marked as being removed, but nobody removed it; taken back into use");
    }
    g_segment = s;
    g_named = true;
    g_name = n;
    g_identity = identity;
    g_unlinkAtStop = privateName;
    std::string refusal;
    if (!locked) {
        refusal = "the machine segment " + n + ": its interrupt lock has been held by " +
                  (stuck.pid != 0 ? "process " + std::to_string(stuck.pid) : "thread " + std::to_string(stuck.tid)) +
                  " for more than " + std::to_string(g_lockPatienceMs.load()) +
                  " ms and is not released; end that process, or start afresh on another machine with "
                  "KALVAR_MACHINE=NAME, or remove /dev/shm" +
                  n;
    } else {
        t_lockDepth = 1;
        validate(*s, &notes);
        if (foreground) {
            std::int32_t fg = s->foregroundPid.load();
            if (fg != 0 && fg != selfPid() && onMachine(*s, fg))
                refusal = "Kalvar is already running on this machine (process " + std::to_string(fg) +
                          "); only one may run at a time on one machine: to run another, give it a machine of "
                          "its own with KALVAR_MACHINE=NAME";
            else s->foregroundPid.store(selfPid()); // free, or its holder died: take it over
        }
        if (refusal.empty() && !addAttached(*s, selfPid())) {
            refusal = "too many programs on this machine (" + std::to_string(kMaxAttached) + ")";
            if (foreground) s->foregroundPid.store(0);
        }
        interruptsOn();
    }
    if (!notes.empty()) {
        std::size_t from = 0;
        while (from <= notes.size()) {
            const std::size_t to = std::min(notes.find('\n', from), notes.size());
            std::fprintf(stderr, "%s: the machine segment %s: %s\n", program_invocation_short_name, n.c_str(),
                         notes.substr(from, to - from).c_str());
            from = to + 1;
        }
    }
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
    watchSegmentLoss(s, sizeof(Segment), n);
    return true;
}

void segmentDetach() {
    Segment* s = g_segment.load();
    if (!s) return;
    if (g_named) {
        InterruptGuard guard;
        // Whatever still leads here goes back to what it replaced.
        repairOwners(*s, nullptr, true);
        if (g_foreground && s->foregroundPid.load() == selfPid()) s->foregroundPid.store(0);
        removeAttached(*s, selfPid());
        // The name goes while the lock is held, so that a program joining meanwhile finds, once
        // it has the lock, either our segment under its name or another one. A name removed
        // from outside and made again leads to another machine, whose programs still need it.
        if (g_unlinkAtStop || pruneAttached(*s) == 0) {
            s->removed.store(1);
            if (nameLeadsTo(g_name, g_identity)) shm_unlink(g_name.c_str());
        }
    }
    unwatchSegmentLoss();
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
    detail::takeLock(segment(), nullptr);
    detail::t_lockDepth = 1;
}

void interruptsOn() {
    if (detail::t_lockDepth <= 0) return; // unbalanced: ignore rather than corrupt the lock
    if (--detail::t_lockDepth == 0) detail::releaseLock(segment());
}

namespace {
using U16 = std::uint16_t __attribute__((may_alias));
using U32 = std::uint32_t __attribute__((may_alias));
} // namespace

std::uint8_t bdaRead8(std::uint16_t offset) { return __atomic_load_n(&segment().bda[offset & 0xFF], __ATOMIC_ACQUIRE); }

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
    return detail::vectorOf(segment().vectors[number & 0xFF].load(std::memory_order_acquire));
}

void setVector(int number, Vector v) {
    InterruptGuard guard; // the vector and the record of what it replaced change together
    auto& s = segment();
    const int n = number & 0xFF;
    const Vector old = detail::vectorOf(s.vectors[n].exchange(detail::rawOf(v), std::memory_order_acq_rel));
    detail::noteHook(s, n, old, v);
    if (n == kVectorUserTick) detail::noteTickVectorSet(v);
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

std::uint64_t processStartTime(pid_t pid) {
    if (pid <= 0) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    return detail::readProcStat(path).startTime;
}

bool processRunning(pid_t pid, std::uint64_t startTime) {
    if (!processAlive(pid)) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const detail::ProcStat ps = detail::readProcStat(path);
    if (!ps.readable) return true;
    if (ps.state == 'Z' || ps.state == 'X') return false;
    return startTime != 0 && ps.startTime == startTime;
}

std::vector<MachineProcess> otherProcessesOnMachine() {
    InterruptGuard guard;
    const detail::Segment& s = segment();
    std::vector<MachineProcess> found;
    for (const auto& a : s.attached) {
        const MachineProcess p{a.pid.load(), a.startTime.load()};
        if (p.pid <= 0 || p.pid == selfPid() || !processRunning(p.pid, p.startTime)) continue;
        found.push_back(p);
    }
    return found;
}

bool processOnMachine(std::int32_t pid, std::uint64_t startTime) {
    if (pid <= 0 || startTime == 0) return false;
    InterruptGuard guard;
    for (const auto& a : segment().attached)
        if (a.pid.load() == pid && a.startTime.load() == startTime) return processRunning(pid, startTime);
    return false;
}

bool vectorChainReaches(int number, std::int32_t pid) {
    if (pid == 0) return false;
    InterruptGuard guard;
    const detail::Segment& s = segment();
    const int n = number & 0xFF;
    Vector cur = detail::vectorOf(s.vectors[n].load());
    for (int k = 0; k <= detail::kMaxHooks && !cur.isNull(); ++k) {
        if (cur.ownerPid == pid) return true;
        const int i = detail::findHook(s, cur.ownerPid, n);
        if (i < 0) return false;
        cur = detail::vectorOf(s.hooks[i].previous);
    }
    return false;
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
