// The receiver over a stream: samples of any length, window after window, in bounded memory,
// cut into answers.
//
// The stream is estimated in consecutive windows of windowLength samples (after windowOffset
// samples), exactly as a serial run estimates the windows of the sample array. A window carries
// a combination when its decision is one and the two strongest oscillators stand out of the
// stream's noise: the weaker of them reaches a share of what a clean combination gives (the
// strength gate). Noise, speech and tones that are not MF pairs rarely pass it, and never for
// long.
//
// An answer is a stretch of windows that begins with a carrying window and ends when no window
// has carried for `pauseSeconds`. The gate only tells where a stretch is: inside it every
// window's decision goes into the construction as it is, carried or not, exactly as a serial
// run records it; so do the windows just before the first carrying one and just after the last
// that decided the same combination (the weak ends of the first and the last element). A pause
// between two combinations that falls across two windows, or a weak window of a faint answer,
// thus costs the stream no more than it costs the block. The decisions go through the
// construction (run lists, filter, "S" placement, "R", merge) as the workbench's own.
//
// A run stands when it passed the construction's filter and as many of its windows carried.
// The stretch is reported when a standing "S" is followed by `minimumRuns` standing runs with no
// other run between them and no two alike side by side: the start of a packet. Noise, a voice
// or a modem rarely gives that, though it may make a run that passes the filter now and then.
// `complete`: the category and all seven digits are decided; `consistent`: two or more whole
// packets (the eight combinations after an "S", "R" resolved, each a digit) equal the result and
// none differs from it, and no two equal combinations were read side by side (no exchange sends
// them: equal neighbours go out as "R"); as the construction's packetAgreement.
//
// Two phases (StreamOptions::secondPhase). An answer that arrives off the window grid has
// windows that straddle two combinations, and a pause or a faint element may then cost it a
// packet. So the whole window pipeline (the estimation, the stretches, the construction) runs a
// second time on the same samples, its grid half a window later. Answers of the two phases of
// one receiver that overlap in time are one answer, and the better of them is reported: the one
// complete and consistent, then the one complete, then the one with more packets agreed, then
// the one on the first grid. An answer that only one phase gave is reported as it is. An answer
// is held only until the other phase has gone past its end by the pause (and the look-back) and
// has no stretch open that began before that end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/settings.h"
#include "processing/receiver.h"
#include "signal/sample_array.h"

namespace kalvar {

struct StreamAnswer {
    // Windows counted from 0 at the stream's first window: the first of the answer's first
    // standing "S" and the last of its last standing run (see above).
    std::uint64_t firstWindow = 0;
    std::uint64_t lastWindow = 0;
    double startSeconds = 0.0; // start of the first window, from the start of the stream
    double endSeconds = 0.0;   // end of the last window
    int algorithm = 1;
    std::array<std::uint8_t, 8> result{}; // as the construction's result row: category, 7 digits
    std::string category;                 // as readCategory gives it
    std::string number;                   // as readNumber gives it
    int packets = 0;                      // "S" among the filtered runs
    int wholePackets = 0;                 // packets of eight digits (after "R" is resolved)
    int packetsAgreed = 0;                // whole packets equal to the result
    bool complete = false;
    bool consistent = false;
    // 0: the grid from windowOffset; 1: the grid half a window later (its windows are counted on
    // that grid, from 0 at its first window).
    int phase = 0;
};

struct StreamOptions {
    // A stretch ends after this long without a carrying window.
    double pauseSeconds = 0.1;
    // How far back from a stretch's first carrying window the windows that decided its
    // combination too are taken into it (the first windows of a faint "S").
    double lookBackSeconds = 0.1;
    // A stretch that goes on longer than this is ended there (a continuous tone, say).
    double longestAnswerSeconds = 10.0;
    // The strength gate per receiver 1..kAlgorithmCount (index 0 unused), by default each
    // receiver's own (receivers.h): the share of a clean combination's strength its decision
    // must reach (WindowEstimator::carries).
    std::array<double, kAlgorithmCount + 1> minimumStrength = streamGates();
    // Standing runs an answer needs right after a standing "S".
    int minimumRuns = 3;
    // Whether the windows are also estimated on a second grid half a window later, and each
    // answer reported from the phase that read it better (see above).
    bool secondPhase = true;
};

class StreamReceiver {
public:
    using AnswerSink = std::function<void(const StreamAnswer&)>;

