// The receiver of the line itself (receiver 5): the audio's own samples at their own rate, with
// no comparator and no resampling, read in short overlapping blocks as an exchange's MF receiver
// reads a trunk.
//
// Blocks. Every hop (5 ms) a block of the last 10 ms, Hann-weighted, is correlated with the six
// tones (Goertzel). A block shows a combination when its two strongest tones
//   - hold at least half the block's energy (the share test: noise, speech and other tones
//     spread their energy where no MF tone lies);
//   - stand out of the four others: the third tone lies at least 6 dB below the weaker of the
//     two (the relative-peak guard: a block over the change between two combinations holds four
//     tones of like strength);
//   - differ by at most 9 dB (the twist: ±6 dB is to be read, plus what the window loses on a
//     tone at the edge of the frequency tolerance);
//   - and the weaker reaches -36 dBm0 on a G.711 line (the minimum level).
// Elements. A combination that blocks show three times in a row (20 ms of tone) begins an
// element; the element goes on while blocks show it and ends when three blocks in a row do not
// (a pause) or when another combination is shown three times in a row (a gapless change). The
// same combination shown again is the same element. A block whose two strongest tones hold half
// its energy above 600 Hz and pass the level and the twist, but fail the guard or the share of
// the whole block (a voice near a third tone or below the lowest), holds that pair: with the pair
// at half its strength in the element or more it neither ends the element of that pair nor
// shows it, and it counts in the three that begin one when two of them show it.
// Runs. Every combination keeps its own run of blocks that show or hold it, so that two pairs
// under way at once (a voice lifting a neighbouring tone over one of the pair) do not break
// each other's. A run goes on in a block that shows nothing, or holds another pair, as long as its
// pair is among the block's three strongest tones and passes the level, the share above 600 Hz
// (counting the one tone above it) and a twist of 15 dB, wider than a block's for a line coded in
// frames (GSM 06.10 takes one tone of a pair 9-15 dB down for a frame); a block whose two
// strongest tones are a pair within that twist counts as the pair's own in its run under way, as
// one that holds it does, and holds the element of that pair; a run begins an element only with
// its pair within 9 dB over the blocks that are its own. A
// run begins an element with three blocks whose
// two strongest tones are its pair, two of them showing it, or with six blocks (30 ms), one
// showing it. Inside an answer, once the element before has ended, six blocks that none shows
// begin the next one when the run ends, if it is another combination than that one (a digit
// sent twice goes as "R"), its stronger tone is no more than 3 dB above the answer's tones, it
// lasts about as long as the element before, its blocks hold it as their two strongest tones
// more often than any other run under way holds its own pair so, and no pair that blocks show
// and that was under way beside it takes its place.
// Answers. An answer begins at an element "S" (what comes before is not part of it); each packet
// is "S", the category and seven digits; "R" stands for the value after it. The answer ends at a
// pause of pauseSeconds with no element, or at a ninth element after an "S" that is no "S"; with
// settledPauseSeconds, a settled answer (its last packet whole, the whole answer complete and
// consistent) ends after that shorter pause, so that a live reader tells it soon after its end.
// `complete`: the first whole packet (eight digits after its "S", no two equal side by side) is
// there; `consistent`: two or more whole packets agree element for element and none disagrees.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kalvar {

// One element: a combination held over consecutive blocks.
struct LinearElement {
    std::uint8_t combination = 0; // 1..12
    std::uint64_t firstBlock = 0; // blocks counted from 0 at the stream's first sample
    std::uint64_t lastBlock = 0;
    // Where the tone began and ended, to within a quarter block: a quarter block after the start
    // of its first block, a quarter block before the end of its last.
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    double levelDb = 0.0; // mean power of its two tones against a full-scale sine's, in dB
    double snrDb = 0.0;   // its two tones' energy against the rest of its blocks' energy, in dB
};

struct LinearAnswer {
    double startSeconds = 0.0;              // start of the first "S"
    double endSeconds = 0.0;                // end of the last element
    std::array<std::uint8_t, 8> result{};   // category, then the digits in the order sent (last first)
    std::string category;                   // as the workbench shows it ("?" where undecided)
    std::string number;                     // the seven digits, first digit first
    std::vector<std::uint8_t> combinations; // the elements from the first "S" on, as read
    int packets = 0;                        // "S" among the elements
    int wholePackets = 0;                   // packets of eight digits, none twice side by side (after "R" is resolved)
    int packetsAgreed = 0;                  // whole packets equal to the result
    bool complete = false;
    bool consistent = false;
    double levelDb = 0.0; // mean of the elements' levels
    double snrDb = 0.0;   // mean of the elements' S/N
};

struct LinearOptions {
    // An answer ends after this long without an element: longer than any pause inside one (Bell's
    // 68 ms between digits), shorter than the pause between two answers.
    double pauseSeconds = 0.3;
    // Elements an answer needs besides its first "S" to be reported.
    int minimumElements = 3;
    // A settled answer (its last packet whole, the answer complete and consistent) ends after
    // this shorter pause instead, so that it is told soon after its audio; 0: it waits
    // pauseSeconds like any other. Longer than Bell's 68 ms between packets, and measured only
    // while no block shows a combination, so a packet that follows still joins the answer.
    double settledPauseSeconds = 0.0;
    // The weaker tone's level a block needs, in dB against a full-scale sine; none: -36 dBm0 on a
    // G.711 line (39.14 dB below full scale).
    std::optional<double> minimumLevelDb;
};

class LinearReceiver {
public:
    using AnswerSink = std::function<void(const LinearAnswer&)>;

    // A stream at `rate` samples per second (4000 and up), with the workbench's six tones.
    explicit LinearReceiver(double rate, LinearOptions options = {});

