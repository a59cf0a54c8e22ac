// The estimation of a receiver: each window through the estimator of the receiver asked for
// (window_estimator.h, one file per receiver), made on first use from its row (receivers.h).
#include "processing/estimation.h"

#include <memory>

#include "processing/receiver.h"
#include "processing/receiver_workspace.h"
#include "processing/receivers.h"
#include "processing/window_estimator.h"

namespace kalvar {

using namespace estimation_detail;

Receiver::Receiver(Settings& settings)
    : settings_(&settings), observer_(&silentObserver()), workspace_(std::make_unique<Workspace>()) {}

Receiver::~Receiver() = default;

void Receiver::setObserver(ProcessingObserver* observer) { observer_ = observer ? observer : &silentObserver(); }

std::uint64_t Receiver::estimationFallbackCount() const { return workspace_->fallbacks; }

void Receiver::releaseEstimationTables() { workspace_->plans.clear(); }

WindowEstimator& Receiver::estimator(int algorithm) {
    std::unique_ptr<WindowEstimator>& e = workspace_->estimators[static_cast<std::size_t>(algorithm)];
    if (!e) e = receiverRow(algorithm).make();
    return *e;
}

void Receiver::correlate(std::uint32_t start, int oscillator, int algorithm, const SampleArray& array) {
    if (!knownAlgorithm(algorithm)) return;
    const WindowInput in{settings(), array, start, *workspace_};
    if (oscillator < 1 || oscillator > oscillatorCount(algorithm, settings())) {
        estimator(algorithm).estimateOneReference(in, oscillator, {oscillatorValues, lastCorrelation});
        return;
    }
    estimator(algorithm).estimateOne(in, oscillator, {oscillatorValues, lastCorrelation});
}

void Receiver::correlateReference(std::uint32_t start, int oscillator, int algorithm, const SampleArray& array) {
    if (!knownAlgorithm(algorithm)) return;
    const WindowInput in{settings(), array, start, *workspace_};
    estimator(algorithm).estimateOneReference(in, oscillator, {oscillatorValues, lastCorrelation});
}

void Receiver::estimateAll(std::uint32_t start, int algorithm, const SampleArray& array, bool reference) {
    for (int i = 1; i <= 12; ++i) oscillatorValues[static_cast<std::size_t>(i)] = 0;
    const int count = oscillatorCount(algorithm, settings());
    oscillatorValues[0] = static_cast<std::uint16_t>(count);
    if (count == 0) return;
    const WindowInput in{settings(), array, start, *workspace_};
    WindowEstimator& e = estimator(algorithm);
    if (reference) e.estimateReference(in, count, {oscillatorValues, lastCorrelation});
    else e.estimate(in, count, {oscillatorValues, lastCorrelation});
}

void Receiver::estimateOscillators(std::uint32_t start, int algorithm, const SampleArray& array) {
    estimateAll(start, algorithm, array, false);
}

void Receiver::estimateWindowReference(std::uint32_t start, int algorithm, const SampleArray& array) {
    estimateAll(start, algorithm, array, true);
}

void Receiver::windowDone(int algorithm) {
    if (knownAlgorithm(algorithm)) estimator(algorithm).windowDone();
}

void Receiver::forgetEarlierWindows() {
    for (const auto& e : workspace_->estimators) {
        if (e) e->forget();
    }
}

void Receiver::estimateWindow(std::uint32_t start, int algorithm, const SampleArray& array) {
    Settings& s = settings();
    estimateOscillators(start, algorithm, array);
    if (knownAlgorithm(algorithm)) {
        windowDone(algorithm);
        observer().windowEstimated(*this, algorithm);
        currentDecision[static_cast<std::size_t>(algorithm)] = decideCombination(algorithm);
        recordDecision(algorithm, windowNumber);
    }
    s.processingDone = true;
    s.numberDecoded = false;
}

std::pair<int, std::uint16_t> argmaxExcluding(const OscillatorValues& values, int a, int b) {
    int best = 0;
    std::uint16_t value = 0;
    for (int i = 1; i <= 12; ++i) {
        if (i == a || i == b) continue;
        if (values[static_cast<std::size_t>(i)] > value) {
            best = i;
            value = values[static_cast<std::size_t>(i)];
        }
    }
    return {best, value};
}

std::uint8_t decideCombination(int algorithm, const OscillatorValues& values) {
    return knownAlgorithm(algorithm) ? receiverRules(algorithm).decide(values) : 0;
}

} // namespace kalvar
