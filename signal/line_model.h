// The line model: what happens to the tones between the sender and the comparator.
//
// The line signal runs -1..1 (full scale; 16-bit PCM is the value times 32768). A tone of
// amplitude 1 before the twist lies at lineLevelDbm0, where 0 dBm0 is a sine whose peak lies
// 3.17 dB (mu-law) or 3.14 dB (A-law, and the linear line) below full scale: the largest sine
// each coding carries is +3.17 resp. +3.14 dBm0, as G.711 defines them. The noise keeps its ratio
// to the tones. Then, in this order:
//   band limit   a 4th-order Butterworth high-pass at lineBandLowHz and a 4th-order Butterworth
//                low-pass at lineBandHighHz, each as two biquads designed by the bilinear
//                transform with the edge prewarped (so the edges lie at -3 dB of their half);
//   codec        a speech codec (GSM 06.10, Opus, MP3, AMR-NB) at lineCodecKbps: the line at
//                8 kHz through the library's encoder and decoder and back, its delay taken off
//                (signal/line_codec.h);
//   interruptions the line drops to 0 for lineDropoutMs, starting at random with a mean of
//                lineDropoutsPerSecond (from a generator of its own, seeded from the answer's
//                seed, so the synthesis's own draws stay as they are);
//   coding       G.711 mu-law or A-law: each sample through its 8-bit code and back, applied at
//                the rate the signal is consumed at (the comparator's, or that of a file or a
//                receiver the line is resampled for).
// Tone skew (one tone starting later), pauses between combinations and the sampling instants'
// place against the tones (lineDelayFraction: the tones lag by that part of a sample, so a line
// that arrives at any time can be sampled anywhere) are made where the combinations are
// synthesized (Synthesizer::synthesizeLine).
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>

#include "base/settings.h"

namespace kalvar {

enum class LineCoding : std::int16_t { linear = 0, muLaw = 1, aLaw = 2 };

// The coding lineCoding names (anything else counts as linear; the field is range-checked).
LineCoding lineCodingOf(const Settings& s);

// G.711 on 16-bit linear PCM (the 14-bit mu-law and 13-bit A-law values shifted to 16 bits).
std::uint8_t muLawEncode(std::int16_t linear);
std::int16_t muLawDecode(std::uint8_t code);
std::uint8_t aLawEncode(std::int16_t linear);
std::int16_t aLawDecode(std::uint8_t code);

// A line value (-1..1) as 16-bit PCM, rounded and clamped; and back.
std::int16_t toPcm16(double value);
inline double fromPcm16(std::int16_t pcm) { return pcm / 32768.0; }

// The value through the coding and back (linear: unchanged).
double codedValue(double value, LineCoding coding);
void applyCoding(std::span<double> line, LineCoding coding);

// The peak of a sine at `dbm0` on a line of that coding, as a fraction of full scale.
double sinePeakAtDbm0(double dbm0, LineCoding coding);

// One second-order section, direct form II transposed.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
    double process(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    // The section's response at `hz` for the sampling rate `rate`.
    std::complex<double> response(double hz, double rate) const;
};

// The band limit between lowHz and highHz at `rate` (the caller has checked
// 0 < lowHz < highHz < rate / 2, as lineModelRefusal does).
class BandLimit {
public:
    BandLimit(double rate, double lowHz, double highHz);
    double process(double x);
    void run(std::span<double> line);
    // The gain of the whole filter at `hz`, in dB.
    double gainDb(double hz) const;

private:
    double rate_;
    Biquad sections_[4];
};

// Interruptions over a line at `rate`: from each sample not already inside one, an interruption
// of round(lengthMs * rate / 1000) samples begins with the probability perSecond / rate. The
// draws come from the seed alone. Returns the samples set to 0.
std::size_t applyDropouts(std::span<double> line, double rate, double perSecond, double lengthMs, std::uint64_t seed);

// Whether any part of the line model changes the comparator's signal: the band limit, a codec, a
// coding, a skew, pauses, interruptions or a delay of a part of a sample. (The level alone scales
// the line and its threshold alike.)
bool lineModelInUse(const Settings& s);

// Why the line model's fields cannot be used at the signal's rate (an edge at or above half the
// rate, edges in the wrong order, a negative pause or rate, a level that is not finite, a bit
// rate the codec does not have), or an empty text.
std::string lineModelRefusal(const Settings& s);

} // namespace kalvar
