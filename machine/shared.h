// The per-user shared segment: what two programs on one PC share. The BIOS data area bytes
// the programs use, the interrupt vectors, the timer divisor and the interrupt lock.
//
// POSIX shared memory, mode 0600, owner checked on open; name KALVAR_MACHINE or the user's own
// (machine/README.md). Whoever starts first creates it.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace machine {

// BIOS data area offsets (segment 40h) the programs use.
namespace bda {
inline constexpr std::uint16_t kShiftFlags = 0x17; // byte
inline constexpr std::uint16_t kKbdHead = 0x1A;    // word, offset of the oldest key
inline constexpr std::uint16_t kKbdTail = 0x1C;    // word, offset of the next free slot
inline constexpr std::uint16_t kKbdBufferStart = 0x1E;
inline constexpr std::uint16_t kKbdBufferEnd = 0x3E; // one past the last slot (16 slots)
inline constexpr std::uint16_t kPageOffset = 0x4E;   // word, video page offset
inline constexpr std::uint16_t kTickCount = 0x6C;    // dword, ticks since midnight
inline constexpr std::uint16_t kCharHeight = 0x85;   // byte, ROM font character height
} // namespace bda

// An interrupt vector: which process's routine, and which of its routines (a token the owner
// gave when it registered the routine). Null when both are 0: the machine's own BIOS handler.
struct Vector {
    std::int32_t ownerPid = 0;
    std::uint32_t entry = 0;
    bool isNull() const { return ownerPid == 0 && entry == 0; }
    friend bool operator==(const Vector&, const Vector&) = default;
};

inline constexpr int kVectorKeyboard = 0x09;
inline constexpr int kVectorUserTick = 0x1C;
inline constexpr int kVectorMouse = 0x33;
inline constexpr int kVectorResident = 0xD7;

// Bytes of the segment a resident program may use for its block (vector D7h points into it:
// entry = offset in this area).
inline constexpr std::size_t kResidentAreaSize = 256;

// "Interrupts disabled": the machine's interrupt lock, a process-shared robust mutex.
// Recursive within one thread, so nested brackets are harmless.
void interruptsOff();
void interruptsOn();
struct InterruptGuard {
    InterruptGuard() { interruptsOff(); }
    ~InterruptGuard() { interruptsOn(); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// BIOS data area access (offset within segment 40h, 0..255). Callers that need several
// accesses to be atomic hold the interrupt lock.
std::uint8_t bdaRead8(std::uint16_t offset);
std::uint16_t bdaRead16(std::uint16_t offset);
std::uint32_t bdaRead32(std::uint16_t offset);
void bdaWrite8(std::uint16_t offset, std::uint8_t value);
void bdaWrite16(std::uint16_t offset, std::uint16_t value);
void bdaWrite32(std::uint16_t offset, std::uint32_t value);

// Interrupt vectors 00h..FFh ("DOS functions 35h and 25h").
Vector getVector(int number);
void setVector(int number, Vector v);

// The resident area (see kResidentAreaSize).
std::uint8_t* residentArea();

// True when the process with this pid is alive (a vector whose owner died can be recognised).
bool processAlive(pid_t pid);

// The start time of a process (clock ticks after boot, field 22 of /proc/PID/stat); 0 when it
// cannot be read. With the pid it names one process: a pid the system gives out again later
// comes with another start time.
std::uint64_t processStartTime(pid_t pid);
// Alive, not a zombie, and started at startTime. A start time of 0 proves nothing: such a
// process counts as not running. Only where /proc cannot be read (no start time could have been
// known either) does a process that is alive count as running, whatever startTime says.
bool processRunning(pid_t pid, std::uint64_t startTime);

// A process on the machine, as the machine's table of attached processes names it.
struct MachineProcess {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
};
// The other processes on the machine (not this one), each still the process that joined.
std::vector<MachineProcess> otherProcessesOnMachine();
// True when the process pid, started at startTime (not 0), is on the machine.
bool processOnMachine(std::int32_t pid, std::uint64_t startTime);
// True when vector `number` leads to a routine of process pid: directly, or further down its
// chain, through what the programs that hooked it since replaced.
bool vectorChainReaches(int number, std::int32_t pid);

// This process's pid as the vectors record it.
std::int32_t selfPid();

} // namespace machine
