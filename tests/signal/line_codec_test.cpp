// The speech codecs on the line: every codec's round trip keeps a tone's level and frequency,
// leaves a tone burst where it was (its delay taken off), and gives back every sample; the bit
// rates each codec cannot run at are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "signal/line_codec.h"
#include "signal/line_model.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

constexpr std::uint32_t kRate = 15000; // the synthesis's default rate
constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct CodecCase {
    LineCodec codec;
    double kbps;
    double levelDb; // how far the tone's level may come back from where it went in
};

// Each codec at its default rate and at its lowest (where the coder is coarsest).
const CodecCase kCodecs[] = {
    {LineCodec::gsm, 0, 1.0}, {LineCodec::opus, 0, 1.0},  {LineCodec::opus, 6, 2.0},     {LineCodec::mp3, 0, 1.0},
    {LineCodec::mp3, 8, 2.0}, {LineCodec::amrNb, 0, 1.0}, {LineCodec::amrNb, 4.75, 2.0},
};

std::string nameOf(const CodecCase& c) { return std::string(lineCodecName(c.codec)) + " at " + std::to_string(c.kbps); }

std::vector<double> tone(double hz, double peak, std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t k = 0; k < n; ++k) v[k] = peak * std::sin(kTwoPi * hz * static_cast<double>(k) / kRate);
    return v;
}

double rmsDb(const std::vector<double>& v, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t k = from; k < to; ++k) sum += v[k] * v[k];
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

// The frequency (in 5 Hz steps, 200..3600 Hz) where the samples' spectrum is strongest.
double strongestHz(const std::vector<double>& v, std::size_t from, std::size_t to) {
    double best = 0, bestPower = -1;
    for (double hz = 200; hz <= 3600; hz += 5) {
        double re = 0, im = 0;
        for (std::size_t k = from; k < to; ++k) {
            re += v[k] * std::cos(kTwoPi * hz * static_cast<double>(k) / kRate);
            im += v[k] * std::sin(kTwoPi * hz * static_cast<double>(k) / kRate);
        }
        if (re * re + im * im > bestPower) {
            bestPower = re * re + im * im;
            best = hz;
        }
    }
    return best;
}

// A 1 kHz tone at -10 dBm0 comes back at its level and frequency, to its last samples.
TEST(LineCodec, ToneKeepsLevelFrequencyAndEverySample) {
    const std::size_t n = kRate / 2 + 7; // not a whole number of frames at either rate
    const std::vector<double> in = tone(1000, sinePeakAtDbm0(-10, LineCoding::linear), n);
    const std::size_t settle = kRate / 10; // the coders' start
    const double inDb = rmsDb(in, settle, n);
    for (const CodecCase& c : kCodecs) {
        std::vector<double> out = in;
        ASSERT_EQ(applyLineCodec(out, kRate, c.codec, c.kbps), "") << nameOf(c);
        ASSERT_EQ(out.size(), n);
        EXPECT_NEAR(rmsDb(out, settle, n), inDb, c.levelDb) << nameOf(c);
        // The last 20 ms still carry the tone: nothing fell off the end.
        EXPECT_NEAR(rmsDb(out, n - kRate / 50, n), inDb, c.levelDb + 1.0) << nameOf(c);
        EXPECT_NEAR(strongestHz(out, settle, n), 1000.0, 5.0) << nameOf(c);
    }
}

// Bursts of a sweep from 400 to 3000 Hz (60 ms on, 40 ms off, as quick as an answer's
// combinations) come back where they were: the cross-correlation of what comes back with what
// went in peaks at lag 0. (A sweep, because a pair of steady tones correlates almost as well
// with itself a period of their beat away, and the coders change a waveform more than that.)
TEST(LineCodec, DelayIsTakenOff) {
    const std::size_t n = kRate / 2;
    const double peak = sinePeakAtDbm0(-10, LineCoding::linear);
    std::vector<double> in(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        constexpr double kFrom = 400, kTo = 3000, kSweep = 0.06;
        const double t = static_cast<double>(k % (kRate / 10)) / kRate;
        if (t < kSweep) in[k] = peak * std::sin(kTwoPi * (kFrom * t + (kTo - kFrom) * t * t / (2 * kSweep)));
    }
    constexpr int kMaxLag = 300; // 20 ms either way, less than half the bursts' period
    for (const CodecCase& c : kCodecs) {
        std::vector<double> out = in;
        ASSERT_EQ(applyLineCodec(out, kRate, c.codec, c.kbps), "") << nameOf(c);
        int bestLag = 0;
        double best = -1e300;
        for (int lag = -kMaxLag; lag <= kMaxLag; ++lag) {
            double sum = 0;
            for (std::size_t k = kMaxLag; k + kMaxLag < n; ++k)
                sum += in[k] * out[static_cast<std::size_t>(static_cast<long>(k) + lag)];
            if (sum > best) {
                best = sum;
                bestLag = lag;
            }
        }
        EXPECT_LE(std::abs(bestLag), 2) << nameOf(c) << ": the answer comes back " << bestLag << " samples late";
    }
}

