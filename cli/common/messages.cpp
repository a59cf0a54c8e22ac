/*
 * Words the refusals and warnings that commands print. The option checks return an empty text for
 * a value in range and the reason otherwise, without the "kalvar-cli: COMMAND:" prefix, which
 * Refusal adds when it prints. The warnings are complete lines with prefix and line end, so a
 * caller can write them as they are.
 */
#include "cli/common/messages.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>

#include "base/text_utils.h"

namespace kalvar::cli {

int Refusal::operator()(const std::string& reason, int status) const {
    err_ << "kalvar-cli: " << command_ << ": " << reason << "\n";
    return status;
}

std::string jobsRefusal(long long jobs) {
    // The value arrives as long long, so a negative or very large number is still seen as typed
    // and can be quoted in the refusal.
    if (jobs >= 1 && jobs <= kMaxJobs) return {};
    return "--jobs " + std::to_string(jobs) + ": expected 1.." + std::to_string(kMaxJobs);
}

std::string trialsRefusal(long long trials) {
    if (trials >= 1 && trials <= kMaxTrials) return {};
    return "--trials " + std::to_string(trials) + ": expected 1.." + std::to_string(kMaxTrials);
}

std::string seedRefusal(long long seed) {
    // The limit is widened to long long for the comparison, so nothing wraps: 4294967295 passes
    // and 4294967296 is refused. An accepted seed fits std::uint32_t without loss.
    if (seed >= 0 && seed <= std::numeric_limits<std::uint32_t>::max()) return {};
    return "--seed " + std::to_string(seed) + ": expected 0.." +
           std::to_string(std::numeric_limits<std::uint32_t>::max());
}

std::string thresholdRefusal(double threshold) {
    // Both ends are accepted; NaN and the infinities are refused.
    if (std::isfinite(threshold) && threshold >= -1.0 && threshold <= 1.0) return {};
    return "--threshold " + numberText(threshold) + ": the level must lie in -1..1 (of full scale)";
}

std::string signalRateRefusal(long long rate) {
    if (rate >= 1 && rate <= 65535) return {};
    return "--rate " + std::to_string(rate) + ": the sampling rate must lie in 1..65535 Hz";
}

std::string lineRateRefusal(long long rate) {
    if (rate >= 4000 && rate <= 192000) return {};
    return "--line-rate " + std::to_string(rate) + ": receiver 5 reads lines of 4000..192000 Hz";
}

namespace {

std::string cutShortWarning(const std::string& file, const std::string& what, const std::string& done) {
    return "kalvar-cli: " + file + ": warning: " + what + " (the file is cut short or damaged); " + done +
           " what is there\n";
}

} // namespace

std::string missingAudioWarning(const std::string& file, std::uint64_t missingBytes, std::uint64_t missingFrames,
                                const std::string& done) {
    std::string what;
    // Missing bytes take precedence: with 10 bytes and 5 frames missing, only the 10 bytes are
    // mentioned.
    if (missingBytes > 0)
        what = std::to_string(missingBytes) + " bytes of the audio data its header announces are missing";
    else if (missingFrames > 0)
        what = std::to_string(missingFrames) + " frames of the audio its header announces could not be read";
    else return {};
    return cutShortWarning(file, what, done);
}

std::string partialFrameWarning(const std::string& file, std::uint64_t bytes, const std::string& done) {
    if (bytes == 0) return {};
    return cutShortWarning(file,
                           bytes == 1 ? "1 byte at the end makes no whole frame"
                                      : std::to_string(bytes) + " bytes at the end make no whole frame",
                           done);
}

std::string nonFiniteWarning(const std::string& file, std::uint64_t samples) {
    if (samples == 0) return {};
    return "kalvar-cli: " + file + ": warning: " + std::to_string(samples) +
           " samples are no numbers (NaN or infinite: the file is damaged); taken as 0\n";
}

} // namespace kalvar::cli
