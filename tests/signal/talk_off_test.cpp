#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "signal/talk_off.h"

namespace kalvar {
namespace {

constexpr double kPi = 3.14159265358979323846;

using Line = std::vector<float>;

// Fields that are not parameters here, such as the floor, keep the defaults of the options type.
TalkOffOptions optionsFor(TalkOffKind kind, std::uint64_t seed = 1, double levelDb = -10.0,
                          std::uint32_t rate = 15000) {
    TalkOffOptions o;
    o.kind = kind;
    o.seed = seed;
    o.levelDb = levelDb;
    o.rateHz = rate;
    return o;
}

Line lineOf(const TalkOffOptions& options, double seconds) {
    Line line(static_cast<std::size_t>(seconds * options.rateHz));
    // A new source per call makes the result always begin at the start of the line; calling
    // generate again on one source would continue it.
    TalkOffSource source(options);
    source.generate(line);
    return line;
}

std::string nameOf(TalkOffKind kind) { return std::string(talkOffName(kind)); }

// Needs end > begin: an empty range divides zero by zero and gives NaN, which fails comparisons
// without saying why.
double meanSquare(const Line& x, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += double{x[i]} * x[i];
    return sum / static_cast<double>(end - begin);
}

// dB re a full-scale sine, as the options give levels.
double levelOfRms(double rms) { return 20.0 * std::log10(rms * std::sqrt(2.0)); }

// The amplitude of a sine at `frequency` in x[begin, end): 2 |X(f)| / N.
double amplitudeAt(const Line& x, std::size_t begin, std::size_t end, double frequency, double rate) {
    // One sample's rotation at the wanted frequency. Multiplying by it repeatedly replaces a sine
    // and cosine per sample.
    const std::complex<double> turn = std::polar(1.0, -2.0 * kPi * frequency / rate);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        sum += double{x[i]} * phasor;
        phasor *= turn;
    }
    // A sine of amplitude A sums to about A * N / 2 in magnitude, hence the factor 2. The
    // magnitude drops the phase, so it doesn't matter where in its cycle the tone is at `begin`.
    // The result is exact only if the range holds whole cycles.
    return 2.0 * std::abs(sum) / static_cast<double>(end - begin);
}

// The frequency within `nominal` +- 2 % where x[begin, end) is strongest (1 Hz steps), with its
// amplitude.
std::pair<double, double> strongestNear(const Line& x, std::size_t begin, std::size_t end, double nominal,
                                        double rate) {
    std::pair<double, double> best{nominal, 0.0};
    // For 697 Hz the search runs from 683 to 710 Hz. If no step exceeds zero, the nominal
    // frequency comes back with amplitude 0.
    for (double f = std::floor(nominal * 0.98); f <= nominal * 1.02; f += 1.0) {
        const double a = amplitudeAt(x, begin, end, f, rate);
        if (a > best.second) best = {f, a};
    }
    return best;
}

// RMS of each whole frame of `frame` samples.
std::vector<double> frameRms(const Line& x, std::size_t frame) {
    std::vector<double> rms;
    // Samples left over after the last whole frame are dropped, so a short final frame can't
    // distort the list.
    for (std::size_t at = 0; at + frame <= x.size(); at += frame)
        rms.push_back(std::sqrt(meanSquare(x, at, at + frame)));
    return rms;
}

// Runs of equal values: (value, first index, length).
struct Stretch {
    bool on;
    std::size_t first, length;
};
std::vector<Stretch> stretchesOf(const std::vector<bool>& flags) {
    std::vector<Stretch> runs;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        // A new run is pushed with length 0 and the line below then counts its first element. The
        // flags 1, 1, 0 give {on, 0, 2} and {off, 2, 1}, so neighbouring runs always differ in
        // `on`.
        if (runs.empty() || runs.back().on != flags[i]) runs.push_back({flags[i], i, 0});
        ++runs.back().length;
    }
    return runs;
}

std::vector<bool> framesAbove(const std::vector<double>& rms, double threshold) {
    std::vector<bool> on;
    // Strictly above: a frame exactly at the threshold counts as off.
    for (double r : rms) on.push_back(r > threshold);
    return on;
}

// Average power spectrum over Hann-windowed blocks of 300 samples (50 Hz bins at 15 kHz); the
// share of the power between lo and hi Hz.
double powerShare(const Line& x, double rate, double lo, double hi) {
    constexpr std::size_t kBlock = 300;
    std::vector<double> power(kBlock / 2 + 1, 0.0);
    std::vector<double> window(kBlock);
    for (std::size_t i = 0; i < kBlock; ++i)
        window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / kBlock);
    // The blocks don't overlap and a tail shorter than 300 samples is ignored. A line without one
    // whole block leaves no power at all, and the share becomes NaN.
    for (std::size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
        for (std::size_t k = 0; k < power.size(); ++k) {
            // Bin k turns k whole cycles per block, so this is a direct Fourier transform. Its
            // cost grows with the line length times 151 bins, which matters for long lines.
            const std::complex<double> turn = std::polar(1.0, -2.0 * kPi * static_cast<double>(k) / kBlock);
            std::complex<double> phasor = 1.0, sum = 0.0;
            for (std::size_t i = 0; i < kBlock; ++i) {
                sum += window[i] * x[at + i] * phasor;
                phasor *= turn;
            }
            // Unscaled squared magnitude: a constant factor cancels in the ratio returned at the
            // end.
            power[k] += std::norm(sum);
        }
    }
    double total = 0.0, inside = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        const double f = static_cast<double>(k) * rate / kBlock;
        total += power[k];
        // Both limits are inclusive, so two bands that meet at a bin both count it. The band 0 to
        // 1000 Hz takes 21 of the 151 bins.
        if (f >= lo && f <= hi) inside += power[k];
    }
    return inside / total;
}

