/*
 * Models a telephone line on samples in -1..1: G.711 coding, a band limit and random
 * interruptions, plus the check of the settings behind them. Coding takes each sample by itself
 * through 16-bit PCM to an 8-bit code and back. The band limit chains four biquads that remember
 * earlier samples, so samples must arrive in order. Interruptions depend only on their arguments
 * and repeat for the same seed. The filter design relies on edges that lineModelRefusal has
 * accepted, so that check comes first.
 */
#include "signal/line_model.h"

#include <cmath>
#include <numbers>

#include "base/text_utils.h"
#include "signal/line_codec.h"

namespace kalvar {

LineCoding lineCodingOf(const Settings& s) {
    switch (s.lineCoding) {
    case static_cast<std::int16_t>(LineCoding::muLaw): return LineCoding::muLaw;
    case static_cast<std::int16_t>(LineCoding::aLaw): return LineCoding::aLaw;
    default: return LineCoding::linear;
    }
}

// mu-law: the magnitude plus a bias of 132 (0x84) lies in one of eight segments by its highest
// bit (7 .. 14); the code holds the sign, the segment and four bits below the highest, inverted.
std::uint8_t muLawEncode(std::int16_t linear) {
    // The clip keeps the biased magnitude within 15 bits (32635 + 132 = 32767), so the exponent
    // never exceeds 7.
    constexpr int kBias = 0x84, kClip = 32635;
    int pcm = linear;
    const int sign = pcm < 0 ? 0x80 : 0;
    // Negated as an int, so -32768 becomes 32768 without overflow and is then clipped.
    if (pcm < 0) pcm = -pcm;
    if (pcm > kClip) pcm = kClip;
    pcm += kBias;
    int exponent = 0;
    // Counts the bits above bit 7. For 1000 the biased value is 1132, 1132 >> 8 = 4 gives exponent
    // 3, and the mantissa is (1132 >> 6) & 15 = 1, so the code is ~0x31 = 0xCE.
    for (int v = pcm >> 8; v != 0; v >>= 1) ++exponent;
    const int mantissa = (pcm >> (exponent + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::int16_t muLawDecode(std::uint8_t code) {
    constexpr int kBias = 0x84;
    const int u = ~code & 0xFF;
    // The bias restores the leading bit (0x80) and adds half a step (4), which puts the result
    // mid-interval: 0xCE gives (8 + 132) << 3 = 1120, less 132 is 988.
    const int t = (((u & 0x0F) << 3) + kBias) << ((u & 0x70) >> 4);
    return static_cast<std::int16_t>((u & 0x80) ? kBias - t : t - kBias);
}

// A-law: 13 bits of the magnitude (for a negative value the one's complement) in one of eight
// segments; every other bit of the code inverted (0x55), the sign bit set for positive values.
std::uint8_t aLawEncode(std::int16_t linear) {
    // The shift rounds down, so -1 stays -1 and its one's complement below is 0; both signs reach
    // magnitudes of 0 to 4095.
    int pcm = linear >> 3;
    int mask = 0xD5;
    if (pcm < 0) {
        mask = 0x55;
        pcm = -pcm - 1;
    }
    // Segments end at 31, 63, 127 and so on up to 4095; the first two share one step size, hence
    // the common shift by 1 below. For 1000, 125 falls in segment 2 with low bits 15: 0x2F ^ 0xD5
    // = 0xFA.
    int segment = 0;
    while (segment < 8 && pcm > (0x20 << segment) - 1) ++segment;
    if (segment >= 8) return static_cast<std::uint8_t>(0x7F ^ mask);
    int value = segment << 4;
    value |= segment < 2 ? (pcm >> 1) & 0x0F : (pcm >> segment) & 0x0F;
    return static_cast<std::uint8_t>(value ^ mask);
}

std::int16_t aLawDecode(std::uint8_t code) {
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        // Half a step, so the smallest outputs are 8 and -8 and no code decodes to 0.
        t += 8;
    } else {
        // 0x108 is the leading bit plus half a step. 0xFA gives (240 + 264) << 1 = 1008.
        t = (t + 0x108) << (segment - 1);
    }
    return static_cast<std::int16_t>((a & 0x80) ? t : -t);
}

std::int16_t toPcm16(double value) {
    // Clamping must precede the cast, which is undefined for values out of range. An input of 1.0
    // scales to 32768 and becomes 32767.
    const double v = std::nearbyint(value * 32768.0);
    if (!(v > -32768.0)) return -32768; // NaN too
    if (v > 32767.0) return 32767;
    return static_cast<std::int16_t>(v);
}

double codedValue(double value, LineCoding coding) {
    switch (coding) {
    case LineCoding::muLaw: return fromPcm16(muLawDecode(muLawEncode(toPcm16(value))));
    case LineCoding::aLaw: return fromPcm16(aLawDecode(aLawEncode(toPcm16(value))));
    case LineCoding::linear: break;
    }
    return value;
}

void applyCoding(std::span<double> line, LineCoding coding) {
    if (coding == LineCoding::linear) return;
    for (double& v : line) v = codedValue(v, coding);
}

double sinePeakAtDbm0(double dbm0, LineCoding coding) {
    // At 0 dBm0 the peak is about 0.694 for mu-law and 0.697 otherwise; levels above the overload
    // point give peaks above 1.
    const double overload = coding == LineCoding::muLaw ? 3.17 : 3.14; // dBm0 of a full-scale sine
    return std::pow(10.0, (dbm0 - overload) / 20.0);
}

std::complex<double> Biquad::response(double hz, double rate) const {
    // z^-1 on the unit circle at this frequency. The denominator adds a1 and a2 because process
    // subtracts them.
    const std::complex<double> z1inv = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    const std::complex<double> z2inv = z1inv * z1inv;
    return (b0 + b1 * z1inv + b2 * z2inv) / (1.0 + a1 * z1inv + a2 * z2inv);
}

namespace {

// A second-order Butterworth-type section with quality q at the prewarped edge: the bilinear
// transform of 1 / (s^2 + s / q + 1) (low-pass) or s^2 / (...) (high-pass).
Biquad section(double rate, double edgeHz, double q, bool highPass) {
    // Taking sine and cosine of the edge angle does the prewarping, so the gain at the edge is
    // exactly q. The two qualities multiply to 0.5412 * 1.3066 = 0.7071, the -3 dB of each
    // 4th-order half.
    const double w = 2.0 * std::numbers::pi * edgeHz / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    // Every coefficient is divided by a0, since Biquad assumes a leading denominator coefficient
    // of 1.
    const double a0 = 1.0 + alpha;
    Biquad b;
    if (highPass) {
        b.b0 = (1.0 + c) / 2.0 / a0;
        b.b1 = -(1.0 + c) / a0;
    } else {
        b.b0 = (1.0 - c) / 2.0 / a0;
        b.b1 = (1.0 - c) / a0;
    }
    b.b2 = b.b0;
    b.a1 = -2.0 * c / a0;
    b.a2 = (1.0 - alpha) / a0;
    return b;
}

// The qualities of the two sections of a 4th-order Butterworth filter: 1 / (2 cos(pi/8)) and
// 1 / (2 cos(3 pi/8)).
constexpr double kQ1 = 0.54119610014619698, kQ2 = 1.3065629648763766;

// splitmix64: the interruptions' own stream of draws.
std::uint64_t nextMixed(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

} // namespace

BandLimit::BandLimit(double rate, double lowHz, double highHz)
    : rate_(rate), sections_{section(rate, lowHz, kQ1, true), section(rate, lowHz, kQ2, true),
                             section(rate, highHz, kQ1, false), section(rate, highHz, kQ2, false)} {}

double BandLimit::process(double x) {
    // Each section keeps its delay values between calls, so an unrelated line needs a new
    // BandLimit.
    for (Biquad& b : sections_) x = b.process(x);
    return x;
}

void BandLimit::run(std::span<double> line) {
    for (double& v : line) v = process(v);
}

double BandLimit::gainDb(double hz) const {
    std::complex<double> h = 1.0;
    // Cascaded responses multiply; the delay values are not touched, so this may be asked in the
    // middle of a line.
    for (const Biquad& b : sections_) h *= b.response(hz, rate_);
    return 20.0 * std::log10(std::abs(h));
}

std::size_t applyDropouts(std::span<double> line, double rate, double perSecond, double lengthMs, std::uint64_t seed) {
    // Written as negations so that NaN also returns 0.
    if (!(perSecond > 0) || !(rate > 0)) return 0;
    const double p = perSecond / rate;
    // At least one sample, even for a zero or negative length; 20 ms at 8000 Hz is 160 samples.
    const auto length = static_cast<std::size_t>(std::max(1.0, std::nearbyint(lengthMs * rate / 1000.0)));
    std::uint64_t state = seed;
    std::size_t dropped = 0;
    for (std::size_t k = 0; k < line.size();) {
        // The top 53 bits make a double from 0 up to but not including 1, so p of 1 or more drops
        // the whole line.
        const double u = static_cast<double>(nextMixed(state) >> 11) * 0x1p-53;
        if (u >= p) {
            ++k;
            continue;
        }
        // k moves along with j, so no draw is made inside an interruption, and one that reaches
        // the end of the line is cut short there.
        for (std::size_t j = 0; j < length && k < line.size(); ++j, ++k, ++dropped) line[k] = 0.0;
    }
    return dropped;
}

bool lineModelInUse(const Settings& s) {
    return s.lineBandLimit || lineCodingOf(s) != LineCoding::linear || s.lineSkewMs != 0.0f || s.lineGapMs != 0.0f ||
           s.lineDropoutsPerSecond != 0.0f || s.lineDelayFraction != 0.0f || lineCodecOf(s) != LineCodec::none;
}

std::string lineModelRefusal(const Settings& s) {
    // Finiteness is tested first because NaN would pass both range comparisons.
    if (!std::isfinite(s.lineLevelDbm0) || s.lineLevelDbm0 > 20.0f || s.lineLevelDbm0 < -120.0f)
        return "lineLevelDbm0 " + numberText(s.lineLevelDbm0, "dBm0") + ": expected -120..20 dBm0";
    if (!std::isfinite(s.lineSkewMs) || std::fabs(s.lineSkewMs) > 1000.0f)
        return "lineSkewMs " + numberText(s.lineSkewMs, "ms") + ": expected -1000..1000 ms";
    if (!std::isfinite(s.lineGapMs) || s.lineGapMs < 0.0f || s.lineGapMs > 1000.0f)
        return "lineGapMs " + numberText(s.lineGapMs, "ms") + ": expected 0..1000 ms";
    if (!std::isfinite(s.lineDropoutsPerSecond) || s.lineDropoutsPerSecond < 0.0f)
        return "lineDropoutsPerSecond " + numberText(s.lineDropoutsPerSecond, "1/s") + ": expected 0 or more";
    // Negative lengths pass, as applyDropouts raises them to one sample.
    if (!std::isfinite(s.lineDropoutMs) || s.lineDropoutMs > 1000.0f)
        return "lineDropoutMs " + numberText(s.lineDropoutMs, "ms") + ": expected up to 1000 ms";
    if (!std::isfinite(s.lineDelayFraction) || s.lineDelayFraction < 0.0f || s.lineDelayFraction >= 1.0f)
        return "lineDelayFraction " + numberText(s.lineDelayFraction, "samples") + ": expected 0 up to but not 1";
    if (std::string codec = lineCodecRefusal(s); !codec.empty()) return codec;
    // The edges matter only with the band limit on, so unused values do not block the other
    // settings.
    if (s.lineBandLimit) {
        if (s.lineBandLowHz >= s.lineBandHighHz)
            return "lineBandLowHz " + std::to_string(s.lineBandLowHz) + " must lie below lineBandHighHz " +
                   std::to_string(s.lineBandHighHz);
        // At exactly half the rate the sine in section is 0 in theory and the low-pass loses its
        // damping. At 8000 Hz an edge of 3400 passes and 4000 is refused.
        if (2u * s.lineBandHighHz >= s.sampleRate)
            return "lineBandHighHz " + std::to_string(s.lineBandHighHz) + " must lie below half the sampling rate (" +
                   std::to_string(s.sampleRate) + " Hz)";
    }
    return {};
}

} // namespace kalvar
