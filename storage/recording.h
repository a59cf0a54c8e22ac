// A recording read whole, to lie under a line (sweep --under): any audio the audio library
// reads, its channels mixed to one, the first kMaxRecordingSeconds at most.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvar {

inline constexpr double kMaxRecordingSeconds = 600.0;

// The samples (full scale -1..1) and their rate. An empty text, or one line of reason: the file
// cannot be opened or is no audio the library reads, holds no samples, or holds only silence.
std::string readRecording(const std::string& path, std::vector<float>& samples, std::uint32_t& rateHz);

} // namespace kalvar