TEST(TalkOffNames, EveryKindHasItsOwnNameBothWays) {
    const auto kinds = talkOffKinds();
    ASSERT_EQ(kinds.size(), 18u);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(kinds[i]), i) << "in the order of the enumeration";
        const std::string_view name = talkOffName(kinds[i]);
        EXPECT_FALSE(name.empty());
        names.insert(name);
        EXPECT_EQ(talkOffKindNamed(name), kinds[i]) << name;
    }
    EXPECT_EQ(names.size(), kinds.size());
    EXPECT_EQ(talkOffName(TalkOffKind::DitheredSilence), "silence");
    EXPECT_EQ(talkOffName(TalkOffKind::SpeechLikeNoise), "speech");
    EXPECT_EQ(talkOffName(TalkOffKind::Voice), "voice");
    for (const char* unknown : {"", "White-Noise", "dtmf ", "noise", "dial"}) {
        EXPECT_FALSE(talkOffKindNamed(unknown)) << '"' << unknown << '"';
    }
    EXPECT_TRUE(talkOffName(static_cast<TalkOffKind>(200)).empty());
}

TEST(TalkOffOptionsCheck, RefusesWhatCannotBeMade) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TalkOffOptions o;
    // One below the minimum, so the test hits the limit itself.
    o.rateHz = kTalkOffMinRateHz - 1;
    EXPECT_THROW(TalkOffSource{o}, std::invalid_argument);
    for (double level : {nan, inf, -inf}) {
        // Starting again from defaults leaves one bad field per case, so a throw can only come
        // from that field.
        o = {};
        o.levelDb = level;
        EXPECT_THROW(TalkOffSource{o}, std::invalid_argument) << level;
    }
    // Minus infinity is missing from this list because it is a valid floor, as the end of this
    // test shows.
    for (double floor : {nan, inf}) {
        o = {};
        o.floorDb = floor;
        EXPECT_THROW(TalkOffSource{o}, std::invalid_argument) << floor;
    }
    o = {};
    o.kind = static_cast<TalkOffKind>(200);
    EXPECT_THROW(TalkOffSource{o}, std::invalid_argument);

    // A floor of -infinity is none: silence is then exact zeros.
    o = optionsFor(TalkOffKind::DitheredSilence);
    o.floorDb = -inf;
    const Line line = lineOf(o, 0.1);
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](float v) { return v == 0.0f; }));
}

// How a kind's level is measured: the RMS over the frames that carry the material (pauses
// between tones, digits and talk-spurts left out), or the peak of the loudest click.
enum class Measure { Rms, Peak };

struct KindCase {
    TalkOffKind kind;
    double seconds; // enough for the kind to show its level
    Measure measure;
    double activeBelowDb = 30.0; // frames within this of the level carry the material
};

const KindCase kKindCases[] = {
    {TalkOffKind::WhiteNoise, 3.0, Measure::Rms},
    {TalkOffKind::PinkNoise, 3.0, Measure::Rms},
    {TalkOffKind::DitheredSilence, 3.0, Measure::Rms},
    {TalkOffKind::DialTone, 3.0, Measure::Rms},
    {TalkOffKind::BusyTone, 3.0, Measure::Rms},
    {TalkOffKind::RingingTone, 11.0, Measure::Rms},
    {TalkOffKind::DtmfDigits, 3.0, Measure::Rms},
    {TalkOffKind::SpeechLikeNoise, 8.0, Measure::Rms},
    {TalkOffKind::Clicks, 6.0, Measure::Peak},
    // The fax tones' noise, 20 dB below the tone, fills their pauses too.
    {TalkOffKind::SteadyTones, 6.0, Measure::Rms},
    {TalkOffKind::FaxCalling, 8.0, Measure::Rms, 15.0},
    {TalkOffKind::FaxAnswer, 8.0, Measure::Rms, 15.0},
    {TalkOffKind::FskV21, 4.0, Measure::Rms},
    {TalkOffKind::FskV23, 4.0, Measure::Rms},
    {TalkOffKind::FskBell103, 4.0, Measure::Rms},
    {TalkOffKind::FskBell202, 4.0, Measure::Rms},
    {TalkOffKind::Music, 8.0, Measure::Rms},
    // Real speech.
    {TalkOffKind::Voice, 12.0, Measure::Rms},
};

