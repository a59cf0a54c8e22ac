#include "cli/limits/quantities.h"

#include <cmath>
#include <cstdio>

#include "cli/common/text_formats.h"

namespace kalvar::cli::limits {

const std::vector<Quantity>& allQuantities() {
    static const std::vector<Quantity> list = {
        {Kind::Snr, "snr", "S/N", "dB", "40", "-20", "0.5", 1},
        {Kind::TwistUp, "twist-up", "twist +", "dB", "0", "20", "0.5", 2},
        {Kind::TwistDown, "twist-down", "twist -", "dB", "0", "-20", "0.5", 3},
        {Kind::DeviationUp, "deviation-up", "frequency deviation +", "%", "0", "10", "0.1", 4},
        {Kind::DeviationDown, "deviation-down", "frequency deviation -", "%", "0", "-10", "0.1", 5},
        {Kind::Shortest, "shortest", "shortest combination", "ms", "40", "1", "1", 6},
        {Kind::TalkOff, "talk-off", "talk-off", "per hour", "", "", "", 7},
    };
    return list;
}

std::string shortNumber(double v) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.10g", v);
    return buffer;
}

std::vector<std::string> quantityAssignments(Kind kind, const std::string& text, double value) {
    switch (kind) {
    case Kind::Snr: return {"devNoiseOn=1", "devSnrDb=" + text};
    case Kind::TwistUp:
    case Kind::TwistDown: return {"devAmplitudeOn=1", "deviationRandom=0", "devA1A2Db=" + text};
    case Kind::DeviationUp:
    case Kind::DeviationDown: {
        const std::string share = shortNumber(value / 100.0);
        return {"devFrequencyOn=1", "deviationRandom=0", "devFreq1=" + share, "devFreq2=" + share};
    }
    case Kind::Shortest: return {"answerInterval=" + shortNumber(value / 1000.0)};
    case Kind::TalkOff: break;
    }
    return {};
}

int decimalsOf(const std::string& text) {
    if (text.find_first_of("eE") != std::string::npos) return 6;
    const std::size_t dot = text.find('.');
    return dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

std::string QuantityPlan::textAt(std::int64_t i) const {
    double v = i >= last ? hard : easy + static_cast<double>(i) * (hard > easy ? resolution : -resolution);
    const double scale = std::pow(10.0, decimals);
    v = std::nearbyint(v * scale) / scale;
    if (v == 0) v = 0; // no "-0"
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

double QuantityPlan::valueAt(std::int64_t i) const {
    double v = 0;
    parseNumber(textAt(i), v);
    return v;
}

const Quantity* quantityNamed(const std::string& name) {
    for (const Quantity& q : allQuantities()) {
        if (name == q.name) return &q;
    }
    return nullptr;
}

std::string quantityNames(bool bisectedOnly) {
    std::string names;
    for (const Quantity& q : allQuantities()) {
        if (bisectedOnly && q.kind == Kind::TalkOff) continue;
        names += (names.empty() ? "" : ", ") + std::string(q.name);
    }
    return names;
}

} // namespace kalvar::cli::limits
