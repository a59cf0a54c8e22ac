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

    view.drawSignalView(20, 40, 600, 6, 13);

    resetConstruction();
    forgetLineTwist();
    windowNumber = 0;
    windowLog.clear();

    const std::uint32_t windows = s.windowCount;
    const std::uint32_t length = s.windowLength;
    // Byte offset just past the last sample.
    const std::uint32_t end = sampleOffset(usableSampleCount(s.sampleCount)) + 1;
    for (std::uint32_t i = 0; i < windows; ++i) {
        ++windowNumber;
        for (int a = 1; a <= kAlgorithmCount; ++a) construction[static_cast<std::size_t>(a)].result.fill(255);
        const std::uint32_t start = kFirstSampleOffset + i * length + s.windowOffset;
        if (start + length > end) break;
        if (s.showIntervalTrace) view.markWindow(start);
        for (int a = 1; a <= kAlgorithmCount; ++a) {
            if (!algorithmOn(a, s)) continue;
            estimateWindow(start, a, array);
            if (windowLogEnabled) {
                windowLog.push_back(WindowEstimate{windowNumber, start, static_cast<std::uint8_t>(a),
                                                   currentDecision[static_cast<std::size_t>(a)], oscillatorValues});
            }
        }
        view.drawProgressPanel(2, 32);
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
    if (s.processingDone) showConstructions();
    s.pulseViewShown = false;
}

void Receiver::showConstructions() {
    const Settings& s = settings();
    if (s.algorithm1On) constructAndShow(2, 32, 1);
    if (s.algorithm2On) constructAndShow(2, 164, 2);
    if (s.algorithm3On) constructAndShow(2, 296, 3);
    if (s.algorithm4On) constructQuietly(4);
}

void Receiver::constructQuietly(int algorithm) {
    if (algorithm < 1 || algorithm > kAlgorithmCount) return;
    filterRuns(algorithm);
    clearConstructionRows(algorithm);
    constructPacket(algorithm);
    settings().numberDecoded = true;
}

void Receiver::constructAndShow(std::int16_t x, std::int16_t y, int algorithm) {
    if (algorithm < 1 || algorithm > 3) return;
    Settings& s = settings();
    filterRuns(algorithm);
    clearConstructionRows(algorithm);
    constructPacket(algorithm);
    s.numberDecoded = true;
    ProcessingObserver& view = observer();
    const auto a = static_cast<std::uint8_t>(algorithm);
    view.drawHeaderPanel(x, y, a);
    view.drawNumberPanel(x, static_cast<std::int16_t>(y + 14), a);
    if (s.showProcessLevel > 1) view.drawRunListPanel(x, static_cast<std::int16_t>(y + 42), a);
}

std::string Receiver::readCategory(int algorithm) const {
    if (algorithm < 1 || algorithm > kAlgorithmCount) return combinationText(0).text;
    return combinationText(construction[static_cast<std::size_t>(algorithm)].result[0]).text;
}

std::string Receiver::readNumber(int algorithm) const {
    std::string number;
    for (std::size_t k = 7; k >= 1; --k) {
        const unsigned c = (algorithm >= 1 && algorithm <= kAlgorithmCount) ? construction[static_cast<std::size_t>(algorithm)].result[k] : 0;
        number += combinationText(c).text;
    }
    return number;
}

} // namespace kalvar