// Combinations of two tones, 40 ms each without a pause, come back as their waveform: what comes
// back correlates with what went in at lag 0 (normalised) to at least 0.85, 0.7 at the lowest
// rates (measured: GSM 0.91, AMR-NB 0.97, Opus and MP3 0.99; 0.78 to 0.95 at the lowest). An
// encoder and a decoder that share a state, or frames that slip, fall far below.
TEST(LineCodec, PairsOfTonesComeBackAsTheirWaveform) {
    const std::size_t n = kRate / 2;
    const double peak = sinePeakAtDbm0(-7, LineCoding::linear);
    const double pairs[][2] = {{1100, 1700}, {700, 900}, {1300, 1500}, {900, 1300}};
    std::vector<double> in(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double* pair = pairs[(k / (kRate / 25)) % 4];
        const double t = static_cast<double>(k) / kRate;
        in[k] = peak * (std::sin(kTwoPi * pair[0] * t) + std::sin(kTwoPi * pair[1] * t));
    }
    for (const CodecCase& c : kCodecs) {
        std::vector<double> out = in;
        ASSERT_EQ(applyLineCodec(out, kRate, c.codec, c.kbps), "") << nameOf(c);
        double both = 0, inside = 0, outside = 0;
        for (std::size_t k = kRate / 10; k < n; ++k) {
            both += in[k] * out[k];
            inside += in[k] * in[k];
            outside += out[k] * out[k];
        }
        EXPECT_GE(both / std::sqrt(inside * outside), c.levelDb > 1.0 ? 0.7 : 0.85) << nameOf(c);
    }
}

// Every call owns its coders: on several threads at once, each codec gives what it gives alone.
TEST(LineCodec, SeveralThreadsGetWhatOneCallGets) {
    const std::vector<double> in = tone(1300, sinePeakAtDbm0(-10, LineCoding::linear), kRate / 4);
    std::vector<std::vector<double>> alone;
    for (const CodecCase& c : kCodecs) {
        alone.push_back(in);
        ASSERT_EQ(applyLineCodec(alone.back(), kRate, c.codec, c.kbps), "") << nameOf(c);
    }
    constexpr std::size_t kThreads = 4;
    constexpr std::size_t kCount = std::size(kCodecs);
    // got[t][j]: thread t's line through codec j (left empty where the codec failed).
    std::vector<std::vector<std::vector<double>>> got(kThreads, std::vector<std::vector<double>>(kCount));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread goes through the codecs in another order.
            for (std::size_t i = 0; i < kCount; ++i) {
                const std::size_t j = (i + t) % kCount;
                std::vector<double> out = in;
                if (applyLineCodec(out, kRate, kCodecs[j].codec, kCodecs[j].kbps).empty()) got[t][j] = std::move(out);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
        for (std::size_t j = 0; j < kCount; ++j)
            EXPECT_EQ(got[t][j], alone[j]) << nameOf(kCodecs[j]) << ", thread " << t;
    }
}

// What each codec cannot run at is refused, with the field's name first; its own rates are taken.
TEST(LineCodec, RefusesBitRatesTheCodecHasNot) {
    struct Case {
        LineCodec codec;
        float kbps;
        bool fine;
    };
    const Case cases[] = {
        {LineCodec::none, 5, true},      {LineCodec::gsm, 0, true},       {LineCodec::gsm, 13, true},
        {LineCodec::gsm, 12.2f, false},  {LineCodec::opus, 6, true},      {LineCodec::opus, 64, true},
        {LineCodec::opus, 5.5f, false},  {LineCodec::opus, 65, false},    {LineCodec::mp3, 8, true},
        {LineCodec::mp3, 64, true},      {LineCodec::mp3, 20, false},     {LineCodec::mp3, 80, false},
        {LineCodec::amrNb, 4.75f, true}, {LineCodec::amrNb, 12.2f, true}, {LineCodec::amrNb, 4.5f, false},
        {LineCodec::amrNb, 16, false},   {LineCodec::opus, -1, false},    {LineCodec::mp3, NAN, false},
    };
    for (const Case& c : cases) {
        Settings s;
        s.lineCodec = static_cast<std::int16_t>(c.codec);
        s.lineCodecKbps = c.kbps;
        const std::string refusal = lineModelRefusal(s);
        if (c.fine) {
            EXPECT_EQ(refusal, "") << lineCodecName(c.codec) << " " << c.kbps;
        } else {
            EXPECT_EQ(refusal.rfind("lineCodecKbps ", 0), 0u)
                << lineCodecName(c.codec) << " " << c.kbps << ": " << refusal;
        }
    }
    EXPECT_DOUBLE_EQ(lineCodecRate(LineCodec::amrNb, 0), 12.2);
    EXPECT_DOUBLE_EQ(lineCodecRate(LineCodec::amrNb, 7.0), 6.7);
    EXPECT_DOUBLE_EQ(lineCodecRate(LineCodec::opus, 0), 16.0);
    EXPECT_DOUBLE_EQ(lineCodecRate(LineCodec::gsm, 0), 13.0);
}

// The codec is a part of the line model: in use, it changes the synthesized line (and the
// comparator's samples) while the answer's spans stay as they were.
TEST(LineCodec, SynthesizedLineCarriesTheCodec) {
    Settings s;
    resetSettings(s);
    EXPECT_FALSE(lineModelInUse(s));
    s.lineCodec = static_cast<std::int16_t>(LineCodec::amrNb);
    EXPECT_TRUE(lineModelInUse(s));
    LineSignal plainLine, coded;
    Settings plainSettings = s;
    plainSettings.lineCodec = 0;
    Synthesizer plain(plainSettings), withCodec(s);
    plain.random.seed(7);
    withCodec.random.seed(7);
    plain.synthesizeLine(plainLine);
    withCodec.synthesizeLine(coded);
    ASSERT_EQ(coded.value.size(), plainLine.value.size());
    ASSERT_FALSE(coded.value.empty());
    EXPECT_NE(coded.value, plainLine.value);
    EXPECT_EQ(coded.threshold, plainLine.threshold);
    EXPECT_EQ(withCodec.answerLastSample(), plain.answerLastSample());
}

} // namespace
} // namespace kalvar
