/*
 * Holds one background signal and mixes it into a line at whatever rate the line has. The
 * constructor stores the samples under their own rate in byRate_; at() adds a converted copy the
 * first time another rate is asked for, and addTo() reads from that copy. The map is the only
 * state that changes after construction, and lock_ guards it.
 */
#include "signal/line_background.h"

#include <cmath>
#include <stdexcept>

#include "signal/line_coding.h"
#include "signal/speech.h"

namespace kalvar {

LineBackground::LineBackground(std::string name, std::vector<float> samples, std::uint32_t rateHz, double referenceRms)
    : name_(std::move(name)), rate_(rateHz), referenceRms_(referenceRms) {
    if (samples.empty()) throw std::invalid_argument("background: no samples");
    if (rateHz == 0) throw std::invalid_argument("background: a rate of 0 Hz");
    if (!std::isfinite(referenceRms) || referenceRms <= 0.0)
        throw std::invalid_argument("background: its level is not positive");
    byRate_.emplace(rateHz, std::move(samples));
}

std::shared_ptr<const LineBackground> LineBackground::recording(std::string name, std::vector<float> samples,
                                                                std::uint32_t rateHz) {
    double sum = 0.0;
    for (float v : samples) sum += double{v} * v;
    // Empty input gives 0 instead of a division by zero; the constructor then throws for the
    // missing samples. An all-silent recording also has RMS 0 and is refused there for its level.
    const double rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    return std::make_shared<const LineBackground>(std::move(name), std::move(samples), rateHz, rms);
}

std::shared_ptr<const LineBackground> LineBackground::speech() {
    // At 16 kHz, which covers every line rate's speech band; pauses of 0.1-0.5 s.
    constexpr std::uint32_t kRate = 16000;
    return std::make_shared<const LineBackground>("speech", speechTalk(kRate, 60.0, 0.1, 0.5, 0x7370656563680001ULL),
                                                  kRate, 1.0);
}

const std::vector<float>& LineBackground::at(std::uint32_t rateHz) const {
    const std::lock_guard<std::mutex> hold(lock_);
    if (const auto found = byRate_.find(rateHz); found != byRate_.end()) return found->second;
    std::vector<float> out;
    // Converts from the original samples each time, never from another copy, so conversion losses
    // do not add up. The lock is held meanwhile, so other callers wait.
    if (const std::string failed = resampledSamples(byRate_.at(rate_), rate_, rateHz, out); !failed.empty())
        throw std::runtime_error("background " + name_ + " at " + std::to_string(rateHz) + " Hz: " + failed);
    // addTo reads samples[at] before it tests for the end, so a copy must hold at least one
    // sample.
    if (out.empty()) out.push_back(0.0f);
    // A std::map does not move its entries on insertion, and no entry is changed or erased, so the
    // reference outlives the lock.
    return byRate_.emplace(rateHz, std::move(out)).first->second;
}

void LineBackground::addTo(std::span<double> line, std::uint32_t rateHz, double rms, std::uint64_t seed) const {
    const std::vector<float>& samples = at(rateHz);
    const double gain = rms / referenceRms_;
    // The seed's bits mixed (splitmix64's finaliser), their upper half scaled to the length: every
    // place equally likely, whatever seeds a caller counts through.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // With 1000 samples and an upper half of 0x80000000 the place is 500; it stays below the
    // length.
    auto at = static_cast<std::size_t>(((z >> 32) * static_cast<std::uint64_t>(samples.size())) >> 32);
    for (double& v : line) {
        v += gain * samples[at];
        if (++at == samples.size()) at = 0;
    }
}

} // namespace kalvar
