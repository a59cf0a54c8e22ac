// Processing runs: the serial run over the windows of the sample array, the single analysis
// command, the constructions with their panels, and the read-out of Category and Number. The
// runs are methods of the Receiver (receiver.h); this header holds the record of a window.
#pragma once

#include <array>
#include <cstdint>

namespace kalvar {

// The estimate of one algorithm in one window of the last serial run.
struct WindowEstimate {
    std::uint16_t window = 0;               // windowNumber
    std::uint32_t start = 0;                // byte offset of the window's first sample
    std::uint8_t algorithm = 0;             // the receiver, 1..kAlgorithmCount
    std::uint8_t decision = 0;              // currentDecision after the estimate
    std::array<std::uint16_t, 13> values{}; // oscillatorValues: [0] count, [1..count]
};

} // namespace kalvar
