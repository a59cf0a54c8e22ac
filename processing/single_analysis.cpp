#include "processing/single_analysis.h"

#include <cmath>

#include "processing/estimation_detail.h"
#include "processing/receiver.h"
#include "processing/receivers.h"
#include "processing/window_estimator.h"

namespace kalvar {

using namespace estimation_detail;

std::uint16_t traceToneMagnitude(const PulseTrace& trace, long double toneHz, long double duration, unsigned stride,
                                 TraceReference reference) {
    if (stride == 0) stride = 1;
    const long double periods = toneHz * duration;
    long double a = 0.0L, d = 0.0L;
    for (unsigned i = stride - 1; i <= 619; i += stride) {
        const long double theta = 2 * kPi * i / 620 * periods;
        const long double h = trace[i] == 1 ? 1.0L : -1.0L;
        if (reference == TraceReference::SineCosine) {
            a += h * std::sin(theta);
            d += h * std::cos(theta);
        } else {
            a += h * sgn(std::sin(theta));
            d += h * sgn(std::cos(theta));
        }
    }
    return static_cast<std::uint16_t>(roundedInteger(std::sqrt(a * a + d * d)));
}

std::uint16_t singleToneMagnitude(const PulseTrace& trace, long double toneHz, long double duration, int algorithm,
                                  unsigned stride) {
    if (!knownAlgorithm(algorithm)) return 0;
    return receiverRules(algorithm).traceMagnitude(trace, toneHz, duration, stride).value_or(0);
}

void Receiver::analyseSingle(const PulseTrace& trace, long double duration) {
    const Settings& s = settings();
    for (const ReceiverRow& row : kReceivers) {
        if (!row.onScreen || !(s.*(row.on))) continue;
        // Only the receivers with a trace form (the per-tone ones) analyse the single combination.
        const WindowEstimator& rules = receiverRules(row.id);
        if (!rules.readsTrace()) continue;
        for (int i = 1; i <= 12; ++i) oscillatorValues[static_cast<std::size_t>(i)] = 0;
        oscillatorValues[0] = 6;
        const int tones = basisCount(ReceiverBasis::PerTone, s);
        for (int i = 1; i <= tones; ++i) {
            oscillatorValues[static_cast<std::size_t>(i)] =
                rules.traceMagnitude(trace, s.toneHz[static_cast<std::size_t>(i)], duration, sampleStride(s))
                    .value_or(0);
        }
        observer().singleEstimated(*this, row.id);
        currentDecision[static_cast<std::size_t>(row.id)] = decideCombination(row.id);
    }
    observer().singleAnalysed(*this);
}

} // namespace kalvar
