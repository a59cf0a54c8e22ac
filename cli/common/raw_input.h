// Headerless audio on the command line (--raw FORMAT --input-rate HZ --channels N): the values
// as given, and the check that turns them into what the audio reading is told.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/audio_files.h"

namespace kalvar::cli {

struct RawInputOptions {
    std::optional<std::string> format; // --raw: ul, al, s8, u8, s16le, s16be, s24le, s32le, f32le, f64le, gsm
    std::optional<long long> rate;     // --input-rate: required with --raw
    std::optional<long long> channels; // --channels: 1 when not given
};

// The most channels headerless audio is taken with.
inline constexpr long long kMaxRawChannels = 1024;

// Why the options are refused, or an empty text with `raw` set (nothing without --raw). Refused:
// an encoding not read, --raw without --input-rate, an input rate outside 1..2147483647 Hz or
// more than a factor of 256 from `comparatorRate` (the rate the audio is converted to), channels
// outside 1..1024, and --input-rate or --channels without --raw.
std::string rawInputRefusal(const RawInputOptions& options, std::uint32_t comparatorRate, std::optional<RawAudio>& raw);

} // namespace kalvar::cli
