// Standard input read whole into memory, for the commands that take "-" for a file and need all
// of it at once (a signal file, or the audio a sample block is made from) rather than a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "storage/file_access.h"

namespace kalvar {

// The most standard input may hold: 128 MiB, about 11 minutes of 48 kHz 16-bit stereo. A signal
// file needs 50001 bytes at most; longer recordings go by their name, or through "scan -", which
// streams.
inline constexpr std::size_t kStandardInputLimit = std::size_t{128} << 20;

// Reads standard input to its end into `bytes`. Refused (unreadable, with the reason): a
// terminal (nothing was piped or redirected in), a folder, more than `limit` bytes, a failed
// read. Empty input is refused as empty.
FileOutcome readStandardInput(std::vector<std::uint8_t>& bytes, std::size_t limit = kStandardInputLimit);

} // namespace kalvar