TEST(TalkOffKinds, TheSeedAloneDecidesTheLineHoweverItIsCut) {
    const std::size_t chunks[] = {1, 7, 150, 1023, 4096};
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(nameOf(c.kind));
        const TalkOffOptions options = optionsFor(c.kind, 5);
        const Line whole = lineOf(options, 2.0);

        Line pieces(whole.size());
        TalkOffSource source(options);
        for (std::size_t at = 0, n = 0; at < pieces.size(); at += chunks[n], n = (n + 1) % std::size(chunks)) {
            source.generate(std::span<float>(pieces).subspan(at, std::min(chunks[n], pieces.size() - at)));
        }
        EXPECT_EQ(pieces, whole);
        EXPECT_NE(lineOf(optionsFor(c.kind, 6), 2.0), whole) << "another seed, another line";
    }
}

TEST(TalkOffKinds, StayWithinFullScaleAtTheLevelAsked) {
    for (const KindCase& c : kKindCases) {
        for (double levelDb : {-6.0, -30.0}) {
            // Real speech's peaks lie some 20 dB over its RMS: it clips above -17 dB.
            if (c.kind == TalkOffKind::Voice) levelDb = std::min(levelDb, -17.0);
            SCOPED_TRACE(nameOf(c.kind) + " at " + std::to_string(levelDb) + " dB");
            TalkOffOptions options = optionsFor(c.kind, 3, levelDb);
            // Silence has no level of its own: its line is the floor.
            if (c.kind == TalkOffKind::DitheredSilence) options.floorDb = levelDb;
            const double expected = levelDb;
            const Line line = lineOf(options, c.seconds);
            const auto peak = std::abs(*std::max_element(line.begin(), line.end(),
                                                         [](float a, float b) { return std::abs(a) < std::abs(b); }));
            EXPECT_LE(peak, 1.0f);
            if (c.measure == Measure::Peak) {
                const double peakDb = 20.0 * std::log10(peak);
                EXPECT_LE(peakDb, expected + 0.1);
                EXPECT_GE(peakDb, expected - 6.0);
                continue;
            }
            const std::vector<double> frames = frameRms(line, 150);
            const double active = talkOffRms(expected - c.activeBelowDb);
            double sum = 0.0;
            std::size_t count = 0;
            for (double r : frames) {
                if (r > active) {
                    sum += r * r;
                    ++count;
                }
            }
            ASSERT_GT(count, frames.size() / 10);
            EXPECT_NEAR(levelOfRms(std::sqrt(sum / static_cast<double>(count))), expected, 1.5);
        }
    }
}

TEST(TalkOffKinds, BitsAreTheLineThroughTheComparator) {
    for (TalkOffKind kind : talkOffKinds()) {
        for (double threshold : {0.0, 0.05}) {
            SCOPED_TRACE(nameOf(kind) + " above " + std::to_string(threshold));
            const TalkOffOptions options = optionsFor(kind, 9);
            const Line line = lineOf(options, 1.0);

            // Half as samples, half as bits: one line either way.
            TalkOffSource source(options);
            Line head(line.size() / 2);
            source.generate(head);
            // Prefilled with 7, which is neither of the two bit values, so a byte left unwritten
            // fails the comparison.
            std::vector<std::uint8_t> bits(line.size() - head.size(), 7);
            source.generateBits(bits, threshold);
            EXPECT_TRUE(std::equal(head.begin(), head.end(), line.begin()));
            for (std::size_t i = 0; i < bits.size(); ++i) {
                // A sample equal to the threshold gives 0. The comparison is made in double
                // because 0.05 has no exact float value, and rounding it could flip a sample close
                // to it.
                const std::uint8_t expected = double{line[head.size() + i]} > threshold ? 255 : 0;
                ASSERT_EQ(bits[i], expected) << "sample " << head.size() + i;
            }
        }
    }
}

TEST(TalkOffNoise, WhiteIsFlatPinkFallsAndSilenceIsRandomBits) {
    // Both are scaled by their exact noise gain, so they meet the level closely (pink over
    // several seeds: a few seconds of it wander by some tenths of a dB).
    for (TalkOffKind kind : {TalkOffKind::WhiteNoise, TalkOffKind::PinkNoise}) {
        double sum = 0.0;
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            const Line line = lineOf(optionsFor(kind, seed, -20.0), 2.0);
            sum += meanSquare(line, 0, line.size());
        }
        EXPECT_NEAR(levelOfRms(std::sqrt(sum / 6.0)), -20.0, 0.25) << nameOf(kind);
    }
    const Line white = lineOf(optionsFor(TalkOffKind::WhiteNoise), 2.0);
    EXPECT_NEAR(powerShare(white, 15000.0, 0.0, 1000.0), 1000.0 / 7500.0, 0.03);
    const Line pink = lineOf(optionsFor(TalkOffKind::PinkNoise), 2.0);
    EXPECT_GT(powerShare(pink, 15000.0, 0.0, 1000.0), 0.5);
    // Equal power per octave: 1-2 kHz holds about as much as 2-4 kHz.
    EXPECT_NEAR(powerShare(pink, 15000.0, 1000.0, 2000.0) / powerShare(pink, 15000.0, 2000.0, 4000.0), 1.0, 0.25);

    TalkOffSource silence(optionsFor(TalkOffKind::DitheredSilence));
    std::vector<std::uint8_t> bits(30000);
    silence.generateBits(bits);
    const auto ones = std::count(bits.begin(), bits.end(), std::uint8_t{255});
    std::size_t changes = 0;
    for (std::size_t i = 1; i < bits.size(); ++i) changes += bits[i] != bits[i - 1];
    EXPECT_NEAR(static_cast<double>(ones) / 30000.0, 0.5, 0.02);
    EXPECT_NEAR(static_cast<double>(changes) / 30000.0, 0.5, 0.02);
}

