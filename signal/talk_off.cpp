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

constexpr std::array<TalkOffKind, 10> kKinds{TalkOffKind::WhiteNoise, TalkOffKind::PinkNoise,
                                             TalkOffKind::DitheredSilence, TalkOffKind::DialTone, TalkOffKind::BusyTone,
                                             TalkOffKind::RingingTone, TalkOffKind::DtmfDigits,
                                             TalkOffKind::SpeechLikeNoise, TalkOffKind::Clicks,
                                             // Real speech.
                                             TalkOffKind::Voice};

constexpr std::array<std::string_view, 10> kNames{"white-noise", "pink-noise", "silence", "dial-tone", "busy-tone",
                                                  "ringing-tone", "dtmf", "speech", "clicks",
                                                  // Real speech.
                                                  "voice"};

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

// Real speech: utterances of the speech corpus, each whole, one talker's talk-spurts with the
// pauses of a conversation between them (the other party speaking): mostly 0.2-1 s, one in four
// 1-3 s. The utterances are drawn at random, every one at the level asked over its spurts.
class Voice final : public Material {
public:
    Voice(Random& random, double rms, std::uint32_t rate)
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
    // Real speech.
    case TalkOffKind::Voice: engine_->material = std::make_unique<Voice>(random, rms, options.rateHz); break;
    default: throw std::invalid_argument("talk-off: unknown kind");
    }
}

TalkOffSource::~TalkOffSource() = default;
TalkOffSource::TalkOffSource(TalkOffSource&&) noexcept = default;
TalkOffSource& TalkOffSource::operator=(TalkOffSource&&) noexcept = default;

void TalkOffSource::generate(std::span<float> samples) {
    for (float& sample : samples) sample = engine_->next();
}

void TalkOffSource::generateBits(std::span<std::uint8_t> bytes, double threshold) {
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<double>(engine_->next()) > threshold ? std::uint8_t{255} : std::uint8_t{0};
    }
}

} // namespace kalvar
