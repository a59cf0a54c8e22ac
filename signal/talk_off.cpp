#include "signal/talk_off.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "signal/speech.h"

namespace kalvar {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

constexpr std::array kKinds{
    TalkOffKind::WhiteNoise,
    TalkOffKind::PinkNoise,
    TalkOffKind::DitheredSilence,
    TalkOffKind::DialTone,
    TalkOffKind::BusyTone,
    TalkOffKind::RingingTone,
    TalkOffKind::DtmfDigits,
    TalkOffKind::SpeechLikeNoise,
    TalkOffKind::Clicks,
    // tones, fax, modems and music
    TalkOffKind::SteadyTones,
    TalkOffKind::FaxCalling,
    TalkOffKind::FaxAnswer,
    TalkOffKind::FskV21,
    TalkOffKind::FskV23,
    TalkOffKind::FskBell103,
    TalkOffKind::FskBell202,
    TalkOffKind::Music,
    // end of tones, fax, modems and music
    // Real speech.
    TalkOffKind::Voice,
};

constexpr std::array<std::string_view, kKinds.size()> kNames{
    "white-noise",
    "pink-noise",
    "silence",
    "dial-tone",
    "busy-tone",
    "ringing-tone",
    "dtmf",
    "speech",
    "clicks",
    // tones, fax, modems and music
    "tones",
    "fax-calling",
    "fax-answer",
    "v21",
    "v23",
    "bell103",
    "bell202",
    "music",
    // end of tones, fax, modems and music
    // Real speech.
    "voice",
};

// xoshiro256** seeded through splitmix64: small, fast, and the same on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) {
        for (auto& word : state_) word = splitmix(seed);
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // [0, 1) in steps of 2^-53.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    bool chance(double p) { return uniform() < p; }
    // An integer in lo..hi, both included.
    int between(int lo, int hi) {
        const auto span = static_cast<std::uint64_t>(hi - lo + 1);
        return lo + static_cast<int>(((next() >> 32) * span) >> 32);
    }
    double sign() { return (next() >> 63) != 0 ? 1.0 : -1.0; }

    // Standard normal, Box-Muller (the second value of each pair kept for the next call).
    double gaussian() {
        if (hasSpare_) {
            hasSpare_ = false;
            return spare_;
        }
        const double radius = std::sqrt(-2.0 * std::log(1.0 - uniform())); // 1 - u lies in (0, 1]
        const double angle = kTwoPi * uniform();
        spare_ = radius * std::sin(angle);
        hasSpare_ = true;
        return radius * std::cos(angle);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    static std::uint64_t splitmix(std::uint64_t& x) {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::array<std::uint64_t, 4> state_{};
    double spare_ = 0.0;
    bool hasSpare_ = false;
};

double ratioOf(double db) { return std::pow(10.0, db / 20.0); }

// A duration as a whole number of samples, at least one.
std::uint64_t samplesOf(double seconds, double rate) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(seconds * rate)));
}

// The gain at sample i of a burst of n samples that rises and falls over `ramp` samples with a
// raised cosine (the ramps shortened to half the burst where it is shorter).
double burstGain(std::uint64_t i, std::uint64_t n, std::uint64_t ramp) {
    ramp = std::min(ramp, n / 2);
    const std::uint64_t fromEdge = std::min(i, n - 1 - i);
    if (fromEdge >= ramp) return 1.0;
    return 0.5 - 0.5 * std::cos(kPi * (static_cast<double>(fromEdge) + 0.5) / static_cast<double>(ramp));
}

// A sine by phase accumulation.
struct Oscillator {
    double amplitude = 0.0;
    double phase = 0.0;
    double step = 0.0;

    void set(double frequency, double amp, double startPhase, double rate) {
        amplitude = amp;
        phase = startPhase;
        step = kTwoPi * frequency / rate;
    }
    double next() {
        const double value = amplitude * std::sin(phase);
        phase += step;
        if (phase >= kTwoPi) phase -= kTwoPi;
        return value;
    }
};

// A band-pass biquad (0 dB at the centre) whose centre and bandwidth may change every sample;
// direct form I, which stays well-behaved under such changes.
struct BandPass {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double next(double x, double centre, double bandwidth, double rate) {
        const double w = kTwoPi * centre / rate;
        const double alpha = std::sin(w) * bandwidth / (2.0 * centre);
        const double a0 = 1.0 + alpha;
        const double y = (alpha * (x - x2) + 2.0 * std::cos(w) * y1 - (1.0 - alpha) * y2) / a0;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// One kind of material, sample by sample, without the noise floor.
class Material {
public:
    virtual ~Material() = default;
    virtual double next() = 0;
};

class WhiteNoise final : public Material {
public:
    WhiteNoise(Random& random, double rms) : random_(random), rms_(rms) {}
    double next() override { return rms_ * random_.gaussian(); }

private:
    Random& random_;
    double rms_;
};

// Paul Kellet's refined filter: six one-pole sections and a direct path summed, -3 dB per octave
// over the band. Its gain for white noise follows from the coefficients, so the output is scaled
// to the level exactly; the slow sections are run in before the first sample.
class PinkNoise final : public Material {
public:
    PinkNoise(Random& random, double rms) : random_(random) {
        // Impulse response h[k] = sum c_i p_i^k + d0 [k = 0] + d1 [k = 1]; its energy is the
        // noise gain.
        double energy = kDirect * kDirect + kDelayed * kDelayed;
        for (std::size_t i = 0; i < kSections; ++i) {
            for (std::size_t j = 0; j < kSections; ++j) {
                energy += kInput[i] * kInput[j] / (1.0 - kPole[i] * kPole[j]);
            }
            energy += 2.0 * kDirect * kInput[i] + 2.0 * kDelayed * kInput[i] * kPole[i];
        }
        scale_ = rms / std::sqrt(energy);
        for (int k = 0; k < 8192; ++k) step(); // the slowest section settles within ~900 samples
    }
    double next() override { return scale_ * step(); }

private:
    static constexpr std::size_t kSections = 6;
    static constexpr std::array<double, kSections> kPole{0.99886, 0.99332, 0.96900, 0.86650, 0.55000, -0.7616};
    static constexpr std::array<double, kSections> kInput{0.0555179, 0.0750759, 0.1538520,
                                                          0.3104856, 0.5329522, -0.0168980};
    static constexpr double kDirect = 0.5362;
    static constexpr double kDelayed = 0.115926;

