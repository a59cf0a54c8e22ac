#include "storage/recording.h"

#include <sndfile.h>

#include <algorithm>
#include <mutex>

#include "storage/audio_files.h"

namespace kalvar {

std::string readRecording(const std::string& path, std::vector<float>& samples, std::uint32_t& rateHz) {
    samples.clear();
    rateHz = 0;
    SF_INFO info{};
    SNDFILE* file = nullptr;
    {
        const std::lock_guard<std::mutex> hold(audio_detail::openLock());
        file = sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr) return "cannot read " + path + ": " + sf_strerror(nullptr);
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(file);
        return path + ": no sampling rate or no channels";
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    const auto most = static_cast<sf_count_t>(kMaxRecordingSeconds * info.samplerate);
    const sf_count_t frames = info.frames > 0 ? std::min(info.frames, most) : most;
    std::vector<float> block(4096 * channels);
    while (static_cast<sf_count_t>(samples.size()) < frames) {
        const sf_count_t want = std::min<sf_count_t>(4096, frames - static_cast<sf_count_t>(samples.size()));
        const sf_count_t got = sf_readf_float(file, block.data(), want);
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += block[static_cast<std::size_t>(f) * channels + c];
            samples.push_back(sum / static_cast<float>(channels));
        }
    }
    sf_close(file);
    if (samples.empty()) return path + ": the recording holds no samples";
    if (std::all_of(samples.begin(), samples.end(), [](float v) { return v == 0.0f; }))
        return path + ": the recording holds only silence";
    rateHz = static_cast<std::uint32_t>(info.samplerate);
    return {};
}

} // namespace kalvar
