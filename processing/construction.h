// Construction: from the stream of window decisions to one answer packet per algorithm.
//
// The decisions are compressed into runs of equal combinations, runs shorter than the filter
// length are dropped, the "S" separators among the remaining runs place the eight combinations
// before an "S" and after the first "S", "R" takes the value of the element after it, and the
// two arrays merge into the result row: element 0 the category, 1..7 the digits in packet
// order.
//
// A run list holds at most 255 runs and a run at most 255 windows: a run that reaches 255
// windows stays at 255 while its combination goes on, and once all 255 records are in use the
// list is closed: later windows of the run are not recorded.
//
// The steps are methods of the Receiver (receiver.h), which holds one Construction per
// algorithm.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kalvar {

struct DecisionRun {
    std::uint8_t combination = 0; // 0..12
    std::uint8_t window = 0;      // low byte of windowNumber when the run began
    std::uint8_t length = 1;      // consecutive windows, 1..255
};

inline constexpr int kMaxRuns = 255;

struct Construction {
    std::array<DecisionRun, kMaxRuns + 1> decisionRuns{}; // records 1..255
    std::uint8_t runCount = 0;
    bool runListClosed = false; // a run found no free record
    std::uint8_t latestDecision = 255;
    std::uint8_t previousDecision = 254;
    std::array<DecisionRun, kMaxRuns + 1> filteredRuns{}; // records 1..m passed the filter
    std::uint8_t filteredCount = 0;                       // m of the last filterRuns
    std::array<std::uint8_t, 9> beforeS{};                // 0..7, element 8 stays 0
    std::array<std::uint8_t, 9> afterS{};
    std::array<std::uint8_t, 8> result{};
    std::uint8_t sCount = 0; // "S" among the filtered runs
    // The arrays the result was merged from held two equal combinations side by side. No
    // exchange sends that (equal neighbours go out as "R"): such a result is never consistent.
    bool equalNeighbours = false;
};

// The eight combinations of a packet as read: category, then the digits from the last to the
// first.
using Packet = std::array<std::uint8_t, 8>;

// The packet after each "S" among the filtered runs of the last filterRuns, "R" taking the value
// of the one after it; a packet cut short by the next "S" has 0 in its missing places.
std::vector<Packet> packetsAfterEachS(const Construction& c);

// Whether the packets agree wherever two of them hold a digit (1..10) at the same place; one
// packet or none agrees with itself.
bool packetsAgree(const std::vector<Packet>& packets);

// The whole packets among the filtered runs of the last filterRuns, in order: the eight runs
// after an "S", none of them "S" or 0, each "R" taking the value of the run after it, and every
// one of the eight a digit (1..10) after that. An "R" in the last place or before another "R"
// has nothing decided after it: that packet is not whole.
std::vector<Packet> wholePacketsAfterEachS(const Construction& c);

// How the whole packets stand to the result row.
struct PacketAgreement {
    int wholePackets = 0;  // whole packets (wholePacketsAfterEachS)
    int packetsAgreed = 0; // of them, the ones equal to the result row place for place
    // Two or more whole packets equal the result row, none differs from it, and no two equal
    // combinations were read side by side (in the rows the result was merged from or among the
    // eight runs after an "S", before "R" was taken).
    bool consistent = false;
};
PacketAgreement packetAgreement(const Construction& c);

// The result row holds a decided category and seven decided digits (each 1..10).
bool resultComplete(const Construction& c);

// The signal repeated the packet and the repetitions bear the result out: packetAgreement's
// consistent.
bool resultConsistent(const Construction& c);

} // namespace kalvar
