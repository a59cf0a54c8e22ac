// Layout of the per-user shared segment, internal to the machine. Other folders use shared.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <string>

#include "machine/shared.h"

namespace machine::detail {

inline constexpr std::uint32_t kSegmentMagic = 0x4B4C564Du;  // "KLVM"
inline constexpr std::uint32_t kSegmentVersion = 3;
inline constexpr int kMaxAttached = 32;
inline constexpr int kMailboxSlots = 32;

// A stroke waiting for the process that hooked 09h.
struct MailSlot {
    std::int32_t pid;
    std::uint8_t scanCode;
    std::uint8_t pad;
    std::uint16_t keyWord;
};

struct Segment {
    std::atomic<std::uint32_t> magic;   // written last by the creator
    std::uint32_t version;
    std::uint32_t size;
    std::atomic<std::uint32_t> removed; // set under the lock by whoever unlinked the name

    pthread_mutex_t lock;               // the interrupt lock (robust, process-shared)

    alignas(8) std::uint8_t bda[256];
    std::atomic<std::uint64_t> vectors[256];   // ownerPid in the low 32 bits, entry in the high

    std::atomic<std::uint16_t> timerDivisor;   // channel 0; 0 = 65536
    std::atomic<std::int32_t> foregroundPid;
    std::int32_t attached[kMaxAttached];       // pids of the processes on the machine (lock)

    std::atomic<std::uint32_t> inputSeq;       // futex word: bumped on every input
    std::atomic<std::uint32_t> mailSeq;        // futex word: bumped on every mailbox stroke
    std::uint32_t mailHead, mailTail;          // lock
    MailSlot mail[kMailboxSlots];

    std::atomic<std::int64_t> dosOffsetUs;     // DOS clock minus host local clock
    std::uint32_t tickRemainder;               // foreground's PIT counts not yet a BIOS tick (lock)

    alignas(8) std::uint8_t resident[kResidentAreaSize];
};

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
