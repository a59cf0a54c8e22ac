// The false-answer figure of a receiver: hours of line material that holds no answer (noise,
// silence, exchange tones, DTMF digits, speech-like noise, clicks, steady tones, fax tones,
// modems, music), generated minute by minute and scanned by the stream receiver, with the
// answers it reports counted per hour: the complete, consistent ones (false answers) and the
// others (partial reports).
//
// Every minute of material has its own seed, mixed from the base seed, the kind, the level and
// the minute, so the figures do not depend on the number of worker threads.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/settings.h"
#include "cli/common/tally_receivers.h"
#include "processing/receivers.h"
#include "signal/talk_off.h"

namespace kalvar {
class LinearReceiver;
class StreamReceiver;
} // namespace kalvar

namespace kalvar::cli {

struct TalkOffRow {
    TalkOffKind kind = TalkOffKind::WhiteNoise;
    double levelDb = 0.0;
};

// The rows of a talk-off sweep: every kind named (all with "all") at each of its levels: the
// noises and the exchange's tones at -10, -25 and -40 dB, silence once, speech, DTMF, clicks,
// the terminals' signals (tones, fax, modems, music) and voice at -10 and -25 dB. Empty text, or
// why the list of names is refused (voice also when espeak-ng or its voice data is missing).
std::string talkOffRows(const std::string& names, std::vector<TalkOffRow>& rows);

// What the receivers reported over one row's material, each at its place in a trial's tally
// (cli/common/tally_receivers.h): the stream receiver's algorithms, and receiver 5.
struct TalkOffTally {
    std::uint64_t minutes = 0;
    std::array<std::uint64_t, kTallySlots> answers{};      // every answer reported
    std::array<std::uint64_t, kTallySlots> falseAnswers{}; // complete and consistent ones

    void add(const TalkOffTally& other);
};

// One minute of a row's material through the stream receiver (restarted for it, when
// `algorithms`) and through receiver 5 (when `linear` is given, restarted too), added to the
// tally. Both read the same line: the algorithms through the comparator, receiver 5 its values.
void runTalkOffMinute(const Settings& settings, const TalkOffRow& row, std::uint32_t rowIndex, std::uint32_t minute,
                      std::uint32_t baseSeed, StreamReceiver& receiver, TalkOffTally& tally,
                      LinearReceiver* linear = nullptr, bool algorithms = true);

// The exact (Garwood) 95 % interval of a Poisson count k, as [low, high] counts.
std::array<double, 2> poissonInterval(std::uint64_t k);

struct TalkOffSweepOptions {
    std::vector<std::string> assignments; // --set
    std::string kinds = "all";
    bool algorithms = true; // the switched-on algorithms, through the stream receiver
    bool linear = false;    // receiver 5, the receiver of the line
    double hours = 0.1;     // of material per row
    std::uint32_t seed = 1;
    unsigned jobs = 1;
    bool json = false;
    std::string jsonFile; // with json: the file (empty: standard output), replaced whole
    // The record of the run in the JSON: the program's version and the arguments after
    // "kalvar-cli" that run it again (no record while empty).
    std::string version;
    std::vector<std::string> arguments;
};

// Runs the sweep and writes the table (or JSON) to `out`, or the JSON to its file. Exit status: 0
// when no row gave a complete, consistent answer, 1 when one did, 2 for a usage error, 3 when
// the JSON could not be written.
int runTalkOffSweep(const TalkOffSweepOptions& options, std::ostream& out, std::ostream& err);

} // namespace kalvar::cli
