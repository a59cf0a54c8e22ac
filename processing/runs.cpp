#include "processing/runs.h"

#include "processing/construction.h"
#include "processing/estimation.h"
#include "processing/observer.h"
#include "signal/mf_code.h"

namespace kalvar {

std::uint16_t windowNumber = 0;
std::vector<WindowEstimate> windowLog;
bool windowLogEnabled = true;

namespace {

std::function<void()>& autoNameBuilder() {
    static std::function<void()> builder;
    return builder;
}

constexpr std::uint8_t kEscKey = 27;

} // namespace

void setAutoNameBuilder(std::function<void()> builder) { autoNameBuilder() = std::move(builder); }

void serialRun(const SampleArray& array, Settings& s) {
    if (array.count() == 0) return;
    bool byStep = s.performByStep;
    ProcessingObserver& view = processingObserver();

    view.drawSignalView(20, 40, 600, 6, 13);

    resetConstruction();
    windowNumber = 0;
    windowLog.clear();

    const std::uint32_t windows = s.windowCount;
    const std::uint32_t length = s.windowLength;
    const std::uint32_t end = static_cast<std::uint32_t>(usableSampleCount(s.sampleCount)) + 4;
    for (std::uint32_t i = 0; i < windows; ++i) {
        ++windowNumber;
        for (int a = 1; a <= 3; ++a) construction[a].result.fill(255);
        const std::uint32_t start = i * length + 4 + s.windowOffset;
        if (start + length > end) break;
        if (s.showIntervalTrace) view.markWindow(start);
        for (int a = 1; a <= 3; ++a) {
            if (!algorithmOn(a, s)) continue;
            estimateWindow(start, a, array, s);
            if (windowLogEnabled) {
                windowLog.push_back(WindowEstimate{windowNumber, start, static_cast<std::uint8_t>(a),
                                                   currentDecision[a], oscillatorValues});
            }
        }
        view.drawProgressPanel(2, 32);
        if (byStep && view.waitForKey() == kEscKey) byStep = false;
    }

    showConstructions(s);
    s.pulseViewShown = false;
    if (autoNameBuilder()) autoNameBuilder()();
}

void autoProcess(const SampleArray& array, Settings& s) {
    if (s.startupAuto) serialRun(array, s);
}

void startProcessing(const SampleArray& array, Settings& s, const PulseTrace& trace) {
    if (s.signalSource == 1) analyseSingle(trace, s);
    else if (s.signalSource == 2) serialRun(array, s);
}

void constructCommand(const SampleArray& array, Settings& s) {
    if (!s.processingDone) serialRun(array, s);
    if (s.processingDone) showConstructions(s);
    s.pulseViewShown = false;
}

void showConstructions(Settings& s) {
    if (s.algorithm1On) constructAndShow(2, 32, 1, s);
    if (s.algorithm2On) constructAndShow(2, 164, 2, s);
    if (s.algorithm3On) constructAndShow(2, 296, 3, s);
}

void constructAndShow(std::int16_t x, std::int16_t y, int algorithm, Settings& s) {
    if (algorithm < 1 || algorithm > 3) return;
    filterRuns(algorithm, s);
    clearConstructionRows(algorithm);
    constructPacket(algorithm, s);
    s.numberDecoded = true;
    ProcessingObserver& view = processingObserver();
    const auto a = static_cast<std::uint8_t>(algorithm);
    view.drawHeaderPanel(x, y, a);
    view.drawNumberPanel(x, static_cast<std::int16_t>(y + 14), a);
    if (s.showProcessLevel > 1) view.drawRunListPanel(x, static_cast<std::int16_t>(y + 42), a);
}

std::string readCategory(int algorithm) {
    if (algorithm < 1 || algorithm > 3) return combinationText(0).text;
    return combinationText(construction[algorithm].result[0]).text;
}

std::string readNumber(int algorithm) {
    std::string number;
    for (int k = 7; k >= 1; --k) {
        const unsigned c = (algorithm >= 1 && algorithm <= 3) ? construction[algorithm].result[k] : 0;
        number += combinationText(c).text;
    }
    return number;
}

} // namespace kalvar