// The share of a window's power in the exchange's tone frequencies, and whether the single
// 425 Hz tone (rather than the 400 + 450 Hz pair) carries it.
struct ToneWindow {
    double share;
    bool single;
};
ToneWindow toneWindow(const Line& x, std::size_t begin, std::size_t end, double rate) {
    const double a425 = amplitudeAt(x, begin, end, 425.0, rate);
    const double a400 = amplitudeAt(x, begin, end, 400.0, rate);
    const double a450 = amplitudeAt(x, begin, end, 450.0, rate);
    // A sine of amplitude a has mean square a * a / 2, so this is in the same unit as meanSquare
    // and the share is near 1 when nothing else sounds.
    const double tonePower = (a425 * a425 + a400 * a400 + a450 * a450) / 2.0;
    return {tonePower / meanSquare(x, begin, end), a425 > a400 + a450};
}

TEST(TalkOffTones, SoundAt425HzInTheirCadenceAtEveryRate) {
    struct Cadence {
        TalkOffKind kind;
        double onSeconds, offSeconds; // 0: a dial tone's burst, of no fixed length
    };
    const Cadence cadences[] = {
        {TalkOffKind::DialTone, 0.0, 0.0}, {TalkOffKind::BusyTone, 0.5, 0.5}, {TalkOffKind::RingingTone, 1.0, 4.0}};
    for (std::uint32_t rate : {8000u, 15000u, 48000u}) {
        for (const Cadence& c : cadences) {
            SCOPED_TRACE(nameOf(c.kind) + " at " + std::to_string(rate) + " Hz");
            const double seconds = c.kind == TalkOffKind::RingingTone ? 12.0 : 5.0;
            const Line line = lineOf(optionsFor(c.kind, 4, -10.0, rate), seconds);

            // 0.1-0.3 s lies within the first burst; 5 Hz bins put 400, 425 and 450 Hz on bins.
            const double r = static_cast<double>(rate);
            const ToneWindow w =
                toneWindow(line, static_cast<std::size_t>(0.1 * r), static_cast<std::size_t>(0.3 * r), r);
            EXPECT_GT(w.share, 0.95);
            if (c.onSeconds == 0.0) continue;

            const std::size_t frame = rate / 100; // 10 ms
            const std::vector<Stretch> runs = stretchesOf(framesAbove(frameRms(line, frame), talkOffRms(-30.0)));
            ASSERT_GE(runs.size(), 5u);
            EXPECT_TRUE(runs.front().on);
            for (std::size_t i = 0; i + 1 < runs.size(); ++i) { // the last run may be cut short
                const double length = static_cast<double>(runs[i].length) / 100.0;
                const double nominal = runs[i].on ? c.onSeconds : c.offSeconds;
                EXPECT_NEAR(length, nominal, nominal * 0.02 + 0.011) << "run " << i;
            }
        }
    }
}

TEST(TalkOffTones, DialAndRingingComeInBothVariantsBusyInOne) {
    for (TalkOffKind kind : {TalkOffKind::DialTone, TalkOffKind::RingingTone, TalkOffKind::BusyTone}) {
        SCOPED_TRACE(nameOf(kind));
        int singles = 0, pairs = 0;
        for (std::uint64_t seed = 1; seed <= 12; ++seed) {
            const Line line = lineOf(optionsFor(kind, seed), 0.4);
            // 0.1 to 0.3 s at 15000 Hz, the same window as in the cadence test.
            const ToneWindow w = toneWindow(line, 1500, 4500, 15000.0);
            EXPECT_GT(w.share, 0.95) << "seed " << seed;
            (w.single ? singles : pairs) += 1;
        }
        // Twelve seeds have to show the single tone at least once for each kind, and the pair at
        // least once for dial and ringing.
        EXPECT_GT(singles, 0);
        if (kind == TalkOffKind::BusyTone) {
            EXPECT_EQ(pairs, 0);
        } else {
            EXPECT_GT(pairs, 0);
        }
    }
}