    double step() {
        const double white = random_.gaussian();
        double sum = kDirect * white + kDelayed * previous_;
        for (std::size_t i = 0; i < kSections; ++i) {
            sections_[i] = kPole[i] * sections_[i] + kInput[i] * white;
            sum += sections_[i];
        }
        previous_ = white;
        return sum;
    }

    Random& random_;
    std::array<double, kSections> sections_{};
    double previous_ = 0.0;
    double scale_ = 1.0;
};

class Silence final : public Material {
public:
    double next() override { return 0.0; }
};

// The exchange's tones: bursts of one or two sines with pauses, in segments (one call each)
// whose frequencies, level, phases and cadence are drawn anew.
//   dial     425 Hz or 400+450 Hz for 3-15 s, then 0.3-1.5 s without tone; every burst a segment
//   busy     425 Hz, 0.5 s on / 0.5 s off, 4-20 cycles a segment
//   ringing  425 Hz or 400+450 Hz, 1 s on / 4 s off, 2-6 cycles a segment
// A segment's level lies within 0.5 dB of the level asked, its cadence within 2 % of nominal.
class ExchangeTone final : public Material {
public:
    ExchangeTone(TalkOffKind kind, Random& random, double rms, double rate)
        : kind_(kind), random_(random), rms_(rms), rate_(rate), ramp_(samplesOf(0.001, rate)) {
        nextCycle();
    }

    double next() override {
        if (position_ == onSamples_ + offSamples_) nextCycle();
        double value = 0.0;
        if (position_ < onSamples_) {
            value = burstGain(position_, onSamples_, ramp_) * (first_.next() + second_.next());
        }
        ++position_;
        return value;
    }

private:
    void nextCycle() {
        if (cyclesLeft_ == 0) newSegment();
        --cyclesLeft_;
        position_ = 0;
        if (kind_ == TalkOffKind::DialTone) {
            onSamples_ = samplesOf(random_.uniform(3.0, 15.0), rate_);
            offSamples_ = samplesOf(random_.uniform(0.3, 1.5), rate_);
        }
    }

    void newSegment() {
        const double rms = rms_ * ratioOf(random_.uniform(-0.5, 0.5));
        const bool pair = kind_ != TalkOffKind::BusyTone && random_.chance(0.5);
        if (pair) { // two sines of equal amplitude: the pair's RMS is each one's amplitude
            first_.set(400.0, rms, kTwoPi * random_.uniform(), rate_);
            second_.set(450.0, rms, kTwoPi * random_.uniform(), rate_);
        } else {
            first_.set(425.0, rms * std::sqrt(2.0), kTwoPi * random_.uniform(), rate_);
            second_.set(425.0, 0.0, 0.0, rate_);
        }
        const double cadence = random_.uniform(0.98, 1.02);
        switch (kind_) {
        case TalkOffKind::BusyTone:
            cyclesLeft_ = random_.between(4, 20);
            onSamples_ = samplesOf(0.5 * cadence, rate_);
            offSamples_ = samplesOf(0.5 * cadence, rate_);
            break;
        case TalkOffKind::RingingTone:
            cyclesLeft_ = random_.between(2, 6);
            onSamples_ = samplesOf(1.0 * cadence, rate_);
            offSamples_ = samplesOf(4.0 * cadence, rate_);
            break;
        default: // dial tone: one burst, its lengths drawn by nextCycle
            cyclesLeft_ = 1;
            break;
        }
    }

    TalkOffKind kind_;
    Random& random_;
    double rms_;
    double rate_;
    std::uint64_t ramp_;
    Oscillator first_, second_;
    int cyclesLeft_ = 0;
    std::uint64_t onSamples_ = 0, offSamples_ = 0, position_ = 0;
};

// DTMF numbers: a sender keys 3-16 digits, then is silent for 0.3-2 s before the next sender.
// A sender has its own rhythm (tone and pause lengths around a value in 40-100 ms), twist
// (high group against low, within 2 dB), frequency offsets (within 1.2 % per group) and level
// (within 0.5 dB); each digit strays a little from these: 10 % in length (kept within 40-100 ms),
// 0.5 dB in twist, 0.3 % in frequency (kept within 1.5 %). Digits are any of the 16 keys.
class DtmfDigits final : public Material {
public:
    DtmfDigits(Random& random, double rms, double rate)
        : random_(random), rms_(rms), rate_(rate), ramp_(samplesOf(0.001, rate)) {
        newSender();
        startDigit();
    }

    double next() override {
        if (position_ == length_) advance();
        double value = 0.0;
        if (sounding_) value = burstGain(position_, length_, ramp_) * (low_.next() + high_.next());
        ++position_;
        return value;
    }

private:
    static constexpr std::array<double, 4> kLow{697.0, 770.0, 852.0, 941.0};
    static constexpr std::array<double, 4> kHigh{1209.0, 1336.0, 1477.0, 1633.0};

    void advance() {
        position_ = 0;
        if (sounding_) {
            sounding_ = false;
            length_ = digitsLeft_ > 0 ? samplesOf(jittered(pauseMs_) / 1000.0, rate_)
                                      : samplesOf(random_.uniform(0.3, 2.0), rate_);
            return;
        }
        if (digitsLeft_ == 0) newSender();
        startDigit();
    }

