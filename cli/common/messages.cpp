#include "cli/common/messages.h"

#include <ostream>

namespace kalvar::cli {

int Refusal::operator()(const std::string& reason, int status) const {
    err_ << "kalvar-cli: " << command_ << ": " << reason << "\n";
    return status;
}

std::string missingAudioWarning(const std::string& file, std::uint64_t missingBytes, std::uint64_t missingFrames,
                                const std::string& done) {
    std::string what;
    if (missingBytes > 0)
        what = std::to_string(missingBytes) + " bytes of the audio data its header announces are missing";
    else if (missingFrames > 0)
        what = std::to_string(missingFrames) + " frames of the audio its header announces could not be read";
    else
        return {};
    return "kalvar-cli: " + file + ": warning: " + what + " (the file is cut short or damaged); " + done +
           " what is there\n";
}

std::string nonFiniteWarning(const std::string& file, std::uint64_t samples) {
    if (samples == 0) return {};
    return "kalvar-cli: " + file + ": warning: " + std::to_string(samples) +
           " samples are no numbers (NaN or infinite: the file is damaged); taken as 0\n";
}

} // namespace kalvar::cli