TEST(TalkOffDtmf, DigitsArePairsOfOneLowAndOneHighTone) {
    const double kLow[] = {697.0, 770.0, 852.0, 941.0};
    const double kHigh[] = {1209.0, 1336.0, 1477.0, 1633.0};
    const double rate = 15000.0;
    const Line line = lineOf(optionsFor(TalkOffKind::DtmfDigits, 2), 4.0);

    const std::size_t frame = 75; // 5 ms
    // The digits are at -10 dB, so the limit lies 30 dB below them and the pauses fall clearly
    // under it.
    const std::vector<Stretch> runs = stretchesOf(framesAbove(frameRms(line, frame), talkOffRms(-40.0)));
    std::set<std::pair<int, int>> keys;
    int digits = 0;
    // The last run is skipped because the end of the line may cut it short.
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        const Stretch& run = runs[i];
        const double seconds = static_cast<double>(run.length) * 0.005;
        if (!run.on) {
            EXPECT_GE(seconds, 0.035) << "pause " << i;
            continue;
        }
        SCOPED_TRACE("burst " + std::to_string(i));
        ++digits;
        EXPECT_GE(seconds, 0.035);
        EXPECT_LE(seconds, 0.105);
        // Within the burst, clear of its edges.
        const std::size_t begin = (run.first + 1) * frame, end = (run.first + run.length - 1) * frame;
        std::pair<double, double> low{0.0, 0.0}, high{0.0, 0.0};
        int row = 0, column = 0;
        for (int k = 0; k < 4; ++k) {
            const auto l = strongestNear(line, begin, end, kLow[k], rate);
            // The comma keeps both assignments under the condition, so the row always belongs to
            // the strongest tone found.
            if (l.second > low.second) low = l, row = k;
            const auto h = strongestNear(line, begin, end, kHigh[k], rate);
            if (h.second > high.second) high = h, column = k;
        }
        keys.insert({row, column});
        // The found frequency may be off by 1.6 %, about 11 Hz at 697 Hz, which is less than the 2
        // % searched. A peak at the edge of the search therefore fails.
        EXPECT_NEAR(low.first / kLow[row], 1.0, 0.016);
        EXPECT_NEAR(high.first / kHigh[column], 1.0, 0.016);
        // Both tones have to be within 3 dB of each other, an amplitude ratio between about 0.71
        // and 1.41.
        EXPECT_NEAR(20.0 * std::log10(high.second / low.second), 0.0, 3.0) << "twist";
        const double pairPower = (low.second * low.second + high.second * high.second) / 2.0;
        // The strongest low and high tone together must carry nearly all of the burst, which rules
        // out a third tone or strong noise.
        EXPECT_GT(pairPower / meanSquare(line, begin, end), 0.9);
    }
    EXPECT_GE(digits, 10);
    EXPECT_GE(keys.size(), 6u) << "digits vary";
}

TEST(TalkOffSpeech, LiesInTheSpeechBandWithSyllablesAndPauses) {
    const double rate = 15000.0;
    const Line line = lineOf(optionsFor(TalkOffKind::SpeechLikeNoise, 8), 30.0);
    EXPECT_GT(powerShare(Line(line.begin(), line.begin() + 6 * 15000), rate, 200.0, 3400.0), 0.9);

    // The 10 ms envelope: pauses (frames near the floor) take part of the time.
    const std::vector<double> envelope = frameRms(line, 150);
    const auto quiet = std::count_if(envelope.begin(), envelope.end(), [](double r) { return r < talkOffRms(-50.0); });
    const double quietShare = static_cast<double>(quiet) / static_cast<double>(envelope.size());
    EXPECT_GT(quietShare, 0.05);
    EXPECT_LT(quietShare, 0.6);
    // The spurts joined (pauses cut out) rise and fall at the syllable rate, 3-6 Hz: their
    // envelope's modulation between 1 and 15 Hz peaks there.
    std::vector<double> spoken;
    for (double e : envelope) {
        if (e >= talkOffRms(-50.0)) spoken.push_back(e);
    }
    double mean = 0.0;
    for (double e : spoken) mean += e;
    mean /= static_cast<double>(spoken.size());
    Line centred;
    for (double e : spoken) centred.push_back(static_cast<float>(e - mean));
    double bestHz = 0.0, best = 0.0;
    for (double f = 1.0; f <= 15.0; f += 0.25) {
        const double a = amplitudeAt(centred, 0, centred.size(), f, 100.0);
        if (a > best) best = a, bestHz = f;
    }
    EXPECT_GE(bestHz, 2.5);
    EXPECT_LE(bestHz, 7.0);
}

// Real speech: the telephone band, spurts of whole utterances and the pauses of a conversation,
// at every rate.
TEST(TalkOffVoice, IsSpeechInTheTelephoneBandInSpurtsAndPauses) {
    for (std::uint32_t rate : {8000u, 15000u}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        const Line line = lineOf(optionsFor(TalkOffKind::Voice, 8, -10.0, rate), 40.0);
        EXPECT_GT(powerShare(Line(line.begin(), line.begin() + 10 * rate), rate, 200.0, 3400.0), 0.9);
        // 20 ms frames: pauses of 0.2 s and more come between the spurts; the spurts last seconds.
        const std::vector<Stretch> runs = stretchesOf(framesAbove(frameRms(line, rate / 50), talkOffRms(-60.0)));
        std::size_t pauses = 0, longest = 0;
        for (const Stretch& r : runs) {
            if (!r.on && r.length >= 10) ++pauses;
            if (r.on) longest = std::max(longest, r.length);
        }
        EXPECT_GE(pauses, 5u);
        EXPECT_LE(pauses, 40u);
        EXPECT_GE(longest, 50u) << "a spurt of a second at least";
    }
}