    void newSender() {
        digitsLeft_ = random_.between(3, 16);
        toneMs_ = random_.uniform(40.0, 100.0);
        pauseMs_ = random_.uniform(40.0, 100.0);
        twistDb_ = random_.uniform(-2.0, 2.0);
        lowOffset_ = random_.uniform(-0.012, 0.012);
        highOffset_ = random_.uniform(-0.012, 0.012);
        senderRms_ = rms_ * ratioOf(random_.uniform(-0.5, 0.5));
    }

    void startDigit() {
        --digitsLeft_;
        sounding_ = true;
        position_ = 0;
        length_ = samplesOf(jittered(toneMs_) / 1000.0, rate_);
        const int key = random_.between(0, 15);
        const double low = kLow[static_cast<std::size_t>(key / 4)] * (1.0 + offset(lowOffset_));
        const double high = kHigh[static_cast<std::size_t>(key % 4)] * (1.0 + offset(highOffset_));
        // RMS of the pair: sqrt((a_low^2 + a_high^2) / 2) = senderRms_.
        const double ratio = ratioOf(twistDb_ + random_.uniform(-0.5, 0.5));
        const double lowAmplitude = senderRms_ * std::sqrt(2.0 / (1.0 + ratio * ratio));
        low_.set(low, lowAmplitude, kTwoPi * random_.uniform(), rate_);
        high_.set(high, lowAmplitude * ratio, kTwoPi * random_.uniform(), rate_);
    }

    double jittered(double ms) { return std::clamp(ms * random_.uniform(0.9, 1.1), 40.0, 100.0); }
    double offset(double base) { return std::clamp(base + random_.uniform(-0.003, 0.003), -0.015, 0.015); }

    Random& random_;
    double rms_;
    double rate_;
    std::uint64_t ramp_;
    Oscillator low_, high_;
    bool sounding_ = false;
    std::uint64_t position_ = 0, length_ = 0;
    int digitsLeft_ = 0;
    double toneMs_ = 0.0, pauseMs_ = 0.0, twistDb_ = 0.0, lowOffset_ = 0.0, highOffset_ = 0.0;
    double senderRms_ = 0.0;
};

// Speech-like material: a carrier through two band-pass "formants" under a syllable envelope.
// Talk-spurts of 2-10 syllables alternate with pauses (mostly 80-400 ms, sometimes 0.5-2.5 s).
// A syllable lasts 1/6-1/3 s with a half-sine envelope and its own loudness; it is voiced (a
// pulse train at a pitch of 90-240 Hz, the spurt's, +-15 % per syllable, with a little breath
// noise) or unvoiced (noise). Each syllable sets new targets for the formants (the first in
// 300-900 Hz, the second above it up to 3000 Hz) and the pitch, which glide there over ~30 ms.
// The carrier is held at unit RMS by a slow automatic gain control, so the level over the
// spurts is the level asked whatever the formants do.
class SpeechLike final : public Material {
public:
    SpeechLike(Random& random, double rms, double rate)
        : random_(random), rms_(rms), rate_(rate), glide_(1.0 - std::exp(-1.0 / (0.03 * rate))),
          agc_(1.0 - std::exp(-1.0 / (0.02 * rate))) {
        newSpurt();
        startSyllable();
        centre1_ = target1_;
        centre2_ = target2_;
        pitch_ = pitchTarget_;
        for (std::uint64_t k = 0, n = samplesOf(0.1, rate); k < n; ++k) carrier(); // settle the gain
    }

    double next() override {
        if (position_ == length_) advance();
        const double carrierValue = carrier();
        double envelope = 0.0;
        if (speaking_) {
            envelope = gain_ * std::sqrt(2.0) *
                       std::sin(kPi * (static_cast<double>(position_) + 0.5) / static_cast<double>(length_));
        }
        ++position_;
        return rms_ * envelope * carrierValue;
    }

private:
    void advance() {
        if (speaking_ && syllablesLeft_ == 0) {
            speaking_ = false;
            position_ = 0;
            length_ = samplesOf(random_.chance(0.75) ? random_.uniform(0.08, 0.4) : random_.uniform(0.5, 2.5), rate_);
            return;
        }
        if (!speaking_) newSpurt();
        startSyllable();
    }

    void newSpurt() {
        syllablesLeft_ = random_.between(2, 10);
        basePitch_ = random_.uniform(90.0, 240.0);
    }

    void startSyllable() {
        --syllablesLeft_;
        speaking_ = true;
        position_ = 0;
        length_ = samplesOf(1.0 / random_.uniform(3.0, 6.0), rate_);
        gain_ = std::sqrt(random_.uniform(0.4, 1.6)); // mean square 1
        voiced_ = random_.chance(0.75);
        target1_ = random_.uniform(300.0, 900.0);
        target2_ = random_.uniform(std::max(900.0, target1_ + 200.0), 3000.0);
        bandwidth1_ = random_.uniform(60.0, 150.0);
        bandwidth2_ = random_.uniform(90.0, 250.0);
        pitchTarget_ = basePitch_ * random_.uniform(0.85, 1.15);
    }

    double carrier() {
        centre1_ += glide_ * (target1_ - centre1_);
        centre2_ += glide_ * (target2_ - centre2_);
        pitch_ += glide_ * (pitchTarget_ - pitch_);
        double excitation = random_.gaussian();
        if (voiced_) {
            excitation *= 0.1;
            pitchPhase_ += pitch_ / rate_;
            if (pitchPhase_ >= 1.0) {
                pitchPhase_ -= 1.0;
                excitation += std::sqrt(rate_ / pitch_); // one pulse a period, unit power
            }
        }
        const double y = formant1_.next(excitation, centre1_, bandwidth1_, rate_) +
                         0.5 * formant2_.next(excitation, centre2_, bandwidth2_, rate_);
        meanSquare_ += agc_ * (y * y - meanSquare_);
        return y / std::sqrt(meanSquare_ + 1e-30);
    }

