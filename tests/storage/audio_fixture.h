// Audio files made by the tests themselves: a known bit pattern as a square wave, a sine, a
// ramp, written in any format the audio library writes.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace kalvar::testing {

// Little-endian words and four-letter chunk tags, for files written byte by byte (a WAV header
// that claims what it should not, a signal file, a stream through a pipe).
inline void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void putTag(std::vector<std::uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// A fixed pseudo-random bit sequence, so that a shifted or repeated stretch cannot pass as the
// right one.
inline std::vector<bool> bitPattern(std::size_t n) {
    std::vector<bool> bits(n);
    std::uint32_t x = 12345;
    for (std::size_t k = 0; k < n; ++k) {
        x = x * 1103515245u + 12345u;
        bits[k] = (x >> 16) & 1u;
    }
    return bits;
}

// The bits as a square wave of +-level.
inline std::vector<float> squareWave(const std::vector<bool>& bits, float level = 0.5f) {
    std::vector<float> v(bits.size());
    for (std::size_t k = 0; k < bits.size(); ++k) v[k] = bits[k] ? level : -level;
    return v;
}

inline std::vector<float> sineWave(double hz, int rate, std::size_t frames, double amplitude = 0.7) {
    std::vector<float> v(frames);
    for (std::size_t k = 0; k < frames; ++k)
        v[k] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(k) / rate));
    return v;
}

// Interleaves equally long channels.
inline std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
    std::vector<float> v;
    for (std::size_t k = 0; k < channels.front().size(); ++k)
        for (const auto& c : channels) v.push_back(c[k]);
    return v;
}

// Writes interleaved frames as an audio file of `format` (an SF_FORMAT_ container | encoding).
inline void writeAudio(const std::string& name, int format, int rate, int channels, const std::vector<float>& frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(name.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << name << ": " << sf_strerror(nullptr);
    // Float data scaled to the integer encodings as the file's full scale, without clipping
    // surprises at +1.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto n = static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels));
    EXPECT_EQ(sf_writef_float(f, frames.data(), n), n);
    EXPECT_EQ(sf_close(f), 0);
}

inline void writeMono(const std::string& name, int rate, const std::vector<float>& samples,
                      int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    writeAudio(name, format, rate, 1, samples);
}

// An RF64 image of 16-bit mono samples whose ds64 gives `dataBytes` as the data's size.
inline std::vector<std::uint8_t> rf64Image(const std::vector<std::int16_t>& samples, std::uint64_t dataBytes) {
    std::vector<std::uint8_t> b;
    auto put64 = [&b](std::uint64_t v) {
        put32(b, static_cast<std::uint32_t>(v));
        put32(b, static_cast<std::uint32_t>(v >> 32));
    };
    putTag(b, "RF64");
    put32(b, 0xFFFFFFFFu);
    putTag(b, "WAVE");
    putTag(b, "ds64");
    put32(b, 28);
    put64(4 + 36 + 24 + 8 + samples.size() * 2);
    put64(dataBytes);
    put64(dataBytes / 2);
    put32(b, 0);
    putTag(b, "fmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, 1);
    put32(b, 8000);
    put32(b, 16000);
    put16(b, 2);
    put16(b, 16);
    putTag(b, "data");
    put32(b, 0xFFFFFFFFu);
    for (const std::int16_t v : samples) put16(b, static_cast<std::uint16_t>(v));
    return b;
}

} // namespace kalvar::testing