TEST(TalkOffClicks, AreShortAndFarBetween) {
    const double levelDb = -10.0;
    const Line line = lineOf(optionsFor(TalkOffKind::Clicks, 3, levelDb), 10.0);
    const double quietBelow = std::pow(10.0, (levelDb - 40.0) / 20.0);
    const auto quiet = std::count_if(line.begin(), line.end(), [&](float v) { return std::abs(v) < quietBelow; });
    EXPECT_GT(static_cast<double>(quiet) / static_cast<double>(line.size()), 0.9);

    // Clicks: runs of 1 ms frames above -30 dB re the peak, counted when at least 10 ms apart.
    const std::vector<Stretch> runs =
        stretchesOf(framesAbove(frameRms(line, 15), std::pow(10.0, (levelDb - 30.0) / 20.0)));
    int clicks = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].on && (i == 0 || runs[i - 1].length >= 10)) ++clicks;
        if (runs[i].on) {
            EXPECT_LE(runs[i].length, 55u) << "no click lasts long";
        }
    }
    EXPECT_GE(clicks, 10);
    EXPECT_LE(clicks, 100);
}

// ---- Tones, fax, modems and music ----

// The sample ranges [begin, end) where the line's 10 ms frames lie above `thresholdDb`, each
// followed by a quieter stretch (a run still going at the end is left out).
std::vector<std::pair<std::size_t, std::size_t>> soundingRuns(const Line& x, double rate, double thresholdDb) {
    const auto frame = static_cast<std::size_t>(rate / 100.0);
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    const std::vector<Stretch> stretches = stretchesOf(framesAbove(frameRms(x, frame), talkOffRms(thresholdDb)));
    for (std::size_t i = 0; i + 1 < stretches.size(); ++i) {
        if (stretches[i].on)
            runs.push_back({stretches[i].first * frame, (stretches[i].first + stretches[i].length) * frame});
    }
    return runs;
}

// The frequency in lo..hi where x[begin, end) is strongest: `step` Hz steps, then 0.1 Hz steps
// around the best; with its amplitude.
std::pair<double, double> peakBetween(const Line& x, std::size_t begin, std::size_t end, double lo, double hi,
                                      double step, double rate) {
    std::pair<double, double> best{lo, 0.0};
    for (double f = lo; f <= hi; f += step) {
        const double a = amplitudeAt(x, begin, end, f, rate);
        if (a > best.second) best = {f, a};
    }
    const double coarse = best.first;
    for (double f = coarse - step; f <= coarse + step; f += 0.1) {
        const double a = amplitudeAt(x, begin, end, f, rate);
        if (a > best.second) best = {f, a};
    }
    return best;
}

TEST(TalkOffSteadyTones, OneToneAStretchOnAndBetweenTheGridSomeUnderNoise) {
    const double kGrid[] = {700.0, 900.0, 1100.0, 1300.0, 1500.0, 1700.0};
    const double rate = 15000.0;
    int onGrid = 0, offGrid = 0, clean = 0, noisy = 0;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        const Line line = lineOf(optionsFor(TalkOffKind::SteadyTones, seed), 30.0);
        const auto runs = soundingRuns(line, rate, -25.0);
        ASSERT_GE(runs.size(), 3u) << "seed " << seed;
        for (const auto& [begin, end] : runs) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " at " + std::to_string(static_cast<double>(begin) / rate) +
                         " s");
            const double seconds = static_cast<double>(end - begin) / rate;
            EXPECT_GE(seconds, 0.98);
            EXPECT_LE(seconds, 8.02);
            const std::size_t middle = (begin + end) / 2, half = 1500; // 0.2 s
            const auto [hz, amplitude] = peakBetween(line, middle - half, middle + half, 600.0, 1800.0, 2.0, rate);
            EXPECT_GE(hz, 649.0);
            EXPECT_LE(hz, 1751.0);
            const double share = amplitude * amplitude / 2.0 / meanSquare(line, middle - half, middle + half);
            EXPECT_GT(share, 0.85) << "one tone, the noise at least 10 dB below it";
            (share > 0.999 ? clean : noisy) += share > 0.999 || share < 0.99;
            const bool grid = std::any_of(std::begin(kGrid), std::end(kGrid),
                                          [hz = hz](double g) { return std::abs(hz / g - 1.0) <= 0.016; });
            (grid ? onGrid : offGrid) += 1;
        }
    }
    EXPECT_GT(onGrid, 2);
    EXPECT_GT(offGrid, 2);
    EXPECT_GT(clean, 2);
    EXPECT_GT(noisy, 2);
}

