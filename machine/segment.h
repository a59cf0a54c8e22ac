// Layout of the per-user shared segment, internal to the machine. Other folders use shared.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/shared.h"

namespace machine::detail {

inline constexpr std::uint32_t kSegmentMagic = 0x4B4C564Du; // "KLVM"
inline constexpr std::uint32_t kSegmentVersion = 4;
inline constexpr int kMaxAttached = 32;
inline constexpr int kMailboxSlots = 32;
inline constexpr int kMaxHooks = 32;
// The smallest channel-0 divisor the programs load (65535 Hz); anything from 1 up to below it
// is a rate no program asks for, and one the tick thread could not keep up with.
inline constexpr std::uint16_t kMinTimerDivisor = 18;

// The interrupt lock's word: the holder's thread id, with kLockWaiters while someone sleeps on it.
inline constexpr std::uint32_t kLockWaiters = 0x80000000u;
inline constexpr std::uint32_t kLockTidMask = 0x3FFFFFFFu;

// A stroke waiting for the process that hooked 09h.
struct MailSlot {
    std::int32_t pid;
    std::uint8_t scanCode;
    std::uint8_t pad;
    std::uint16_t keyWord;
};

// A process on the machine: its pid and its start time (clock ticks after boot, from /proc), so
// that a pid the system has given to another process since does not count as this one.
struct AttachedProcess {
    std::atomic<std::int32_t> pid;
    std::uint32_t pad;
    std::atomic<std::uint64_t> startTime;
};

// What a process found in a vector when it pointed the vector at itself: put back when that
// process is gone while the vector still leads to it.
struct HookRecord {
    std::int32_t pid; // 0 = free slot
    std::int32_t vector;
    std::uint64_t previous; // the raw vector word it replaced
};

struct Segment {
    std::atomic<std::uint32_t> magic; // written last by the creator
    std::uint32_t version;
    std::uint32_t size;
    std::atomic<std::uint32_t> removed; // set under the lock by whoever unlinked the name

    std::atomic<std::uint32_t> lockWord;   // the interrupt lock: holder's thread id | kLockWaiters; 0 free
    std::atomic<std::uint32_t> lockSerial; // bumped at every taking of the lock

    alignas(8) std::uint8_t bda[256];
    std::atomic<std::uint64_t> vectors[256]; // ownerPid in the low 32 bits, entry in the high

    std::atomic<std::uint64_t> timer; // channel 0: divisor (low 16 bits, 0 = 65536), loader's pid above
    std::atomic<std::int32_t> foregroundPid;
    AttachedProcess attached[kMaxAttached]; // the processes on the machine (changed under the lock)
    HookRecord hooks[kMaxHooks];            // lock

    std::atomic<std::uint32_t> inputSeq; // futex word: bumped on every input
    std::atomic<std::uint32_t> mailSeq;  // futex word: bumped on every mailbox stroke
    std::uint32_t mailHead, mailTail;    // lock
    MailSlot mail[kMailboxSlots];

    std::atomic<std::int64_t> dosOffsetUs; // DOS clock minus host local clock
    std::uint32_t tickRemainder;           // foreground's PIT counts not yet a BIOS tick (lock)

    alignas(8) std::uint8_t resident[kResidentAreaSize];
};

inline std::uint16_t divisorOf(std::uint64_t timer) { return static_cast<std::uint16_t>(timer & 0xFFFFu); }
inline std::int32_t divisorOwnerOf(std::uint64_t timer) { return static_cast<std::int32_t>(timer >> 32); }
inline std::uint64_t timerWord(std::uint16_t divisor, std::int32_t owner) {
    return divisor == 0 ? 0 : static_cast<std::uint64_t>(static_cast<std::uint32_t>(owner)) << 32 | divisor;
}

// The segment this process is attached to. Before machineStart a private one is made on first
// use, so library code and tests that never start the machine still have a BIOS data area.
Segment& segment();
bool attached();
bool isForeground();

// Futex helpers on words of the shared segment (no private flag: they work across processes).
void futexWake(std::atomic<std::uint32_t>& word);
// Waits while word == expected, at most timeoutMs. Returns at once if the word differs.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, int timeoutMs);

// Lifecycle pieces used by machine.cpp.
bool segmentAttach(const char* name, bool privateName, bool foreground, std::string* error);
void segmentDetach();

// Puts back what processes that are no longer on the machine left behind: the timer divisor,
// the vectors that lead to them (to what they replaced), their hook records. Takes the lock.
// With notes, a line for each repair is added. The tick thread calls it now and then.
void repairDeadOwners(std::string* notes);

// How long a holder of the interrupt lock may keep it before it counts as stuck (tests shorten
// it). A program joining the machine refuses to start then; one already on it reports the lock
// on standard error and takes it over.
void setLockPatienceMs(int ms);

// Process-local notes kept by the timer when this process sets vector 1Ch.
void noteTickVectorSet(const Vector& v);

// Keyboard internals: port 60h, the keyboard-interrupt thread of a process that hooked 09h.
std::uint8_t keyboardDataPort();
void dispatchMailbox();
void startKeyboardThread();
void stopKeyboardThread();

// Vector registry internals: is this vector one of this process's registered routines.
bool ownRoutine(const Vector& v);

// Speaker: closes the audio device.
void speakerShutdown();

// Wall-clock helpers.
std::int64_t monotonicNs();

} // namespace machine::detail
