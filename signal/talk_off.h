// Talk-off material: line signals that carry no answer, which a receiver must never take for one.
//
// Noise (white, pink, dithered silence), the exchange's own tones (dial, busy, ringing), DTMF
// digits as a subscriber or a dialler sends them, speech-like noise and clicks; and the signals
// of other terminals: steady tones on and near the MF grid, fax tones, modems' frequency-shift
// keying, music. A TalkOffSource
// writes the line block by block, so hours of it need no more memory than one block; everything
// random comes from its own generator seeded from the options, so the same options always give
// the same line, however it is cut into blocks.
//
// Levels are RMS in dB relative to a full-scale sine: 0 dB is an RMS of 1/sqrt(2) (a sine of
// peak 1), -10 dB an RMS of 0.224. The line runs -1..1 and what lies beyond is clipped: noise
// clips now and then above about -12 dB, speech (peaks some 16 dB over its level) above about
// -16 dB, music above about -12 dB, voice (real speech, peaks some 17-21 dB over its level)
// above about -17 dB, the tones, fax tones, modems and two-tone signals above about -3 dB. Per
// kind the level means:
//   white-noise, pink-noise   the RMS of the noise;
//   silence                   nothing: the line is the noise floor alone (floorDb);
//   dial-, busy-, ringing-tone, dtmf
//                             the RMS while a tone sounds (pauses not counted);
//   speech, voice             the RMS over the talk-spurts (the pauses between them not counted);
//   clicks                    the peak of the loudest click, as the peak of a sine at that level
//                             (0 dB: peak 1); single clicks lie 0..12 dB below it;
//   tones                     the RMS of the tone while it sounds (the noise under some stretches,
//                             10-30 dB below it, not counted);
//   fax-calling, fax-answer   the RMS of the tone while it sounds (the noise under some segments,
//                             20 dB below it, not counted);
//   v21, v23, bell103, bell202
//                             the RMS of the carrier while it sounds (the other direction, 10-25 dB
//                             below it where it sounds alongside, not counted);
//   music                     the RMS over the pieces (the pauses between them not counted).
// Under every kind lies the line's noise floor, Gaussian at floorDb (RMS, same reference).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace kalvar {

enum class TalkOffKind : std::uint8_t {
    WhiteNoise,      // Gaussian, flat spectrum
    PinkNoise,       // -3 dB per octave
    DitheredSilence, // the noise floor alone: through the comparator at 0 it is random bits
    DialTone,        // 425 Hz or 400+450 Hz, continuous for seconds, then a short break
    BusyTone,        // 425 Hz, 0.5 s on / 0.5 s off
    RingingTone,     // 425 Hz or 400+450 Hz, 1 s on / 4 s off
    DtmfDigits,      // numbers of DTMF digits, 40-100 ms on and off, twist and offsets
    SpeechLikeNoise, // formant-shaped noise and pulse trains with a syllable envelope and pauses
    Clicks,          // impulses, ringing and noise bursts at random intervals, dial-pulse trains
    // Tones, fax, modems and music: other terminals' signals.
    SteadyTones, // single sines on and near the MF grid (650-1750 Hz) for seconds, some under noise
    FaxCalling,  // the fax calling tone: 1100 Hz, 0.5 s on / 3 s off, some under noise 20 dB down
    FaxAnswer,   // the fax answer tone: 2100 Hz for about 3 s (some with phase reversals), then silence
    FskV21,      // 300 baud FSK, 980/1180 Hz or 1650/1850 Hz, random bits, continuous phase
    FskV23,      // 1200 baud FSK at 1300/2100 Hz, or the 75 baud back channel at 390/450 Hz
    FskBell103,  // 300 baud FSK, 1070/1270 Hz or 2025/2225 Hz
    FskBell202,  // 1200 baud FSK at 1200/2200 Hz
    Music,       // 2-4 voices of harmonic notes of a scale, with vibrato, through the telephone band
    // End of tones, fax, modems and music.
    // Real speech.
    Voice, // sentences spoken by libespeak-ng (signal/speech.h) in talk-spurts and pauses
};

// Every kind, in the order of the enumeration.
std::span<const TalkOffKind> talkOffKinds();

// The kind's name: "white-noise", "pink-noise", "silence", "dial-tone", "busy-tone",
// "ringing-tone", "dtmf", "speech", "clicks", "tones", "fax-calling", "fax-answer", "v21", "v23",
// "bell103", "bell202", "music", "voice" (empty for a value outside the enumeration).
std::string_view talkOffName(TalkOffKind kind);

// The kind of that name, exactly as talkOffName spells it; nothing for any other text.
std::optional<TalkOffKind> talkOffKindNamed(std::string_view name);

// The lowest sampling rate a source accepts: the speech band and the DTMF high group need it.
inline constexpr std::uint32_t kTalkOffMinRateHz = 8000;

struct TalkOffOptions {
    TalkOffKind kind = TalkOffKind::WhiteNoise;
    double levelDb = -10.0;       // the kind's level (see above), dB re a full-scale sine
    double floorDb = -70.0;       // the noise floor under it; -infinity for none
    std::uint32_t rateHz = 15000; // sampling rate, at least kTalkOffMinRateHz
    std::uint64_t seed = 1;       // the whole line follows from it
};

// The RMS of a level: 10^(dB / 20) / sqrt(2).
double talkOffRms(double levelDb);

// A generator of one kind of material. Each call continues the line where the last one ended.
class TalkOffSource {
public:
    // Throws std::invalid_argument for a rate below kTalkOffMinRateHz, a level that is not
    // finite, a floor that is NaN or +infinity, or a kind outside the enumeration; voice throws
    // std::runtime_error when the speech corpus cannot be made (speechUtterances).
    explicit TalkOffSource(const TalkOffOptions& options);
    ~TalkOffSource();
    TalkOffSource(TalkOffSource&&) noexcept;
    TalkOffSource& operator=(TalkOffSource&&) noexcept;

    const TalkOffOptions& options() const { return options_; }

    // The next samples.size() samples of the line, linear, -1..1 full scale.
    void generate(std::span<float> samples);

    // The next bytes.size() samples through the line comparator, as the sample array holds them:
    // 255 where the line lies above `threshold` (a fraction of full scale), else 0. The same
    // line as generate gives: a source may mix both calls.
    void generateBits(std::span<std::uint8_t> bytes, double threshold = 0.0);

    // Both at once, for receivers of the line and of the comparator side by side: the next
    // values.size() samples (bits.size() must be the same) as generate gives them, and as
    // generateBits gives them through the comparator.
    void generateWithBits(std::span<float> values, std::span<std::uint8_t> bits, double threshold = 0.0);

private:
    struct Engine;
    TalkOffOptions options_;
    std::unique_ptr<Engine> engine_;
};

} // namespace kalvar
