/*
 * Checks the headerless-audio options together and turns them into a RawAudio, stopping at the
 * first one that does not fit.
 */
#include "cli/common/raw_input.h"

namespace kalvar::cli {

std::string rawInputRefusal(const RawInputOptions& options, std::uint32_t comparatorRate,
                            std::optional<RawAudio>& raw) {
    // Cleared first, so a refusal or a run without --raw never leaves an older value behind.
    raw.reset();
    if (!options.format) {
        if (options.rate) return "--input-rate: only with --raw (an audio file's header gives its rate)";
        if (options.channels) return "--channels: only with --raw (an audio file's header gives its channels)";
        return {};
    }
    const std::string& name = *options.format;
    const std::optional<RawEncoding> encoding = rawEncodingNamed(name);
    if (!encoding) return "--raw " + name + ": not an encoding read here (" + rawEncodingNames() + ")";
    if (!options.rate)
        return "--raw " + name +
               ": give the input's sampling rate with --input-rate HZ (headerless audio does not "
               "say it)";
    const long long rate = *options.rate;
    // The upper bound also keeps rate * 256 below within long long and the later cast to
    // std::uint32_t exact.
    if (rate < 1 || rate > 0x7FFFFFFF)
        return "--input-rate " + std::to_string(rate) + ": the sampling rate must lie in 1..2147483647 Hz";
    // The rate converter reaches a factor of 256 either way.
    const long long to = comparatorRate;
    // Multiplying on both sides avoids the rounding of a division. For a comparator at 8000 Hz, 32
    // passes (32 * 256 = 8192) and 31 is refused (7936); the highest rate is 2048000.
    if (rate > to * 256 || rate * 256 < to)
        return "--input-rate " + std::to_string(rate) + ": out of reach of the comparator's " + std::to_string(to) +
               " Hz (a factor of 256 at most)";
    const long long channels = options.channels.value_or(1);
    if (channels < 1 || channels > kMaxRawChannels)
        return "--channels " + std::to_string(channels) + ": expected 1.." + std::to_string(kMaxRawChannels);
    RawAudio audio;
    audio.encoding = *encoding;
    audio.rate = static_cast<std::uint32_t>(rate);
    audio.channels = static_cast<std::uint32_t>(channels);
    raw = audio;
    return {};
}

} // namespace kalvar::cli
