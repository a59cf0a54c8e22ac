// One trial of a sweep: an answer simulated with its own seed, decoded with every switched-on
// algorithm, and compared with what was sent; and the tallies that trials add up to.
//
// A trial runs on a set of its caller's: a settings record, a sample array, a synthesizer and a
// receiver (a Workbench). Sets share nothing, so each worker of a sweep keeps one and trials run
// on several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/common/tally_receivers.h"
#include "cli/sweep/sweep_plan.h"
#include "processing/stream_receiver.h"
#include "signal/synthesis.h"
#include "workbench/workbench.h"

namespace kalvar::cli {

inline constexpr int kCombinationValues = 13; // 0 (undecided) .. 12

// The figures of one algorithm over some trials of one point. Only integer counts, so that
// adding tallies in any order gives the same sums.
//
// A trial is false-sure when the receiver reported an answer as complete and consistent whose
// category or number is not the one sent: the worst outcome, a wrong number that looks right.
// It is partial when the receiver reported something that is not complete and consistent. What
// complete and consistent mean per receiver: runTrial (a serial run, the stream receiver) and
// runSpandspTrial. A trial of the stream receiver may be both, and either beside a packet read.
struct AlgorithmTally {
    std::uint64_t trials = 0;
    std::uint64_t packetsRead = 0; // category and all seven digits right
    std::uint64_t falseSure = 0;   // trials with a complete, consistent answer that is wrong
    std::uint64_t partial = 0;     // trials with an answer reported that is not complete and consistent
    std::uint64_t digitErrors = 0; // positions of the eight (category, seven digits) wrong or undecided
    std::uint64_t digits = 0;      // positions compared: 8 per trial
    // Windows by the combination sent in them (row) and the one decided (column).
    std::array<std::array<std::uint64_t, kCombinationValues>, kCombinationValues> confusion{};

