// The receivers of one window, one row each.
//
// A receiver (an estimation algorithm) turns one window of the line into oscillator values and
// a decision (window_estimator.h). Everything the rest of the program needs to know of one lives
// in its row here: its number and name, how many oscillators it has and over which tone table,
// the strength a stream asks of its decisions, what a window costs it, whether the screens show
// it, and the settings switch that turns it on. The code that estimates is one file per receiver,
// behind the row's `make`.
//
// Adding a receiver: its file (a WindowEstimator and its make function, declared below), its row,
// its switch in the settings record and the field table, and its test and benchmark entry.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "base/settings.h"

namespace kalvar {

class WindowEstimator;

// Which tone table a receiver's oscillators follow.
enum class ReceiverBasis {
    PerTone,        // one oscillator per tone: toneHz, at most 6
    PerCombination, // one per combination: toneLowHz and toneHighHz, at most 12
};

// What one window costs a receiver, roughly, from cheapest to dearest.
enum class ReceiverCost {
    BitCounts, // correlation with +1/-1 references as counts of agreeing bits
    Sums,      // correlation with floating-point references
    Fits,      // an iterative fit per combination
};

struct ReceiverRow {
    int id;                      // 1..kAlgorithmCount, the number the settings, files and outputs use
    std::string_view name;       // how tallies, shards, JSON and CSV name it
    std::string_view what;       // a few words
    std::string_view switchName; // its switch as "--set" names it
    ReceiverBasis basis;
    // The stream's strength gate: the share of a clean combination's strength that a window's
    // decision must reach to carry (window_estimator.h, WindowEstimator::carries).
    double streamGate;
    ReceiverCost cost;
    bool onScreen;      // the workbench's screens show it (result panels, frequency diagrams)
    bool Settings::*on; // the switch that runs it
    std::unique_ptr<WindowEstimator> (*make)();
};

// The receivers' own files.
std::unique_ptr<WindowEstimator> makeSineCosineEstimator(); // sine_cosine.cpp
std::unique_ptr<WindowEstimator> makeSquareWaveEstimator(); // square_wave.cpp
std::unique_ptr<WindowEstimator> makeHalfSumEstimator();    // half_sum.cpp
std::unique_ptr<WindowEstimator> makeSignFitEstimator();    // sign_fit.cpp

inline constexpr std::array kReceivers{
    ReceiverRow{1, "1", "sine and cosine references", "algorithm1On", ReceiverBasis::PerTone, 0.2, ReceiverCost::Sums,
                true, &Settings::algorithm1On, &makeSineCosineEstimator},
    ReceiverRow{2, "2", "square-wave references", "algorithm2On", ReceiverBasis::PerTone, 0.25, ReceiverCost::BitCounts,
                true, &Settings::algorithm2On, &makeSquareWaveEstimator},
    ReceiverRow{3, "3", "half-sum and half-difference square waves per combination", "algorithm3On",
                ReceiverBasis::PerCombination, 0.5, ReceiverCost::BitCounts, true, &Settings::algorithm3On,
                &makeHalfSumEstimator},
    // The sign fit's gate: through the comparator a combination in noise keeps about
    // (2/pi) S/(S+N) of the signs' power, so its best fit removes some 0.4 of the cost of no fit
    // at 2 dB S/N (0.32 at 0 dB), where a window of noise alone removes 0.2 at most.
    ReceiverRow{4, "4", "the sign fit for the one-bit line", "algorithm4On", ReceiverBasis::PerCombination, 0.4,
                ReceiverCost::Fits, false, &Settings::algorithm4On, &makeSignFitEstimator},
};

// The receivers are numbered 1..kAlgorithmCount, in the table's order.
inline constexpr int kAlgorithmCount = static_cast<int>(kReceivers.size());

constexpr bool knownAlgorithm(int algorithm) { return algorithm >= 1 && algorithm <= kAlgorithmCount; }

// The row of receiver 1..kAlgorithmCount (the caller checks knownAlgorithm).
constexpr const ReceiverRow& receiverRow(int algorithm) { return kReceivers[static_cast<std::size_t>(algorithm - 1)]; }

// The receiver of that name ("1", "2", ...), if any.
constexpr const ReceiverRow* receiverNamed(std::string_view name) {
    for (const ReceiverRow& r : kReceivers) {
        if (r.name == name) return &r;
    }
    return nullptr;
}

// Whether receiver 1..kAlgorithmCount is switched on (any other number: no).
inline bool algorithmOn(int algorithm, const Settings& s) {
    return knownAlgorithm(algorithm) && s.*(receiverRow(algorithm).on);
}

// Whether any receiver is switched on.
inline bool anyAlgorithmOn(const Settings& s) {
    for (const ReceiverRow& r : kReceivers) {
        if (s.*(r.on)) return true;
    }
    return false;
}

// The receiver's stateless rules (decide, carries), shared by every caller and thread.
const WindowEstimator& receiverRules(int algorithm);

// Every receiver's stream gate, by number (element 0 unused).
constexpr std::array<double, kAlgorithmCount + 1> streamGates() {
    std::array<double, kAlgorithmCount + 1> gates{};
    for (const ReceiverRow& r : kReceivers) gates[static_cast<std::size_t>(r.id)] = r.streamGate;
    return gates;
}

// The oscillators of a basis under the settings: element 0 of its tone table, at most 6 per
// tone or 12 per combination.
inline int basisCount(ReceiverBasis basis, const Settings& s) {
    const bool perCombination = basis == ReceiverBasis::PerCombination;
    const int c = perCombination ? s.toneLowHz[0] : s.toneHz[0];
    const int cap = perCombination ? 12 : 6;
    return c < 0 ? 0 : (c > cap ? cap : c);
}

// The oscillators receiver 1..kAlgorithmCount has under the settings (0 for any other number).
inline int oscillatorCount(int algorithm, const Settings& s) {
    return knownAlgorithm(algorithm) ? basisCount(receiverRow(algorithm).basis, s) : 0;
}

// The table's rows are in number order, one per number.
constexpr bool receiverTableInOrder() {
    for (std::size_t i = 0; i < kReceivers.size(); ++i) {
        // (Not make == nullptr: under the sanitizers a function's address is no constant.)
        if (kReceivers[i].id != static_cast<int>(i) + 1 || kReceivers[i].name.empty() || kReceivers[i].on == nullptr ||
            !(kReceivers[i].streamGate > 0.0))
            return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (kReceivers[j].name == kReceivers[i].name || kReceivers[j].on == kReceivers[i].on) return false;
        }
    }
    return true;
}
static_assert(receiverTableInOrder(), "each receiver row has its number, its own name and switch, and a gate");

} // namespace kalvar