    // Takes a copy of the settings: the window, the algorithms switched on, the estimation and
    // the construction parameters, the active bit and the sampling rate.
    explicit StreamReceiver(const Settings& settings, StreamOptions options = {});
    ~StreamReceiver();
    StreamReceiver(const StreamReceiver&) = delete;
    StreamReceiver& operator=(const StreamReceiver&) = delete;

    // The next samples of the stream, one byte each as the sample array holds them. Every
    // answer that ends within them goes to `sink`, in the order the answers end (per algorithm,
    // in the order of the windows).
    void feed(std::span<const std::uint8_t> samples, const AnswerSink& sink);

    // The end of the stream: an answer still going on ends here.
    void finish(const AnswerSink& sink);

    // A new stream with other settings (what was fed before is forgotten; the estimation's
    // references are kept where the settings leave them valid).
    void restart(const Settings& settings);

    std::uint64_t samplesFed() const { return samplesFed_; }
    // Windows of the first grid done (the second phase's are not counted).
    std::uint64_t windowsDone() const { return windows_; }
    // Seconds of stream fed so far.
    double secondsFed() const;

    // The window's gated decision per receiver 1..kAlgorithmCount of the first grid's last window (0
    // where nothing carried), for tests and tools.
    const std::array<std::uint8_t, kAlgorithmCount + 1>& lastGatedDecisions() const { return lastGated_; }

private:
    struct Stretch {
        bool open = false;
        std::uint64_t firstWindow = 0;
        std::uint64_t lastCarrying = 0;
        std::vector<std::uint8_t> decisions; // from firstWindow on, every window's decision
        std::vector<bool> carried;           // which of them carried
        // The decisions of the last lookBack windows while no stretch is open, oldest first at
        // recentAt (a ring of recentCount).
        std::vector<std::uint8_t> recent;
        std::size_t recentAt = 0;
        std::size_t recentCount = 0;
    };

    // A run of a stretch's decisions that passed the filter, and whether it stands (carried).
    struct Run {
        std::uint8_t combination;
        std::size_t begin, end;
        bool stands;
    };

    // The samples through this phase's window pipeline alone.
    void feedPhase(std::span<const std::uint8_t> samples, const AnswerSink& sink);
    // An answer of phase 0 (this) or 1 (later_), held until the other phase has passed it.
    void hold(const StreamAnswer& answer, int phase);
    // The held answers the other phase has passed (all of them at the end of the stream), in
    // the order they were held.
    void release(const AnswerSink& sink, bool all);
    // Whether this phase has gone far enough past `seconds` that no answer of `algorithm` it
    // reports later can reach back before it.
    bool passed(int algorithm, double seconds) const;
    void processWindow(const AnswerSink& sink);
    // Whether the window's decision (not 0) passes the strength gate.
    bool carries(int algorithm) const;
    void closeStretch(int algorithm, const AnswerSink& sink);
    double windowStartSeconds(std::uint64_t window) const;

    Settings settings_; // the caller's, with the window as the whole signal
    StreamOptions options_;
    std::unique_ptr<SampleArray> window_;
    Receiver receiver_;                 // the estimation of each window
    std::unique_ptr<Receiver> builder_; // the construction of each answer
    std::vector<std::uint8_t> pending_;
    std::vector<Run> runs_; // of the stretch being closed
    std::uint64_t samplesFed_ = 0;
    std::uint64_t offset_ = 0; // the caller's windowOffset: the first window's first sample
    std::uint64_t skip_ = 0;   // samples of it still to skip
    std::uint64_t windows_ = 0;
    unsigned pauseWindows_ = 1;
    std::size_t lookBackWindows_ = 0;
    std::size_t longestWindows_ = 1;
    std::array<Stretch, kAlgorithmCount + 1> stretches_{};
    std::array<std::uint8_t, kAlgorithmCount + 1> lastGated_{};
    std::uint16_t windowLength_ = 1;
    double rate_ = 1.0;
    std::unique_ptr<StreamReceiver> later_; // the second phase, when switched on
    std::deque<StreamAnswer> held_;         // answers waiting for the other phase
};

} // namespace kalvar