    void add(const AlgorithmTally& other);
};

// Per receiver, at its place (cli/common/tally_receivers.h).
using TrialTally = std::array<AlgorithmTally, kTallySlots>;

// The finaliser of splitmix64, which the seeds of trials and of talk-off material are mixed
// with: every input bit reaches every output bit.
std::uint64_t mixBits(std::uint64_t z);

// The packet as an exchange sends it: a combination equal to the one after it goes as "R",
// unless that following one is itself sent as "R", so no two neighbours are ever equal.
Packet sentWithRepeats(const Packet& packet);

// The trial's seeds, mixed from the base seed and (point, trial): one for the program's
// generator, which the synthesis draws its deviations and noise from, one for the random
// category and number, one for the arrival time and one for the place in a background under the
// answer, which thereby leave the synthesis's draws alone.
struct TrialSeeds {
    std::uint32_t synthesis = 0;
    std::uint64_t numbers = 0;
    std::uint64_t arrival = 0; // the answer's arrival time (arrivalOf)
    std::uint64_t under = 0;   // the place in the background laid under the answer (--under)
};
TrialSeeds trialSeeds(std::uint32_t baseSeed, std::uint32_t point, std::uint32_t trial);

// When a trial's answer arrives. A receiver's windows fall on an answer as its arrival time
// lies against their grid, and a recording's answers arrive at any time: the delay is drawn
// uniformly over one whole window, 0 .. windowLength - 1 samples after answerStartSample, so that
// every place against the grid is equally likely. The line (the line model's path, spandsp's
// 8 kHz line, export-wav --analog) is also sampled anywhere: its tones lag the sampling instants
// by a part of a sample drawn uniformly from [0, 1) (lineDelayFraction). The comparator's
// one-bit signal without the line model takes the whole samples only.
struct Arrival {
    std::uint16_t delaySamples = 0;
    float fraction = 0.0f;
};
Arrival arrivalOf(std::uint64_t seed, std::uint16_t windowLength);

// The trial's settings with the answer arriving then: answerStartSample later by the delay, and
// the fraction where the line is made (`line`: the line model is on, or the line is for spandsp),
// in place of lineDelayFraction. An aligned sweep leaves both as they are set.
void applyArrival(const Arrival& arrival, bool line, Settings& s);

// A random category and seven-digit number (each a digit combination 1..10), and the packet an
// exchange sends for it: where a combination would equal the one after it in the packet (in
// reading order of the number, a digit equal to the digit before it) it is sent as "R", unless
// that following one is itself sent as "R", so no two neighbours are ever equal.
struct RandomAnswer {
    Packet packet{}; // as read: category, then the digits from the last to the first
    Packet sent{};   // as sent, with "R"
};
RandomAnswer randomAnswer(std::uint64_t seed);

// The answer of two such packets, each after an "S", into the settings' answer table.
void putAnswer(const RandomAnswer& answer, Settings& s);

// The answer an exchange sends for a category (one digit) and a seven-digit number, by the same
// rule, as an answer Structure text (two packets, each after an "S"): e.g. category 3 and number
// 2369168 give "11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3,2". An empty text, or why the category or
// the number is refused.
std::string answerStructureOfNumber(const std::string& category, const std::string& number, std::string& text);

// The combination sent in the window whose first sample is `firstSample` (1-based): the one that
// holds the window's middle sample (firstSample + windowLength div 2) in the last synthesized
// answer (its spans in the synthesis state), 0 when no combination does.
std::uint8_t sentInWindow(const SynthesisState& synthesis, std::uint32_t firstSample, std::uint16_t windowLength);

// spandsp's part of a trial, on the trial's settings and its synthesizer seeded as for the
// algorithms: the line of the same answer (Synthesizer::synthesizeLine), resampled to 8 kHz and
// coded there, read by the Bell MF receiver. A packet counts as read when the receiver's
// combinations are exactly the answer's (expectedCombinations: both packets, "S" and "R"
// included); the digits are those of its first "S" and the eight after it ("R" resolved), each
// missing one wrong. Its combinations are complete and consistent when they are two whole packets
// and nothing else (spandspSure); false-sure when those then differ from what was sent, partial
// when it read anything else. No windows, so no confusion matrix. An empty text, or why it could
// not run.
std::string runSpandspTrial(Workbench& set, std::uint32_t synthesisSeed, const Packet& sent, AlgorithmTally& tally);

// The trial's line at 8 kHz as the receivers of the line read it (runSpandspTrial's): an empty
// text, or the converter's reason.
std::string lineAt8kHz(Workbench& set, std::uint32_t synthesisSeed, std::vector<std::int16_t>& pcm);

// spandsp's part of a trial on that line (runSpandspTrial after the line).
std::string spandspTrialOn(std::span<const std::int16_t> pcm, const Settings& settings, const Packet& sent,
                           AlgorithmTally& tally);

// The part of receiver 5, the workbench's receiver of the line (processing/linear_receiver.h), of
// a trial on the same line at `rate`: read when an answer it reported is complete and consistent and holds
// what was sent; false-sure when such an answer holds anything else; partial when it reported an
// answer that is not complete and consistent; the digits those of its first answer (all eight
// wrong when it reported none). No windows, so no confusion matrix.
void linearTrialOn(std::span<const std::int16_t> pcm, double rate, const Packet& sent, AlgorithmTally& tally);

// Whether combinations read by a receiver that reports each tone pair once are a complete,
// consistent answer: exactly two packets, each an "S" and eight combinations none of which is an
// "S", whose eight places, each "R" taking the value of the one after it, are all digits (1..10)
// and the same in both. The packet they agree on goes to `packet`.
bool spandspSure(const std::vector<std::uint8_t>& combinations, Packet& packet);

// One trial of a point on the given set, added to the tally. With plan.stream the answer goes
// through `stream` (the worker's own) as a stream of samples instead of a serial run: a packet
// counts as read when the stream receiver reports the sent packet as a complete, consistent
// answer, and the digits are compared with its first answer (none: every place is wrong). The
// confusion matrix then holds the stream receiver's gated window decisions.
//
// False-sure and partial trials: in a serial run, the construction's result is complete and
// consistent (resultComplete, resultConsistent) and differs from the sent packet, or it holds a
// decided place (a combination other than 0) and is not both; with the stream receiver, one of the
// answers it reported is complete and consistent with a result other than the sent packet, or one
// of them is not complete and consistent.
void runTrial(Workbench& set, const SweepPlan& plan, std::uint32_t point, std::uint32_t trial, std::uint32_t baseSeed,
              TrialTally& tally, StreamReceiver* stream = nullptr);

} // namespace kalvar::cli
