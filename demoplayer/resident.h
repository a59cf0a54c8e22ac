// The player on the machine: finding a resident copy, going resident, unloading.
//
// A resident copy is a background process of its own (its own session, standard streams on
// /dev/null) that keeps a ResidentBlock in the machine's resident area and points vector D7h at
// it. It hooks 09h and 1Ch; its keyboard routine runs on the machine's keyboard-interrupt
// thread and its tick routine on its tick thread, both holding the interrupt lock. "l-" from
// a second copy puts the three vectors back, then ends the resident process.
//
// A resident copy whose process has died is recognised by its pid and start time and cleaned
// up by the next copy that looks for it.
#pragma once

#include <cstdint>
#include <string>

#include "demoplayer/keyscript.h"
#include "demoplayer/playback.h"
#include "machine/shared.h"

namespace demoplayer {

inline constexpr std::uint16_t kPlayerSignature = 0x4C52;
inline constexpr std::uint32_t kResidentBlockOffset = 0;  // in machine::residentArea()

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
};
static_assert(kResidentBlockOffset + sizeof(ResidentBlock) <= machine::kResidentAreaSize);

// True when vector D7h leads to the block of a live resident copy. A block left by a copy
// whose process died is cleaned up here (its vectors put back where they still lead to it) and
// counts as not loaded.
bool playerPresent();

// The block of the resident copy, when playerPresent. For tests and tools.
bool readResidentBlock(ResidentBlock& out);

enum class LoadResult { Loaded, AlreadyLoaded, Failed };
// Starts the resident copy with the script and the options and waits for it to confirm that
// its vectors are set. On Failed, reason says why (for standard error).
LoadResult goResident(const KeyScript& script, const PlayerOptions& options, std::string* reason);

enum class UnloadResult { Unloaded, NotLoaded, Hooked };
// Puts the three vectors back and ends the resident copy. Hooked: 09h or 1Ch no longer lead
// to the resident copy (another program hooked it since); nothing was changed, and
// hookedVectors names them ("09h", "1Ch" or "09h and 1Ch").
UnloadResult unloadPlayer(std::string* hookedVectors);

// The entry of the resident process (rovel starts itself with this variable set to the
// descriptor of its start channel). Returns the exit code.
inline constexpr const char* kResidentChannelVariable = "KALVAR_ROVEL_RESIDENT_CHANNEL";
int residentMain(const char* channel);

// Sounds a tone on the machine's speaker: frequency, then a wait of the duration, then off.
void tone(const Tone& t);

} // namespace demoplayer
