// A receiver's working storage (internal to the processing library): its estimators (one per
// receiver, made on first use), the estimation plans, the bit rows of the window being estimated,
// and the remembered reference angles of the per-sample form. None of the rest changes a value;
// it only saves work between windows.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "processing/estimation_detail.h"
#include "processing/estimation_plan.h"
#include "processing/receivers.h"
#include "processing/window_estimator.h"

namespace kalvar::estimation_detail {

// One window as bits: sample r (0-based) is bit r % 64 of word r / 64.
struct WindowBits {
    std::vector<std::uint64_t> used; // enters the sums
    std::vector<std::uint64_t> ones; // used and at 1
    unsigned length = 0;
    int zeroLevel = -1; // value of a used sample at 0
    int usedOnes = 0, usedZeros = 0;
};

// Sine and cosine are pure functions of the angle; the extended-precision library routines are
// slow, so the per-sample form remembers their values per (window length, period count).
class AngleMemo {
public:
    struct Value {
        long double sine, cosine;
    };

    // Makes room for the tables of one correlation (which stay valid until the next call).
    void prepare() {
        if (tables_.size() >= 254) tables_.clear();
    }
    // sin and cos of referenceAngle(r, n, count) for r = 1..n, at index r - 1.
    const std::vector<Value>& values(unsigned n, long long count) {
        std::vector<Value>& v = tables_[std::make_pair(n, count)];
        if (v.empty()) {
            v.resize(n);
            for (unsigned r = 1; r <= n; ++r) {
                const long double angle = referenceAngle(r, n, count);
                v[r - 1] = {referenceSine(angle), referenceCosine(angle)};
            }
        }
        return v;
    }

private:
    std::map<std::pair<unsigned, long long>, std::vector<Value>> tables_;
};

struct Workspace {
    // By receiver number (element 0 unused).
    std::array<std::unique_ptr<WindowEstimator>, kAlgorithmCount + 1> estimators;
    PlanCache plans;
    WindowBits window;
    AngleMemo angles;
    std::uint64_t fallbacks = 0; // oscillator values handed to the per-sample form
};

} // namespace kalvar::estimation_detail
