// What lies under an answer on the line: a recording (a real line's noise, hum, crosstalk or
// babble) or talk from the speech corpus (signal/speech.h), added to the line before the coding
// and the comparator.
//
// A background keeps its samples at their own rate and a resampled copy for every rate asked
// (made once, under a lock, so workers on several threads share one background). Its reference
// RMS is what its level means: for a recording the RMS of the whole recording, for talk the RMS
// over its talk-spurts. Under a line it is read from a place drawn from a seed, wrapping round
// at its end, and scaled so that its reference RMS lies levelDb above the RMS of the answer's
// tones while they sound (0 dB: the same level).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kalvar {

class LineBackground {
public:
    // Throws std::invalid_argument for no samples, a rate of 0 or a reference RMS that is not
    // positive and finite.
    LineBackground(std::string name, std::vector<float> samples, std::uint32_t rateHz, double referenceRms);

    // The recording's samples as given, of RMS referenceRms() over the whole.
    static std::shared_ptr<const LineBackground> recording(std::string name, std::vector<float> samples,
                                                           std::uint32_t rateHz);
    // Talk from the speech corpus: a minute of utterances with short pauses between them (one
    // talker who goes on talking), the same for every process. Throws std::runtime_error as
    // speechUtterances does.
    static std::shared_ptr<const LineBackground> speech();

    const std::string& name() const { return name_; }
    double referenceRms() const { return referenceRms_; }
    std::uint32_t rateHz() const { return rate_; }

    // The samples at `rateHz` (libsamplerate's sinc converter); the reference stays valid as long
    // as the background lives. Throws std::runtime_error when the conversion fails.
    const std::vector<float>& at(std::uint32_t rateHz) const;

    // Adds the background to `line` at `rateHz`, from the place `seed` draws (uniform over the
    // background's samples at that rate, the seed's bits mixed first), scaled so that its
    // reference RMS becomes `rms`.
    void addTo(std::span<double> line, std::uint32_t rateHz, double rms, std::uint64_t seed) const;

private:
    std::string name_;
    std::uint32_t rate_;
    double referenceRms_;
    mutable std::mutex lock_;
    mutable std::map<std::uint32_t, std::vector<float>> byRate_;
};

} // namespace kalvar