    // The next samples: line values -1..1, or 16-bit PCM (full scale 32768). Every answer that
    // ends within them goes to `sink`, in order.
    void feed(std::span<const float> samples, const AnswerSink& sink);
    void feed(std::span<const double> samples, const AnswerSink& sink);
    void feed(std::span<const std::int16_t> samples, const AnswerSink& sink);

    // The end of the stream: an element or answer still going on ends here.
    void finish(const AnswerSink& sink);

    // A new stream at the same rate.
    void restart();

    double rate() const { return rate_; }
    std::size_t blockLength() const { return block_; }
    std::size_t hop() const { return hop_; }
    std::uint64_t samplesFed() const { return samplesFed_; }
    // Every element closed so far, for tests and tools (cleared by restart).
    const std::vector<LinearElement>& elements() const { return elements_; }

    // What one block shows: the combination (0 for none) and the two tones' power and the
    // block's energy as the tests see them.
    struct BlockReading {
        std::uint8_t combination = 0;
        double tonePower = 0.0;   // the two strongest tones' energy in the block
        double blockEnergy = 0.0; // the block's whole energy (both Hann-weighted)
        double bandEnergy = 0.0;  // its energy above the band's lower edge (the weighted block high-passed)
        // The two strongest tones' combination where they pass the level, the twist and the share
        // above 600 Hz but not the guard or the whole block's share (0 otherwise): such a block
        // holds the element or the run of that pair under way.
        std::uint8_t held = 0;
        std::array<double, 6> power{}; // each tone's energy in the block, as tonePower counts it
    };
    // The high-pass that takes off what lies below the tones (second order, from rest at each
    // block's first sample): y = gain (x - 2 x1 + x2) - a1 y1 - a2 y2.
    struct BandFilter {
        double gain = 1.0, a1 = 0.0, a2 = 0.0;
    };
    BlockReading readBlock(const double* block) const;
    // The `count` blocks that begin at samples, samples + hop, ...: readBlock's readings to the
    // last bit, several blocks at a time.
    void readBlocks(const double* samples, std::size_t count, BlockReading* out) const;

private:
    template <typename T>
    void feedAll(std::span<const T> samples, const AnswerSink& sink);
    void readPending(const AnswerSink& sink);
    BlockReading judge(const double* s1, const double* s2, double energy, double bandEnergy) const;
    void processBlock(const BlockReading& r, const AnswerSink& sink);
    bool keepsRun(const BlockReading& r, std::uint8_t combination) const;
    // The combination of the block's two strongest tones where they pass the level, the share
    // above the band's edge and the run's wider twist (0 otherwise).
    std::uint8_t widePair(const BlockReading& r) const;
    void closeElement(const AnswerSink& sink);
    void takeElement(const LinearElement& e, const AnswerSink& sink);
    void endAnswer(const AnswerSink& sink);
    double blockStart(std::uint64_t block) const { return static_cast<double>(block * hop_) / rate_; }

    double rate_;
    LinearOptions options_;
    std::size_t block_ = 80;
    std::size_t hop_ = 40;
    std::vector<double> window_;                           // Hann weights
    std::array<double, 6> coefficient_{};                  // 2 cos(2 pi f / rate) per tone
    std::array<std::array<std::size_t, 2>, 13> tonesOf_{}; // each combination's two tones (0..5)
    double powerScale_ = 1.0;                              // |X|^2 to the tone's weighted energy
    BandFilter band_{};                                    // the high-pass before the band's energy
    std::array<double, 6> bandPass_{};                     // the share of each tone's energy the high-pass keeps
    double minimumTonePower_ = 0.0;                        // the minimum level as a tone's weighted energy
    double fullScalePower_ = 1.0;                          // a full-scale sine's weighted energy
    std::vector<double> pending_;                          // the samples from the next block's first on
    std::vector<BlockReading> readings_;                   // the blocks read from pending_
    std::uint64_t samplesFed_ = 0;
    std::uint64_t blocks_ = 0;

    // The element under way and the runs of other combinations that may replace it.
    bool open_ = false;
    LinearElement current_{};
    double currentTone_ = 0.0, currentRest_ = 0.0, currentLevel_ = 0.0;
    unsigned currentBlocks_ = 0;
    unsigned misses_ = 0;
    // Each combination's run of blocks that show or hold it (index: the combination).
    struct Run {
        unsigned blocks = 0;                   // blocks naming or holding it
        unsigned named = 0;                    // blocks naming it
        unsigned own = 0;                      // blocks whose two strongest tones are its pair
        double stronger = 0.0;                 // the stronger of its two tones' energy, summed over its blocks
        double low = 0.0, high = 0.0;          // its lower and its upper tone's energy, summed over its blocks
        double heldTone = 0.0, heldRest = 0.0; // its pair's energy and the rest, over its blocks
        std::uint64_t first = 0;
        double tone = 0.0, rest = 0.0, level = 0.0; // over the blocks naming it
    };
    std::array<Run, 13> runs_{};
    bool running_ = false; // some run is under way
    // A run that no block names, waiting for its end to begin its element, and its run then.
    std::uint8_t waiting_ = 0;
    Run waitingRun_{};
    std::uint64_t waitingLast_ = 0;
    void clearRuns();
    void beginWaiting(std::uint8_t combination);
    // The answer under way: its elements from the first "S" on.
    std::vector<LinearElement> answer_;
    unsigned sinceSeparator_ = 0;
    bool settled_ = false; // the answer under way is settled (LinearOptions::settledPauseSeconds)
    std::vector<LinearElement> elements_;
};

// The answer that elements make (from the first "S" on), as LinearReceiver reports it.
LinearAnswer buildLinearAnswer(std::span<const LinearElement> elements);

} // namespace kalvar
