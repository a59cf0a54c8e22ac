/*
 * Carries a processing run from the sample array to readable text. A serial run estimates each
 * window with every receiver that is on, window by window, and only then builds the constructions,
 * whose result entries the read-outs turn into text. The observer is told of each stage and can
 * hold the run between windows. The entry points differ only in when they start a run or rebuild
 * from a finished one.
 */
#include "processing/receiver.h"
#include "signal/mf_code.h"

namespace kalvar {

namespace {

constexpr std::uint8_t kEscKey = 27;

} // namespace

void Receiver::serialRun(const SampleArray& array) {
    if (array.count() == 0) return;
    Settings& s = settings();
    bool byStep = s.performByStep;
    ProcessingObserver& view = observer();

    view.runStarted(*this);

    resetConstruction();
    // Receiver 4 weighs a window by the twist of earlier ones, so what one run learned must not
    // colour the next.
    forgetEarlierWindows();
    windowNumber = 0;
    windowLog.clear();

    const std::uint32_t windows = s.windowCount;
    const std::uint32_t length = s.windowLength;
    // Byte offset just past the last sample.
    const std::uint32_t end = sampleOffset(usableSampleCount(s.sampleCount)) + 1;
    for (std::uint32_t i = 0; i < windows; ++i) {
        ++windowNumber;
        for (int a = 1; a <= kAlgorithmCount; ++a) construction[static_cast<std::size_t>(a)].result.fill(255);
        // With length 80 and windowOffset 0, the third window (i = 2) starts 160 bytes past
        // kFirstSampleOffset. One ending exactly on the last sample still passes, as end lies one
        // beyond it.
        const std::uint32_t start = kFirstSampleOffset + i * length + s.windowOffset;
        if (start + length > end) break;
        view.windowStarted(*this, start);
        for (int a = 1; a <= kAlgorithmCount; ++a) {
            if (!algorithmOn(a, s)) continue;
            estimateWindow(start, a, array);
            // oscillatorValues is not kept per receiver, so it is copied before the next
            // receiver's estimate.
            if (windowLogEnabled) {
                windowLog.push_back(WindowEstimate{windowNumber, start, static_cast<std::uint8_t>(a),
                                                   currentDecision[static_cast<std::size_t>(a)], oscillatorValues});
            }
        }
        view.windowFinished(*this);
        // Esc ends only the stepping: the remaining windows run without waiting, and performByStep
        // keeps its value.
        if (byStep && view.waitForKey() == kEscKey) byStep = false;
    }

    showConstructions();
    s.pulseViewShown = false;
    if (autoNameBuilder_) autoNameBuilder_();
}

void Receiver::autoProcess(const SampleArray& array) {
    if (settings().startupAuto) serialRun(array);
}

void Receiver::startProcessing(const SampleArray& array, const PulseTrace& trace, long double singleDuration) {
    const Settings& s = settings();
    if (s.signalSource == kSourceSingle) analyseSingle(trace, singleDuration);
    else if (s.signalSource == kSourceSampleArray) serialRun(array);
}

void Receiver::constructCommand(const SampleArray& array) {
    Settings& s = settings();
    if (!s.processingDone) serialRun(array);
    // Tested again because serialRun returns at once on an empty array.
    if (s.processingDone) showConstructions();
    s.pulseViewShown = false;
}

void Receiver::showConstructions() {
    for (const ReceiverRow& row : kReceivers) {
        if (algorithmOn(row.id, settings())) construct(row.id);
    }
}

void Receiver::construct(int algorithm) {
    if (!knownAlgorithm(algorithm)) return;
    filterRuns(algorithm);
    clearConstructionRows(algorithm);
    constructPacket(algorithm);
    settings().numberDecoded = true;
    observer().constructed(*this, algorithm);
}

std::string Receiver::readCategory(int algorithm) const {
    if (!knownAlgorithm(algorithm)) return combinationText(0).text;
    return combinationText(construction[static_cast<std::size_t>(algorithm)].result[0]).text;
}

std::string Receiver::readNumber(int algorithm) const {
    std::string number;
    // Entry 7 gives the leftmost text; entry 0 belongs to readCategory.
    for (std::size_t k = 7; k >= 1; --k) {
        const unsigned c = knownAlgorithm(algorithm) ? construction[static_cast<std::size_t>(algorithm)].result[k] : 0;
        number += combinationText(c).text;
    }
    return number;
}

} // namespace kalvar
