// The sample array: the in-memory signal block (the workbench owns one; so may any caller).
//
// One block of 50001 bytes: a uint16 sample count and a uint16 sampling rate (both low byte
// first), then one byte per sample; sample k (1-based) lies at byte offset k + 3, so at most
// 49997 samples fit. A sample is 1 when its byte has every bit of activeBitMask set. Signal files
// hold the first count + 4 bytes of the block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/settings.h"

namespace kalvar {

inline constexpr std::size_t kSampleArrayBytes = 50001;
inline constexpr std::size_t kSampleHeaderBytes = 4;

// Between sample numbers (1-based) and byte offsets in the block: sample k lies at offset k + 3,
// so the first sample at offset 4, right after the header.
inline constexpr std::uint32_t sampleOffset(std::uint32_t sampleNumber) {
    return sampleNumber + static_cast<std::uint32_t>(kSampleHeaderBytes) - 1;
}
inline constexpr std::uint32_t sampleNumberAt(std::uint32_t offset) {
    return offset + 1 - static_cast<std::uint32_t>(kSampleHeaderBytes);
}
inline constexpr std::uint32_t kFirstSampleOffset = sampleOffset(1);

struct SampleArray {
    std::array<std::uint8_t, kSampleArrayBytes> bytes{};

    std::uint16_t count() const { return word(0); }
    std::uint16_t rate() const { return word(2); }
    void setCount(std::uint16_t n) { setWord(0, n); }
    void setRate(std::uint16_t r) { setWord(2, r); }

    // Sample k, 1-based (byte offset k + 3); k must lie in 1..49997.
    std::uint8_t& sample(std::size_t k) { return bytes[sampleOffset(static_cast<std::uint32_t>(k))]; }
    std::uint8_t sample(std::size_t k) const { return bytes[sampleOffset(static_cast<std::uint32_t>(k))]; }

    // Every byte, header included, to 0.
    void clear() { bytes.fill(0); }

    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }

private:
    std::uint16_t word(std::size_t at) const { return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)); }
    void setWord(std::size_t at, std::uint16_t v) {
        bytes[at] = static_cast<std::uint8_t>(v & 0xFF);
        bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
};

// Whether a sample byte reads as 1 under the given mask.
inline bool sampleIsOne(std::uint8_t byte, std::uint16_t activeBitMask) {
    return (byte & activeBitMask) == activeBitMask;
}

// The settings part of showing a signal: sampleCount and sampleRate from the header,
// signalInterval = count / rate, then updateDerivedValues. A header that cannot be shown (count
// 0, count above 49997 or rate 0) changes nothing and returns false.
bool takeSignalHeader(const SampleArray& array, Settings& s);

// Everything the signal view does apart from drawing, for front ends without a screen: unless
// pulseViewShown is already set, takes the header (takeSignalHeader) and, when that succeeded,
// sets pulseViewShown and signalSource to kSourceSampleArray. Returns whether the header was taken.
bool showSignalViewHeadless(const SampleArray& array, Settings& s);

} // namespace kalvar