TEST(TalkOffFax, CallingAndAnswerTonesInTheirCadence) {
    struct Case {
        TalkOffKind kind;
        double hz;
        double onLow, onHigh, offLow, offHigh; // seconds
    };
    const Case cases[] = {{TalkOffKind::FaxCalling, 1100.0, 0.49, 0.51, 2.94, 3.06},
                          {TalkOffKind::FaxAnswer, 2100.0, 2.6, 4.0, 1.0, 5.0}};
    for (std::uint32_t rate : {8000u, 15000u}) {
        for (const Case& c : cases) {
            int quiet = 0, underNoise = 0;
            for (std::uint64_t seed = 1; seed <= 8; ++seed) {
                SCOPED_TRACE(nameOf(c.kind) + " at " + std::to_string(rate) + " Hz, seed " + std::to_string(seed));
                const double r = static_cast<double>(rate);
                const Line line = lineOf(optionsFor(c.kind, seed, -10.0, rate), 16.0);
                const auto runs = soundingRuns(line, r, -22.0); // above the noise 20 dB down
                ASSERT_GE(runs.size(), 2u);
                for (std::size_t i = 0; i < runs.size(); ++i) {
                    const double on = static_cast<double>(runs[i].second - runs[i].first) / r;
                    EXPECT_GE(on, c.onLow - 0.011) << "call " << i;
                    EXPECT_LE(on, c.onHigh + 0.011) << "call " << i;
                    if (i + 1 == runs.size()) continue;
                    const double off = static_cast<double>(runs[i + 1].first - runs[i].second) / r;
                    EXPECT_GE(off, c.offLow - 0.011) << "pause " << i;
                    EXPECT_LE(off, c.offHigh + 0.011) << "pause " << i;
                }
                // The tone within 0.5 % (its first 450 ms turn over in no phase).
                const auto begin = static_cast<std::size_t>(0.05 * r), end = static_cast<std::size_t>(0.4 * r);
                const auto peak = peakBetween(line, begin, end, c.hz * 0.99, c.hz * 1.01, 1.0, r);
                EXPECT_NEAR(peak.first / c.hz, 1.0, 0.0055);
                EXPECT_GT(peak.second * peak.second / 2.0 / meanSquare(line, begin, end), 0.95);
                // Between the calls: the floor alone, or noise 20 dB below the tone.
                const double pauseDb =
                    levelOfRms(std::sqrt(meanSquare(line, runs[0].second + 150, runs[1].first - 150)));
                if (pauseDb < -60.0) {
                    ++quiet;
                } else {
                    EXPECT_NEAR(pauseDb, -30.0, 1.0);
                    ++underNoise;
                }
            }
            EXPECT_GT(quiet, 0) << nameOf(c.kind);
            EXPECT_GT(underNoise, 0) << nameOf(c.kind);
        }
    }
}

// The answer tone of some calls turns over its phase every 450 ms: over 0.25-0.65 s, across
// the first reversal, the tone's two halves cancel.
TEST(TalkOffFax, SomeAnswerTonesReverseTheirPhase) {
    const double rate = 15000.0;
    int reversing = 0, steady = 0;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        const Line line = lineOf(optionsFor(TalkOffKind::FaxAnswer, seed), 0.7);
        const auto [hz, before] = strongestNear(line, 750, 6000, 2100.0, rate);
        const double across = amplitudeAt(line, 3750, 9750, hz, rate);
        EXPECT_TRUE(across < 0.5 * before || across > 0.85 * before) << "seed " << seed << ": " << across / before;
        (across < 0.5 * before ? reversing : steady) += 1;
    }
    EXPECT_GT(reversing, 0);
    EXPECT_GT(steady, 0);
}

// The instantaneous frequency of x[begin, end) about `centre`: the line mixed down, smoothed
// by two moving averages of `length` samples, its phase step per sample.
std::vector<double> instantFrequency(const Line& x, std::size_t begin, std::size_t end, double centre, double rate,
                                     std::size_t length) {
    std::vector<std::complex<double>> z;
    const std::complex<double> turn = std::polar(1.0, -2.0 * kPi * centre / rate);
    std::complex<double> phasor = 1.0;
    for (std::size_t i = begin; i < end; ++i, phasor *= turn) z.push_back(double{x[i]} * phasor);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::complex<double>> smooth;
        std::complex<double> sum = 0.0;
        for (std::size_t i = 0; i < z.size(); ++i) {
            sum += z[i];
            if (i >= length) sum -= z[i - length];
            if (i + 1 >= length) smooth.push_back(sum);
        }
        z = std::move(smooth);
    }
    std::vector<double> f;
    for (std::size_t i = 1; i < z.size(); ++i)
        f.push_back(centre + std::arg(z[i] * std::conj(z[i - 1])) * rate / (2.0 * kPi));
    return f;
}

