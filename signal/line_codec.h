// A speech codec on the line: the line at 8 kHz through a real encoder and decoder and back, as
// a recording that went through a mobile network, an internet call or a compressed file carries
// the answer. It comes right after the band limit (signal/line_model.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/settings.h"

namespace kalvar {

enum class LineCodec : std::int16_t { none = 0, gsm = 1, opus = 2, mp3 = 3, amrNb = 4 };

// The codec lineCodec names (anything else counts as none; the field is range-checked).
LineCodec lineCodecOf(const Settings& s);

// The codec's name as the texts give it ("GSM 06.10", "Opus", "MP3", "AMR-NB").
const char* lineCodecName(LineCodec codec);

// The bit rate the codec runs at, in kbit/s, for lineCodecKbps `kbps` (0: the codec's own
// default: Opus 16, MP3 16, AMR-NB 12.2; GSM is always 13). AMR-NB takes the nearest of its
// eight modes. Meaningful only where lineCodecRefusal is empty.
double lineCodecRate(LineCodec codec, double kbps);

// Why lineCodec and lineCodecKbps cannot be used (a bit rate the codec does not have, a sampling
// rate the converter cannot bring to 8 kHz), or an empty text.
std::string lineCodecRefusal(const Settings& s);

// The line (-1..1, at `rate`) through the codec in place: resampled to 8 kHz, as 16-bit PCM
// frame by frame through the encoder and the decoder, resampled back. The codec's delay is taken
// off, so each tone stays where it was, and the tail is padded so that every sample comes back.
// Every call owns its encoder and decoder; calls may run on several threads at once. An empty
// text, or what failed (the line is then left as it was).
std::string applyLineCodec(std::span<double> line, std::uint32_t rate, LineCodec codec, double kbps);

} // namespace kalvar
