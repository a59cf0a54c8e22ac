#include "processing/receivers.h"

#include <memory>

#include "processing/window_estimator.h"

namespace kalvar {

const WindowEstimator& receiverRules(int algorithm) {
    // One instance per receiver, made once; its rules read only the values they are given.
    static const std::array<std::unique_ptr<WindowEstimator>, kAlgorithmCount> rules = [] {
        std::array<std::unique_ptr<WindowEstimator>, kAlgorithmCount> all;
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = kReceivers[i].make();
        return all;
    }();
    return *rules[static_cast<std::size_t>(algorithm - 1)];
}

} // namespace kalvar