// Each modem's carrier keys between its channel's two frequencies: after an idle run of marks,
// random bits put the carrier on either for a good share of the time, and hardly anywhere else.
TEST(TalkOffModems, KeyBetweenTheirChannelsTwoFrequencies) {
    struct Channel {
        double markHz, spaceHz, baud;
    };
    struct Case {
        TalkOffKind kind;
        std::vector<Channel> channels;
    };
    const Case cases[] = {
        {TalkOffKind::FskV21, {{980.0, 1180.0, 300.0}, {1650.0, 1850.0, 300.0}}},
        {TalkOffKind::FskV23, {{1300.0, 2100.0, 1200.0}, {390.0, 450.0, 75.0}}},
        {TalkOffKind::FskBell103, {{1270.0, 1070.0, 300.0}, {2225.0, 2025.0, 300.0}}},
        {TalkOffKind::FskBell202, {{1200.0, 2200.0, 1200.0}}},
    };
    const double rate = 15000.0;
    for (const Case& c : cases) {
        std::set<std::size_t> seen;
        for (std::uint64_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(nameOf(c.kind) + ", seed " + std::to_string(seed));
            const Line line = lineOf(optionsFor(c.kind, seed), 24.0);
            const auto runs = soundingRuns(line, rate, -25.0);
            ASSERT_GE(runs.size(), 1u);
            const auto [begin, end] = runs.front();
            const double seconds = static_cast<double>(end - begin) / rate;
            EXPECT_GE(seconds, 1.98);
            EXPECT_LE(seconds, 20.02);
            // The share of the time on the mark and on the space, within a quarter of the shift.
            struct Shares {
                double mark = 0.0, space = 0.0;
            };
            const auto sharesOf = [&](const Channel& ch, std::size_t from, std::size_t to) {
                const auto length = static_cast<std::size_t>(std::lround(rate / ch.baud / 2.0));
                const std::vector<double> f =
                    instantFrequency(line, from, to, (ch.markHz + ch.spaceHz) / 2.0, rate, length);
                const double quarter = std::abs(ch.spaceHz - ch.markHz) / 4.0;
                Shares s;
                for (double v : f) {
                    s.mark += std::abs(v - ch.markHz) < quarter;
                    s.space += std::abs(v - ch.spaceHz) < quarter;
                }
                s.mark /= static_cast<double>(f.size());
                s.space /= static_cast<double>(f.size());
                return s;
            };
            std::size_t channel = 0;
            double best = -1.0;
            for (std::size_t k = 0; k < c.channels.size(); ++k) {
                const Shares s = sharesOf(c.channels[k], begin + 150, end - 150);
                if (s.mark + s.space > best) best = s.mark + s.space, channel = k;
            }
            seen.insert(channel);
            const Channel& ch = c.channels[channel];
            const Shares idle = sharesOf(ch, begin + 60, begin + static_cast<std::size_t>(0.09 * rate));
            EXPECT_GT(idle.mark, 0.9) << "the carrier starts on the mark";
            // Past the longest idle run, the bits.
            const double idleSeconds = ch.baud < 100.0 ? 4.0 : 1.0;
            if (seconds < idleSeconds + 0.5) continue;
            const Shares bits = sharesOf(ch, begin + static_cast<std::size_t>(idleSeconds * rate), end - 150);
            EXPECT_GT(bits.mark, 0.15);
            EXPECT_GT(bits.space, 0.15);
            EXPECT_GT(bits.mark + bits.space, 0.5);
        }
        EXPECT_EQ(seen.size(), c.channels.size()) << nameOf(c.kind) << ": both directions";
    }
}

// Music lies in the telephone band, in pieces with pauses between them, and now and then two
// of its partials stand on the grid's tones for tens of ms, as an answer's pair would.
TEST(TalkOffMusic, PiecesInTheTelephoneBandWithPartialsOnTheGrid) {
    const double kGrid[] = {700.0, 900.0, 1100.0, 1300.0, 1500.0, 1700.0};
    const double rate = 15000.0;
    const Line line = lineOf(optionsFor(TalkOffKind::Music, 2), 90.0);
    EXPECT_GT(powerShare(Line(line.begin(), line.begin() + 6 * 15000), rate, 250.0, 3500.0), 0.85)
        << "the bass's fundamentals lie below the band's edge";

    const std::vector<double> envelope = frameRms(line, 150);
    const auto quiet = std::count_if(envelope.begin(), envelope.end(), [](double r) { return r < talkOffRms(-50.0); });
    const double quietShare = static_cast<double>(quiet) / static_cast<double>(envelope.size());
    EXPECT_GT(quietShare, 0.005);
    EXPECT_LT(quietShare, 0.25);

    // 40 ms windows: the two strongest grid tones (each the strongest of its tone and 1 % and 2 %
    // off either way) within 12 dB of each other, and together half the window's power.
    int pairs = 0;
    for (std::size_t at = 0; at + 600 <= line.size(); at += 600) {
        std::vector<double> a;
        for (double g : kGrid) {
            double strongest = 0.0;
            for (double off : {-0.02, -0.01, 0.0, 0.01, 0.02})
                strongest = std::max(strongest, amplitudeAt(line, at, at + 600, g * (1.0 + off), rate));
            a.push_back(strongest);
        }
        std::sort(a.rbegin(), a.rend());
        const double power = meanSquare(line, at, at + 600);
        if (power > 0.0 && a[1] > a[0] / 4.0 && (a[0] * a[0] + a[1] * a[1]) / 2.0 > 0.5 * power) ++pairs;
    }
    EXPECT_GE(pairs, 1);
}

} // namespace
} // namespace kalvar