    Random& random_;
    double rms_;
    double rate_;
    double glide_, agc_;
    BandPass formant1_, formant2_;
    double centre1_ = 0.0, centre2_ = 0.0, target1_ = 0.0, target2_ = 0.0;
    double bandwidth1_ = 100.0, bandwidth2_ = 100.0;
    double basePitch_ = 120.0, pitch_ = 120.0, pitchTarget_ = 120.0, pitchPhase_ = 0.0;
    bool voiced_ = false;
    double meanSquare_ = 0.0;
    bool speaking_ = false;
    std::uint64_t position_ = 0, length_ = 0;
    int syllablesLeft_ = 0;
    double gain_ = 1.0;
};

// Clicks: one at a time, each an impulse (one to three samples), a damped ring (200-3000 Hz,
// decaying over 0.5-5 ms) or a decaying noise burst (0.5-10 ms), with a peak 0-12 dB below the
// level's. Single clicks come 20 ms + an exponential gap (mean 0.35 s, at most 3 s) apart; now
// and then a train of 2-10 alike clicks at 8-12 per second, as dial pulses make.
class Clicks final : public Material {
public:
    Clicks(Random& random, double peak, double rate) : random_(random), peak_(peak), rate_(rate) {
        gap_ = samplesOf(random_.uniform(0.0, 0.3), rate_);
    }

    double next() override {
        if (!clicking_) {
            if (gap_ > 0) {
                --gap_;
                return 0.0;
            }
            startClick();
        }
        const double value = clickValue(position_);
        if (++position_ == length_) {
            clicking_ = false;
            scheduleNext();
        }
        return value;
    }

private:
    enum class Shape { Impulse, Ring, Burst };

    void startClick() {
        clicking_ = true;
        position_ = 0;
        if (trainLeft_ > 0) { // a train repeats its click, the amplitude within 1 dB
            amplitude_ = std::min(peak_, trainAmplitude_ * ratioOf(random_.uniform(-1.0, 1.0)));
            return;
        }
        amplitude_ = peak_ * ratioOf(-random_.uniform(0.0, 12.0));
        polarity_ = random_.sign();
        switch (random_.between(0, 2)) {
        case 0:
            shape_ = Shape::Impulse;
            length_ = static_cast<std::uint64_t>(random_.between(1, 3));
            break;
        case 1:
            shape_ = Shape::Ring;
            decay_ = random_.uniform(0.0005, 0.005) * rate_;
            step_ = kTwoPi * random_.uniform(200.0, 3000.0) / rate_;
            length_ = samplesOf(5.0 * decay_ / rate_, rate_);
            break;
        default:
            shape_ = Shape::Burst;
            decay_ = random_.uniform(0.0005, 0.01) * rate_;
            length_ = samplesOf(5.0 * decay_ / rate_, rate_);
            break;
        }
        if (random_.chance(0.15)) {
            trainLeft_ = random_.between(2, 10);
            trainPeriod_ = samplesOf(1.0 / random_.uniform(8.0, 12.0), rate_);
            trainAmplitude_ = amplitude_;
        }
    }

    double clickValue(std::uint64_t i) {
        const double t = static_cast<double>(i);
        switch (shape_) {
        case Shape::Impulse: return polarity_ * amplitude_ * (i % 2 == 0 ? 1.0 : -0.6);
        case Shape::Ring: return polarity_ * amplitude_ * std::exp(-t / decay_) * std::cos(step_ * t);
        case Shape::Burst: return amplitude_ * std::exp(-t / decay_) * random_.uniform(-1.0, 1.0);
        }
        return 0.0;
    }

    void scheduleNext() {
        if (trainLeft_ > 0) --trainLeft_;
        if (trainLeft_ > 0) {
            gap_ = trainPeriod_ > length_ ? trainPeriod_ - length_ : 1;
            return;
        }
        const double gapSeconds = 0.02 + std::min(3.0, -0.35 * std::log(1.0 - random_.uniform()));
        gap_ = samplesOf(gapSeconds, rate_);
    }

