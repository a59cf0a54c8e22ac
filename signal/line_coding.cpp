/*
 * Converts whole signals between sampling rates with libsamplerate and takes the line on to 16-bit
 * PCM. Each conversion is a single src_simple call, so no filter state passes from one signal to
 * the next. Results land in the caller's vector; the returned text is empty on success and
 * otherwise gives the reason.
 */
#include "signal/line_coding.h"

#include <samplerate.h>

#include <cmath>

namespace kalvar {

std::string resampleLine(std::span<const double> line, std::uint32_t fromRate, std::uint32_t toRate, bool fast,
                         std::vector<double>& out) {
    // line must not view out's own elements, which are gone from here on. A failure leaves out
    // empty.
    out.clear();
    if (fromRate == toRate || line.empty()) {
        out.assign(line.begin(), line.end());
        return {};
    }
    const double ratio = static_cast<double>(toRate) / fromRate;
    // A zero in just one of the rates gives a ratio of 0 or infinity, which is refused here too.
    if (src_is_valid_ratio(ratio) == 0)
        return "a conversion from " + std::to_string(fromRate) + " Hz to " + std::to_string(toRate) +
               " Hz is beyond the converter's reach";
    std::vector<float> in(line.begin(), line.end());
    // The cast drops the fraction, so 16 spare frames leave room: 100 samples from 44100 Hz to
    // 8000 Hz give 18 + 16 = 34.
    std::vector<float> at(static_cast<std::size_t>(static_cast<double>(in.size()) * ratio) + 16);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = at.data();
    data.output_frames = static_cast<long>(at.size());
    data.src_ratio = ratio;
    if (const int error = src_simple(&data, fast ? SRC_SINC_FASTEST : SRC_SINC_BEST_QUALITY, 1); error != 0)
        return src_strerror(error);
    out.assign(at.begin(), at.begin() + data.output_frames_gen);
    return {};
}

std::string lineAsPcm(std::span<const double> line, std::uint32_t fromRate, std::uint32_t toRate, LineCoding coding,
                      bool fast, std::vector<std::int16_t>& pcm) {
    pcm.clear();
    std::vector<double> at;
    if (std::string failed = resampleLine(line, fromRate, toRate, fast, at); !failed.empty()) return failed;
    // Coding follows the resampling, whose interpolation would otherwise leave values between the
    // code's steps.
    applyCoding(at, coding);
    pcm.reserve(at.size());
    for (const double v : at) pcm.push_back(toPcm16(v));
    return {};
}

std::string resampledSamples(std::span<const float> in, std::uint32_t fromRate, std::uint32_t toRate,
                             std::vector<float>& out) {
    if (fromRate == toRate || in.empty()) {
        out.assign(in.begin(), in.end());
        return {};
    }
    const double ratio = static_cast<double>(toRate) / fromRate;
    // A refusal here leaves out with its old contents, so read it only after an empty text.
    if (src_is_valid_ratio(ratio) == 0)
        return "a conversion from " + std::to_string(fromRate) + " Hz to " + std::to_string(toRate) +
               " Hz is beyond the converter's reach";
    out.assign(static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * ratio)) + 16, 0.0f);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1); error != 0) return src_strerror(error);
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    return {};
}

} // namespace kalvar
