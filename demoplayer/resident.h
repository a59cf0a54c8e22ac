// The player on the machine: finding a resident copy, going resident, unloading.
//
// A resident copy is a background process of its own (its own session, standard streams on
// /dev/null) that keeps a ResidentBlock in the machine's resident area and points vector D7h at
// it. It hooks 09h and 1Ch; its keyboard routine runs on the machine's keyboard-interrupt
// thread and its tick routine on its tick thread, both holding the interrupt lock. "l-" from
// a second copy puts the three vectors back, then asks the resident process to leave.
//
// A resident copy whose process has died is recognised by its pid and start time and cleaned
// up by the next copy that looks for it. A damaged block does not hide a live resident copy:
// the machine's table of attached processes still names it.
#pragma once

#include <cstdint>
#include <string>

#include "demoplayer/keyscript.h"
#include "demoplayer/playback.h"
#include "machine/shared.h"

namespace demoplayer {

inline constexpr std::uint16_t kPlayerSignature = 0x4C52;
inline constexpr std::uint32_t kResidentBlockOffset = 0; // in machine::residentArea()

// The block vector D7h points to (owner = the resident pid, entry = offset in the resident
// area). The resident process stands in for the program segment: residentPid and its start
// time (clock ticks after boot, from /proc) name it; keyboardHook and tickHook are the vectors
// it installed, so a second copy can tell whether 09h and 1Ch still lead to it.
struct ResidentBlock {
    std::uint16_t playerSignature = 0;
    std::uint16_t reserved = 0;
    std::int32_t residentPid = 0;
    machine::Vector oldD7Vector;
    machine::Vector oldKeyboardVector;
    machine::Vector oldTickVector;
    machine::Vector keyboardHook;
    machine::Vector tickHook;
    std::uint64_t startTime = 0;
    // A random number the copy drew when it went resident and keeps in its own memory: a request
    // to leave is answered only when it gives this number back (or, where the block is damaged,
    // names the copy's pid and start time). A forged block cannot give it.
    std::uint64_t token = 0;
};
static_assert(kResidentBlockOffset + sizeof(ResidentBlock) <= machine::kResidentAreaSize);

// The request "l-" leaves for a resident copy in the resident area, after the block: the copy
// looks at it now and then, and ends itself when it is meant. No signal is sent to anyone.
struct LeaveRequest {
    std::int32_t pid = 0;
    std::uint32_t reserved = 0;
    std::uint64_t startTime = 0;
    std::uint64_t token = 0; // the block's token; 0 when the copy was found past a damaged block
};
inline constexpr std::uint32_t kLeaveRequestOffset = 128; // in machine::residentArea()
static_assert(kResidentBlockOffset + sizeof(ResidentBlock) <= kLeaveRequestOffset);
static_assert(kLeaveRequestOffset + sizeof(LeaveRequest) <= machine::kResidentAreaSize);

// True when a resident copy is on the machine: the one whose block vector D7h leads to, or,
// should that block be damaged, a process on the machine that is a resident copy of rovel and
// holds 09h, 1Ch or D7h. Also true when a process named as the resident copy cannot be checked
// (/proc cannot be read), so that no second copy is loaded beside it. A block that names no
// resident copy (its process died, or the block is damaged) is cleaned up here and counts as
// not loaded. With notes, a line is added for each damage found.
bool playerPresent(std::string* notes = nullptr);

// The block of the resident copy, when playerPresent. For tests and tools.
bool readResidentBlock(ResidentBlock& out);

enum class LoadResult { Loaded, AlreadyLoaded, Failed };
// Starts the resident copy with the script and the options and waits for it to confirm that
// its vectors are set. On Failed, reason says why (for standard error).
LoadResult goResident(const KeyScript& script, const PlayerOptions& options, std::string* reason);

// A process counts as the resident copy only when all of this holds: its pid and a start time
// (not 0) match, it is on the machine with that start time, it was started as the resident
// copy (its command line is the one goResident gives it) and its program file is this program's
// (the same file, or one of the same name: another build, or this file replaced since). Even
// then it is sent no signal: it is asked to leave through the resident area (LeaveRequest), and
// only the copy that holds the block's token, or that the request names past a damaged block,
// leaves.
enum class UnloadResult {
    Unloaded,
    NotLoaded,
    Hooked,     // 09h or 1Ch no longer lead to the resident copy: another program hooked it since
    Unprovable, // a process named as the resident copy cannot be checked (/proc cannot be read)
    Stuck,      // the process asked to leave did not (a forged block names another process)
};
struct UnloadReport {
    std::string hookedVectors; // Hooked: "09h", "1Ch" or "09h and 1Ch"
    std::int32_t pid = 0;      // Unprovable, Stuck: the process
    std::string notes;         // the damage found, a line each (for standard error)
};
// Puts the three vectors back and ends the resident copy. When the block behind D7h is damaged,
// the resident copy is found on the machine and ended: it puts back its vectors itself, from
// its own copy of the block. On Hooked and Unprovable nothing was changed.
UnloadResult unloadPlayer(UnloadReport* report);

// The entry of the resident process (rovel starts itself with this variable set to the
// descriptor of its start channel). Returns the exit code.
inline constexpr const char* kResidentChannelVariable = "KALVAR_ROVEL_RESIDENT_CHANNEL";
int residentMain(const char* channel);

// Sounds a tone on the machine's speaker: frequency, then a wait of the duration, then off.
void tone(const Tone& t);

} // namespace demoplayer