    Random& random_;
    double peak_;
    double rate_;
    bool clicking_ = false;
    std::uint64_t gap_ = 0, position_ = 0, length_ = 0;
    Shape shape_ = Shape::Impulse;
    double amplitude_ = 0.0, polarity_ = 1.0, decay_ = 1.0, step_ = 0.0;
    int trainLeft_ = 0;
    std::uint64_t trainPeriod_ = 0;
    double trainAmplitude_ = 0.0;
};

// ---- Tones, fax, modems and music: the signals of other terminals a line carries ----

// A biquad of fixed coefficients (direct form I), as the music's telephone band needs: a
// Butterworth high-pass or low-pass section.
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    static Biquad pass(double corner, double rate, bool high) {
        const double w = kTwoPi * corner / rate;
        const double alpha = std::sin(w) / std::sqrt(2.0); // Q = 1/sqrt(2)
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        Biquad q;
        q.b0 = (high ? (1.0 + c) : (1.0 - c)) / (2.0 * a0);
        q.b1 = (high ? -(1.0 + c) : (1.0 - c)) / a0;
        q.b2 = q.b0;
        q.a1 = -2.0 * c / a0;
        q.a2 = (1.0 - alpha) / a0;
        return q;
    }
    double next(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The grid's tones, the frequencies a multi-frequency answer uses.
constexpr std::array<double, 6> kGridHz{700.0, 900.0, 1100.0, 1300.0, 1500.0, 1700.0};

// Steady single tones on and near the grid: stretches of one sine, 1-8 s long, with 0.1-1 s of
// the floor alone between them. Half the stretches sound a grid tone off by up to 1.5 %, the
// others any frequency in 650-1750 Hz, between the grid's tones and around them. Half the
// stretches carry white noise 10-30 dB below the tone (it starts and stops with the tone). A
// stretch's level lies within 0.5 dB of the level asked.
class SteadyTones final : public Material {
public:
    SteadyTones(Random& random, double rms, double rate)
        : random_(random), rms_(rms), rate_(rate), ramp_(samplesOf(0.002, rate)) {
        newStretch();
    }

    double next() override {
        if (position_ == onSamples_ + offSamples_) newStretch();
        double value = 0.0;
        if (position_ < onSamples_) {
            const double noise = noiseRms_ > 0.0 ? noiseRms_ * random_.gaussian() : 0.0;
            value = burstGain(position_, onSamples_, ramp_) * (tone_.next() + noise);
        }
        ++position_;
        return value;
    }

private:
    void newStretch() {
        position_ = 0;
        onSamples_ = samplesOf(random_.uniform(1.0, 8.0), rate_);
        offSamples_ = samplesOf(random_.uniform(0.1, 1.0), rate_);
        const double frequency = random_.chance(0.5) ? kGridHz[static_cast<std::size_t>(random_.between(0, 5))] *
                                                           (1.0 + random_.uniform(-0.015, 0.015))
                                                     : random_.uniform(650.0, 1750.0);
        const double rms = rms_ * ratioOf(random_.uniform(-0.5, 0.5));
        tone_.set(frequency, rms * std::sqrt(2.0), kTwoPi * random_.uniform(), rate_);
        noiseRms_ = random_.chance(0.5) ? rms * ratioOf(-random_.uniform(10.0, 30.0)) : 0.0;
    }

    Random& random_;
    double rms_;
    double rate_;
    std::uint64_t ramp_;
    Oscillator tone_;
    double noiseRms_ = 0.0;
    std::uint64_t onSamples_ = 0, offSamples_ = 0, position_ = 0;
};

// A fax machine's tones, in segments of a few calls whose frequency, level and noise are drawn
// anew:
//   fax-calling  the calling tone: 1100 Hz (within 0.5 %), 0.5 s on / 3 s off (the cadence
//                within 2 %), 4-12 cycles a segment;
//   fax-answer   the answer tone: 2100 Hz (within 0.5 %) for 2.6-4 s, then 1-5 s of silence,
//                2-5 calls a segment; in half the segments its phase turns over every 450 ms, as
//                an answerer that disables echo cancellers sends it.
// Half the segments lie under white noise 20 dB below the tone, during the tone and between its
// calls alike. A segment's level lies within 0.5 dB of the level asked.
class FaxTone final : public Material {
public:
    FaxTone(TalkOffKind kind, Random& random, double rms, double rate)
        : calling_(kind == TalkOffKind::FaxCalling), random_(random), rms_(rms), rate_(rate),
          ramp_(samplesOf(0.002, rate)), reversal_(samplesOf(0.45, rate)) {
        nextCall();
    }

    double next() override {
        if (position_ == onSamples_ + offSamples_) nextCall();
        double value = noiseRms_ > 0.0 ? noiseRms_ * random_.gaussian() : 0.0;
        if (position_ < onSamples_) {
            double tone = tone_.next();
            if (reversing_ && (position_ / reversal_) % 2 == 1) tone = -tone;
            value += burstGain(position_, onSamples_, ramp_) * tone;
        }
        ++position_;
        return value;
    }

private:
    void nextCall() {
        if (callsLeft_ == 0) newSegment();
        --callsLeft_;
        position_ = 0;
        if (calling_) {
            onSamples_ = samplesOf(0.5 * cadence_, rate_);
            offSamples_ = samplesOf(3.0 * cadence_, rate_);
        } else {
            onSamples_ = samplesOf(random_.uniform(2.6, 4.0), rate_);
            offSamples_ = samplesOf(random_.uniform(1.0, 5.0), rate_);
        }
        tone_.set(frequency_, amplitude_, kTwoPi * random_.uniform(), rate_);
    }

    void newSegment() {
        callsLeft_ = calling_ ? random_.between(4, 12) : random_.between(2, 5);
        frequency_ = (calling_ ? 1100.0 : 2100.0) * (1.0 + random_.uniform(-0.005, 0.005));
        cadence_ = random_.uniform(0.98, 1.02);
        const double rms = rms_ * ratioOf(random_.uniform(-0.5, 0.5));
        amplitude_ = rms * std::sqrt(2.0);
        noiseRms_ = random_.chance(0.5) ? 0.1 * rms : 0.0;
        reversing_ = !calling_ && random_.chance(0.5);
    }

    bool calling_;
    Random& random_;
    double rms_;
    double rate_;
    std::uint64_t ramp_, reversal_;
    Oscillator tone_;
    int callsLeft_ = 0;
    double frequency_ = 0.0, cadence_ = 1.0, amplitude_ = 0.0, noiseRms_ = 0.0;
    bool reversing_ = false;
    std::uint64_t onSamples_ = 0, offSamples_ = 0, position_ = 0;
};

// One direction of a modem's frequency-shift keying: a mark and a space frequency and the bit
// rate.
struct FskChannel {
    double markHz, spaceHz, baud;
};

// The two directions of each modem (for the one-way 1200-baud modem, its one channel twice).
std::array<FskChannel, 2> fskChannelsOf(TalkOffKind kind) {
    switch (kind) {
    case TalkOffKind::FskV21: return {{{980.0, 1180.0, 300.0}, {1650.0, 1850.0, 300.0}}};
    case TalkOffKind::FskV23: return {{{1300.0, 2100.0, 1200.0}, {390.0, 450.0, 75.0}}};
    case TalkOffKind::FskBell103: return {{{1270.0, 1070.0, 300.0}, {2225.0, 2025.0, 300.0}}};
    default: return {{{1200.0, 2200.0, 1200.0}, {1200.0, 2200.0, 1200.0}}}; // the 1200-baud one-way modem
    }
}

// One channel's carrier: continuous phase, the frequency switched at each bit (random bits
// after an idle run of marks), the frequencies off by up to 0.3 % and the bit rate by 0.01 %.
class FskCarrier {
public:
    void start(Random& random, const FskChannel& channel, double amplitude, double rate) {
        const double offset = 1.0 + random.uniform(-0.003, 0.003);
        markStep_ = kTwoPi * channel.markHz * offset / rate;
        spaceStep_ = kTwoPi * channel.spaceHz * offset / rate;
        bitStep_ = channel.baud * (1.0 + random.uniform(-0.0001, 0.0001)) / rate;
        amplitude_ = amplitude;
        phase_ = kTwoPi * random.uniform();
        bitPhase_ = 0.0;
        const double idleSeconds = random.uniform(0.1, 1.0) * (channel.baud < 100.0 ? 4.0 : 1.0);
        idleBits_ = static_cast<int>(std::lround(idleSeconds * channel.baud));
        mark_ = true;
    }

    double next(Random& random) {
        const double value = amplitude_ * std::sin(phase_);
        phase_ += mark_ ? markStep_ : spaceStep_;
        if (phase_ >= kTwoPi) phase_ -= kTwoPi;
        bitPhase_ += bitStep_;
        if (bitPhase_ >= 1.0) {
            bitPhase_ -= 1.0;
            if (idleBits_ > 0) {
                --idleBits_;
            } else {
                mark_ = (random.next() >> 63) != 0;
            }
        }
        return value;
    }

private:
    double markStep_ = 0.0, spaceStep_ = 0.0, bitStep_ = 0.0, amplitude_ = 0.0;
    double phase_ = 0.0, bitPhase_ = 0.0;
    int idleBits_ = 0;
    bool mark_ = true;
};

// A modem's line: stretches of carrier, 2-20 s long, with 0.1-2 s of the floor alone between
// them. A stretch sends on one of the modem's two channels (drawn), starting with an idle run of
// marks (0.4-4 s at 75 baud, 0.1-1 s at the faster rates) and then random bits; in 40 % of the
// stretches of a two-way modem the other direction sounds alongside, 10-25 dB down, as a
// full-duplex line carries it. A stretch's level lies within 0.5 dB of the level asked.
class ModemFsk final : public Material {
public:
    ModemFsk(TalkOffKind kind, Random& random, double rms, double rate)
        : channels_(fskChannelsOf(kind)), twoWay_(kind != TalkOffKind::FskBell202), random_(random), rms_(rms),
          rate_(rate), ramp_(samplesOf(0.002, rate)) {
        newStretch();
    }

    double next() override {
        if (position_ == onSamples_ + offSamples_) newStretch();
        double value = 0.0;
        if (position_ < onSamples_) {
            double carrier = main_.next(random_);
            if (duplex_) carrier += other_.next(random_);
            value = burstGain(position_, onSamples_, ramp_) * carrier;
        }
        ++position_;
        return value;
    }

private:
    void newStretch() {
        position_ = 0;
        onSamples_ = samplesOf(random_.uniform(2.0, 20.0), rate_);
        offSamples_ = samplesOf(random_.uniform(0.1, 2.0), rate_);
        const std::size_t channel = twoWay_ ? static_cast<std::size_t>(random_.between(0, 1)) : 0;
        const double amplitude = rms_ * ratioOf(random_.uniform(-0.5, 0.5)) * std::sqrt(2.0);
        main_.start(random_, channels_[channel], amplitude, rate_);
        duplex_ = twoWay_ && random_.chance(0.4);
        if (duplex_) {
            other_.start(random_, channels_[1 - channel], amplitude * ratioOf(-random_.uniform(10.0, 25.0)), rate_);
        }
    }

    std::array<FskChannel, 2> channels_;
    bool twoWay_;
    Random& random_;
    double rms_;
    double rate_;
    std::uint64_t ramp_;
    FskCarrier main_, other_;
    bool duplex_ = false;
    std::uint64_t onSamples_ = 0, offSamples_ = 0, position_ = 0;
};

// Music through a telephone line: pieces of 10-60 s with 0.5-3 s of the floor alone between
// them. A piece has a key (its tuning within half a semitone of 440 Hz), a major or minor scale and 2-4 voices (the
// first a bass, 98-262 Hz, the others 196-1047 Hz), each playing notes of the scale 0.1-1 s long, now and then a rest.
// A note has 3-6 harmonic partials, the k-th at 1/k^r of the first (r drawn per voice in 0.7-2), an
// attack of 5-30 ms, a decay to a sustain level and a release of 20-80 ms, and a vibrato of
// 4-7 Hz and up to 1 % (per voice). The sum goes through the telephone band (second-order
// high-pass at 300 Hz, low-pass at 3400 Hz) and a slow gain control (0.4 s) that holds the
// level asked over the pieces; its peaks clip now and then above about -12 dB.
class Music final : public Material {
public:
    Music(Random& random, double rms, double rate)
        : random_(random), rms_(rms), rate_(rate), highPass_(Biquad::pass(300.0, rate, true)),
          lowPass_(Biquad::pass(std::min(3400.0, 0.45 * rate), rate, false)),
          agc_(1.0 - std::exp(-1.0 / (0.4 * rate))) {
        newPiece();
        // Settle the filters and the gain control on the piece's first second, then start it.
        for (std::uint64_t k = 0, n = samplesOf(1.0, rate); k < n; ++k) {
            const double y = band(sum());
            meanSquare_ += agc_ * (y * y - meanSquare_);
        }
        newPiece();
    }

    double next() override {
        if (position_ == pieceSamples_ + pauseSamples_) newPiece();
        double value = 0.0;
        if (position_ < pieceSamples_) {
            const double y = band(sum());
            meanSquare_ += agc_ * (y * y - meanSquare_);
            value = rms_ * burstGain(position_, pieceSamples_, ramp_) * y / std::sqrt(meanSquare_ + 1e-30);
        }
        ++position_;
        return value;
    }

private:
    static constexpr std::size_t kMaxVoices = 4;
    static constexpr std::size_t kMaxPartials = 6;

    struct Voice {
        double lowHz = 0.0, highHz = 0.0;          // the range its notes lie in
        std::array<double, kMaxPartials> weight{}; // partial k at 1/k^r, those beyond its count 0
        double vibratoStep = 0.0, vibratoDepth = 0.0, vibratoPhase = 0.0;
        // The note sounding now (or the rest).
        bool rest = true;
        double frequency = 0.0, loudness = 0.0;
        std::uint64_t length = 0, position = 0, attack = 1, decay = 1, release = 1;
        double sustain = 1.0;
        double phase = 0.0; // of the first partial; partial k lies at k times it
    };

    void newPiece() {
        position_ = 0;
        pieceSamples_ = samplesOf(random_.uniform(10.0, 60.0), rate_);
        pauseSamples_ = samplesOf(random_.uniform(0.5, 3.0), rate_);
        ramp_ = samplesOf(0.02, rate_);
        // The key, on a tuning within half a semitone of 440 Hz (instruments, recordings and
        // tape speeds differ), so that the pitches fall anywhere over the pieces.
        keyHz_ = 220.0 * std::pow(2.0, (random_.between(0, 11) + random_.uniform(-0.5, 0.5)) / 12.0);
        minor_ = random_.chance(0.5);
        voiceCount_ = static_cast<std::size_t>(random_.between(2, 4));
        for (std::size_t v = 0; v < voiceCount_; ++v) {
            Voice& voice = voices_[v];
            voice = Voice{};
            voice.lowHz = v == 0 ? 98.0 : 196.0;
            voice.highHz = v == 0 ? 262.0 : 1047.0;
            const double rolloff = random_.uniform(0.7, 2.0);
            const int partials = random_.between(3, static_cast<int>(kMaxPartials));
            for (int k = 1; k <= partials; ++k)
                voice.weight[static_cast<std::size_t>(k - 1)] = std::pow(static_cast<double>(k), -rolloff);
            voice.vibratoStep = kTwoPi * random_.uniform(4.0, 7.0) / rate_;
            voice.vibratoDepth = random_.uniform(0.0, 0.01);
            voice.vibratoPhase = kTwoPi * random_.uniform();
            startNote(voice);
        }
    }

    // A pitch of the piece's scale within the voice's range.
    double scalePitch(const Voice& voice) {
        static constexpr std::array<int, 7> kMajor{0, 2, 4, 5, 7, 9, 11};
        static constexpr std::array<int, 7> kMinor{0, 2, 3, 5, 7, 8, 10};
        const auto& steps = minor_ ? kMinor : kMajor;
        for (;;) {
            const int octave = random_.between(-2, 2);
            const int step = steps[static_cast<std::size_t>(random_.between(0, 6))];
            const double f = keyHz_ * std::pow(2.0, octave + step / 12.0);
            if (f >= voice.lowHz && f <= voice.highHz) return f;
        }
    }

    void startNote(Voice& voice) {
        voice.position = 0;
        voice.length = samplesOf(random_.uniform(0.1, 1.0), rate_);
        voice.rest = random_.chance(0.1);
        if (voice.rest) return;
        voice.frequency = scalePitch(voice);
        voice.loudness = ratioOf(-random_.uniform(0.0, 6.0));
        voice.attack = samplesOf(random_.uniform(0.005, 0.03), rate_);
        voice.decay = samplesOf(random_.uniform(0.03, 0.2), rate_);
        voice.release = samplesOf(random_.uniform(0.02, 0.08), rate_);
        voice.sustain = random_.uniform(0.4, 0.9);
        voice.phase = kTwoPi * random_.uniform();
    }

    // The envelope of a note at its sample i: attack, decay to the sustain, release at the end.
    static double envelope(const Voice& voice) {
        const std::uint64_t i = voice.position;
        double e = voice.sustain;
        if (i < voice.attack) {
            e = static_cast<double>(i) / static_cast<double>(voice.attack);
        } else if (i < voice.attack + voice.decay) {
            const double t = static_cast<double>(i - voice.attack) / static_cast<double>(voice.decay);
            e = 1.0 + (voice.sustain - 1.0) * t;
        }
        const std::uint64_t toEnd = voice.length - i;
        if (toEnd < voice.release) e *= static_cast<double>(toEnd) / static_cast<double>(voice.release);
        return e;
    }

    double sum() {
        double total = 0.0;
        for (std::size_t v = 0; v < voiceCount_; ++v) {
            Voice& voice = voices_[v];
            if (voice.position == voice.length) startNote(voice);
            voice.vibratoPhase += voice.vibratoStep;
            if (voice.vibratoPhase >= kTwoPi) voice.vibratoPhase -= kTwoPi;
            if (!voice.rest) {
                const double bend = 1.0 + voice.vibratoDepth * std::sin(voice.vibratoPhase);
                const double step = kTwoPi * voice.frequency * bend / rate_;
                // sin(k x) by the recurrence sin((k+1) x) = 2 cos(x) sin(k x) - sin((k-1) x).
                const double twoCos = 2.0 * std::cos(voice.phase);
                double previous = 0.0, current = std::sin(voice.phase), partialSum = 0.0;
                for (const double w : voice.weight) {
                    partialSum += w * current;
                    const double following = twoCos * current - previous;
                    previous = current;
                    current = following;
                }
                total += voice.loudness * envelope(voice) * partialSum;
                voice.phase += step;
                if (voice.phase >= kTwoPi) voice.phase -= kTwoPi;
            }
            ++voice.position;
        }
        return total;
    }

    double band(double x) { return lowPass_.next(highPass_.next(x)); }

    Random& random_;
    double rms_;
    double rate_;
    Biquad highPass_, lowPass_;
    double agc_;
    double meanSquare_ = 0.0;
    std::array<Voice, kMaxVoices> voices_{};
    std::size_t voiceCount_ = 0;
    double keyHz_ = 220.0;
    bool minor_ = false;
    std::uint64_t pieceSamples_ = 0, pauseSamples_ = 0, position_ = 0, ramp_ = 1;
};

// ---- end of the terminals' signals ----

// Real speech: utterances of the speech corpus, each whole, one talker's talk-spurts with the
// pauses of a conversation between them (the other party speaking): mostly 0.2-1 s, one in four
// 1-3 s. The utterances are drawn at random, every one at the level asked over its spurts.
class Talker final : public Material {
public:
    Talker(Random& random, double rms, std::uint32_t rate)
        : random_(random), rms_(rms), rate_(rate), corpus_(speechUtterances(rate)) {
        pause_ = samplesOf(random_.uniform(0.0, 0.5), rate_);
    }

    double next() override {
        if (utterance_ == nullptr) {
            if (pause_ > 0) {
                --pause_;
                return 0.0;
            }
            utterance_ = &corpus_[static_cast<std::size_t>(random_.between(0, static_cast<int>(corpus_.size()) - 1))];
            position_ = 0;
        }
        const double value = rms_ * utterance_->samples[position_];
        if (++position_ == utterance_->samples.size()) {
            utterance_ = nullptr;
            const double seconds = random_.chance(0.75) ? random_.uniform(0.2, 1.0) : random_.uniform(1.0, 3.0);
            pause_ = samplesOf(seconds, rate_);
        }
        return value;
    }

private:
    Random& random_;
    double rms_;
    double rate_;
    const std::vector<SpeechUtterance>& corpus_;
    const SpeechUtterance* utterance_ = nullptr;
    std::size_t position_ = 0;
    std::uint64_t pause_ = 0;
};

} // namespace

std::span<const TalkOffKind> talkOffKinds() { return kKinds; }

std::string_view talkOffName(TalkOffKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kNames.size() ? kNames[index] : std::string_view{};
}

std::optional<TalkOffKind> talkOffKindNamed(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return kKinds[i];
    }
    return std::nullopt;
}

double talkOffRms(double levelDb) { return ratioOf(levelDb) / std::sqrt(2.0); }

// The material's generator and the floor's are separate streams, both drawn from the seed, so
// the floor never shifts the material's draws.
struct TalkOffSource::Engine {
    Engine(std::uint64_t seed, double floor)
        : master(seed), materialRandom(master.next()), floorRandom(master.next()), floorRms(floor) {}

