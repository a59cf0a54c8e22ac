#include "processing/reference/spandsp_receiver.h"

#include <mutex>
#include <string_view>

#ifdef KALVAR_HAVE_SPANDSP
#include <spandsp.h>
#endif

namespace kalvar {

#ifdef KALVAR_HAVE_SPANDSP

bool spandspBuiltIn() { return true; }

std::optional<std::vector<std::uint8_t>> spandspCombinations(std::span<const std::int16_t> pcm8k) {
    // The receiver's digits in the order of the pairs 1..15 of the code (KP is "*", ST'' "B").
    static constexpr std::string_view kDigits = "1234567890CA*B#";
    static constexpr std::uint8_t kCombination[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 14, 11, 12, 13};
    // The receiver's set-up fills tables the library shares between receivers.
    static std::mutex setUp;
    bell_mf_rx_state_t* rx = nullptr;
    {
        const std::lock_guard<std::mutex> lock(setUp);
        rx = bell_mf_rx_init(nullptr, nullptr, nullptr);
    }
    if (rx == nullptr) return std::vector<std::uint8_t>{};
    // The receiver keeps at most 128 digits: fed in pieces, collected after each.
    std::vector<std::uint8_t> found;
    char digits[129];
    const std::size_t piece = 1600;
    std::vector<std::int16_t> chunk;
    for (std::size_t at = 0; at < pcm8k.size() + 1600; at += piece) {
        // Silence after the line, so that a last digit ends.
        chunk.assign(piece, 0);
        for (std::size_t k = 0; k < piece && at + k < pcm8k.size(); ++k) chunk[k] = pcm8k[at + k];
        bell_mf_rx(rx, chunk.data(), static_cast<int>(chunk.size()));
        const std::size_t n = bell_mf_rx_get(rx, digits, 128);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = kDigits.find(digits[k]);
            if (i != std::string_view::npos) found.push_back(kCombination[i]);
        }
    }
    bell_mf_rx_free(rx);
    return found;
}

#else

bool spandspBuiltIn() { return false; }

std::optional<std::vector<std::uint8_t>> spandspCombinations(std::span<const std::int16_t>) { return std::nullopt; }

#endif

std::vector<std::uint8_t> expectedCombinations(const Settings& s) {
    std::vector<std::uint8_t> expected;
    const int count =
        s.answerCombinationCount < kMaxAnswerCombinations ? s.answerCombinationCount : kMaxAnswerCombinations;
    const bool pauses = s.lineGapMs > 0.0f;
    std::uint8_t before = 0;
    for (int i = 1; i <= count; ++i) {
        const std::uint8_t c = s.answerCombinations[static_cast<std::size_t>(i)];
        if (c != 0 && (c != before || pauses)) expected.push_back(c);
        before = c;
    }
    return expected;
}

} // namespace kalvar
