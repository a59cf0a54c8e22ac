// A receiver: the estimation, the construction and the processing runs over one signal, with
// all of their state.
//
// A receiver reads the settings record it was made with (owned by the caller, which may change
// it between calls) and keeps everything a run leaves behind: the oscillator values and the
// decisions of the last window, the run lists and result rows of the constructions, the window
// number and the log of every window's estimate, and its precomputed estimation references.
// Receivers share nothing, so several decode several signals at once, on several threads. The
// workbench owns one; a run shows what it does through the receiver's observer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "processing/construction.h"
#include "processing/estimation.h"
#include "processing/observer.h"
#include "processing/receivers.h"
#include "processing/runs.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"

namespace kalvar {

namespace estimation_detail {
struct Workspace;
}
class WindowEstimator;

class Receiver {
public:
    explicit Receiver(Settings& settings);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    Settings& settings() const { return *settings_; }

    // --- What the last window and the last run left ------------------------------------------
    // Element 0: number of oscillators of the last estimate (6 or 12); 1..12: magnitudes.
    OscillatorValues oscillatorValues{};
    // Per receiver 1..kAlgorithmCount (element 0 unused): the combination decided in the last
    // window, 0 undecided, 255 no decision.
    std::array<std::uint8_t, kAlgorithmCount + 1> currentDecision{};
    // Per receiver 1..kAlgorithmCount (element 0 unused).
    std::array<Construction, kAlgorithmCount + 1> construction{};
    // Number of the window being processed, 1..windowCount; 0 before the first.
    std::uint16_t windowNumber = 0;
    // Every estimate of the last serial run, in order (kept while windowLogEnabled is set).
    std::vector<WindowEstimate> windowLog;
    bool windowLogEnabled = true;
    // The result of the previous correlation; stored again for a result form without a rule.
    long long lastCorrelation = 0;

    // --- What a run shows ----------------------------------------------------------------------
    // The observer runs report to (not owned); nullptr restores the default, which shows nothing.
    void setObserver(ProcessingObserver* observer);
    ProcessingObserver& observer() const { return *observer_; }
    // Called at the end of every serial run (the workbench builds the automatic file name there).
    void setAutoNameBuilder(std::function<void()> builder) { autoNameBuilder_ = std::move(builder); }

    // --- Estimation ----------------------------------------------------------------------------
    // The receivers are numbered 1..kAlgorithmCount (receivers.h); any other number estimates
    // nothing.
    // Magnitude of one oscillator (1..6 per tone, 1..12 per combination) over the window whose
    // first sample lies at byte offset start of the array; stored in oscillatorValues[oscillator].
    void correlate(std::uint32_t start, int oscillator, int algorithm, const SampleArray& array);
    // The same, evaluated per sample exactly as written, without tables (the yardstick of the fast
    // form).
    void correlateReference(std::uint32_t start, int oscillator, int algorithm, const SampleArray& array);
    // All oscillators of one receiver for one window, then windowDone, the observer's
    // windowEstimated, currentDecision[algorithm], the record for the construction,
    // processingDone = true and numberDecoded = false.
    void estimateWindow(std::uint32_t start, int algorithm, const SampleArray& array);
    // Only the oscillator values of estimateWindow, fast and reference form.
    void estimateOscillators(std::uint32_t start, int algorithm, const SampleArray& array);
    void estimateWindowReference(std::uint32_t start, int algorithm, const SampleArray& array);
    // A receiver may weigh a window by what the windows before it showed (receiver 4: the twist
    // of the line, sign_fit.h). windowDone takes the last estimate of the receiver into that
    // (estimateWindow does so itself); forgetEarlierWindows starts every receiver afresh (a serial
    // run does so at its start).
    void windowDone(int algorithm);
    void forgetEarlierWindows();
    // The estimator of receiver 1..kAlgorithmCount, made on first use.
    WindowEstimator& estimator(int algorithm);
    // Drops the precomputed references (they are rebuilt on the next estimate).
    void releaseEstimationTables();
    // How many oscillator values the fast form has handed to the per-sample form so far (those
    // whose rounding the error bound could not settle).
    std::uint64_t estimationFallbackCount() const;
    // The decision of a receiver from the current oscillatorValues: 0..12.
    std::uint8_t decideCombination(int algorithm) const {
        return kalvar::decideCombination(algorithm, oscillatorValues);
    }

    // --- Construction --------------------------------------------------------------------------
    // Start of a serial run: every receiver's lists and rows back to their initial state.
    void resetConstruction();
    // After an estimate of the receiver: decides again from oscillatorValues and extends or
    // opens a run; window gives the window byte.
    void recordDecision(int algorithm, std::uint16_t window);
    // The same with a decision made elsewhere (the stream receiver's, after its own checks).
    void recordGivenDecision(int algorithm, std::uint8_t decision, std::uint16_t window);
    // Copies the runs at least constructFilter windows long to the front of filteredRuns.
    void filterRuns(int algorithm);
    // Clears beforeS, afterS and result of the receiver.
    void clearConstructionRows(int algorithm);
    // Start array, "S" placement, repetition and merge into result.
    void constructPacket(int algorithm);
    // Combination of filteredRuns[p]; 0 outside 1..255.
    std::uint8_t filteredCombination(int algorithm, int p) const;

    // --- Runs ----------------------------------------------------------------------------------
    // One run over the whole sample array (nothing when its header count is 0).
    void serialRun(const SampleArray& array);
    // serialRun when startupAuto is set.
    void autoProcess(const SampleArray& array);
    // The Start command: kSourceSingle analyses the single trace (of a combination lasting
    // singleDuration seconds), kSourceSampleArray runs over the sample array.
    void startProcessing(const SampleArray& array, const PulseTrace& trace, long double singleDuration);
    // The Construct command: a serial run first when none has processed a window, then the
    // constructions; pulseViewShown = false.
    void constructCommand(const SampleArray& array);
    // construct for every receiver switched on, in number order.
    void showConstructions();
    // Builds the receiver's result row, numberDecoded = true, and tells the observer
    // (constructed).
    void construct(int algorithm);
    // The decoded texts: the category, and the seven digits with the last one of the packet first.
    std::string readCategory(int algorithm) const;
    std::string readNumber(int algorithm) const;

    // --- The single combination ----------------------------------------------------------------
    // For each receiver switched on that the screens show and that reads the trace (1 and 2),
    // in number order: the six tone magnitudes over trace points 0..619 (every
    // estimateSamples-th, from the k-th) of a combination lasting `duration` seconds, the
    // observer's singleEstimated, currentDecision; then the observer's singleAnalysed.
    void analyseSingle(const PulseTrace& trace, long double duration);

private:
    // Every oscillator of the receiver over one window, in the fast or the per-sample form.
    void estimateAll(std::uint32_t start, int algorithm, const SampleArray& array, bool reference);

    Settings* settings_;
    ProcessingObserver* observer_;
    std::function<void()> autoNameBuilder_;
    std::unique_ptr<estimation_detail::Workspace> workspace_; // plans and scratch rows
};

} // namespace kalvar