    Random master;
    Random materialRandom;
    Random floorRandom;
    double floorRms;
    std::unique_ptr<Material> material;

    float next() {
        const double value = material->next() + floorRms * floorRandom.gaussian();
        return static_cast<float>(std::clamp(value, -1.0, 1.0));
    }
};

TalkOffSource::TalkOffSource(const TalkOffOptions& options) : options_(options) {
    if (options.rateHz < kTalkOffMinRateHz) throw std::invalid_argument("talk-off: sampling rate below 8000 Hz");
    if (!std::isfinite(options.levelDb)) throw std::invalid_argument("talk-off: level is not finite");
    if (std::isnan(options.floorDb) || (std::isinf(options.floorDb) && options.floorDb > 0.0)) {
        throw std::invalid_argument("talk-off: floor is not a level");
    }
    const double floorRms = std::isinf(options.floorDb) ? 0.0 : talkOffRms(options.floorDb);
    engine_ = std::make_unique<Engine>(options.seed, floorRms);
    Random& random = engine_->materialRandom;
    const double rms = talkOffRms(options.levelDb);
    const auto rate = static_cast<double>(options.rateHz);
    switch (options.kind) {
    case TalkOffKind::WhiteNoise: engine_->material = std::make_unique<WhiteNoise>(random, rms); break;
    case TalkOffKind::PinkNoise: engine_->material = std::make_unique<PinkNoise>(random, rms); break;
    case TalkOffKind::DitheredSilence: engine_->material = std::make_unique<Silence>(); break;
    case TalkOffKind::DialTone:
    case TalkOffKind::BusyTone:
    case TalkOffKind::RingingTone:
        engine_->material = std::make_unique<ExchangeTone>(options.kind, random, rms, rate);
        break;
    case TalkOffKind::DtmfDigits: engine_->material = std::make_unique<DtmfDigits>(random, rms, rate); break;
    case TalkOffKind::SpeechLikeNoise: engine_->material = std::make_unique<SpeechLike>(random, rms, rate); break;
    case TalkOffKind::Clicks:
        engine_->material = std::make_unique<Clicks>(random, ratioOf(options.levelDb), rate);
        break;
    // tones, fax, modems and music
    case TalkOffKind::SteadyTones: engine_->material = std::make_unique<SteadyTones>(random, rms, rate); break;
    case TalkOffKind::FaxCalling:
    case TalkOffKind::FaxAnswer: engine_->material = std::make_unique<FaxTone>(options.kind, random, rms, rate); break;
    case TalkOffKind::FskV21:
    case TalkOffKind::FskV23:
    case TalkOffKind::FskBell103:
    case TalkOffKind::FskBell202:
        engine_->material = std::make_unique<ModemFsk>(options.kind, random, rms, rate);
        break;
    case TalkOffKind::Music: engine_->material = std::make_unique<Music>(random, rms, rate); break;
    // end of tones, fax, modems and music
    // Real speech.
    case TalkOffKind::Voice: engine_->material = std::make_unique<Talker>(random, rms, options.rateHz); break;
    default: throw std::invalid_argument("talk-off: unknown kind");
    }
}

TalkOffSource::~TalkOffSource() = default;
TalkOffSource::TalkOffSource(TalkOffSource&&) noexcept = default;
TalkOffSource& TalkOffSource::operator=(TalkOffSource&&) noexcept = default;

void TalkOffSource::generate(std::span<float> samples) {
    for (float& sample : samples) sample = engine_->next();
}

void TalkOffSource::generateWithBits(std::span<float> values, std::span<std::uint8_t> bits, double threshold) {
    const std::size_t n = std::min(values.size(), bits.size());
    for (std::size_t k = 0; k < n; ++k) {
        const auto value = engine_->next();
        values[k] = static_cast<float>(value);
        bits[k] = static_cast<double>(value) > threshold ? std::uint8_t{255} : std::uint8_t{0};
    }
}

void TalkOffSource::generateBits(std::span<std::uint8_t> bytes, double threshold) {
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<double>(engine_->next()) > threshold ? std::uint8_t{255} : std::uint8_t{0};
    }
}

} // namespace kalvar
