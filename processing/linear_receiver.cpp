#include "processing/linear_receiver.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "signal/mf_code.h"

namespace kalvar {

namespace {

// The six tones, in tone-number order (1..6), as the two-out-of-six code pairs them.
constexpr std::array<double, 6> kToneHz{700.0, 900.0, 1100.0, 1300.0, 1500.0, 1700.0};

// The block: 10 ms. Its Hann weighting has its first nulls at ±2/T = ±200 Hz, the tone spacing, so
// a neighbouring tone leaks nothing into a tone's correlation; a tone at the edge of the frame's
// tolerance (1.5 % + 5 Hz, 30.5 Hz at 1700 Hz, 0.3 of the 100 Hz bin) loses about 0.5 dB, and a
// neighbour that far off leaks at about -22 dB. A longer block would sharpen the tones but no
// longer fit whole several times into a gapless 40 ms element.
constexpr double kBlockSeconds = 0.010;
// The hop: half a block, so that a 40 ms element holds at least six whole blocks wherever it
// falls against them, and a 30 ms one four.
constexpr double kHopSeconds = 0.005;
// The share test: the two tones hold at least half of the block's energy. A clean pair holds all
// of it (a little less at the tolerance's edge); a block half over a pause and half over a tone
// holds exactly half; white noise spreads its energy over the whole band, of which the two
// tones' correlations catch a few per cent.
constexpr double kMinimumShare = 0.5;
// The band's lower edge: a block that holds a pair (see kNamedBlocks) needs the share of the
// block's energy above it only. Speech holds most of its energy below 1 kHz, its voice's
// fundamental and first formant at 100-800 Hz, and hum lies lower still; the lowest tone lies at
// 700 Hz, and its window's main lobe reaches down to 500 Hz. A second-order high-pass at 600 Hz
// keeps 60-99 % of a tone's energy (each tone counts as much as the filter keeps of it) and takes
// 12 dB off at 300 Hz, 24 dB at 150 Hz. A block that shows a pair passes the share of its whole
// energy as well: music holds pairs of notes on the tones, with their bass below.
constexpr double kBandEdgeHz = 600.0;
// The relative-peak guard: the third tone at least 6 dB below the weaker of the two. Over the
// change between two combinations the block holds both; within 6 dB of each other the pair is
// not the block's own.
constexpr double kGuardRatio = 3.981071705534973; // 6 dB
// The twist: the two tones within 9 dB of each other. The field's receivers must read ±6 dB; the
// window loses up to 0.5 dB on a tone off by the frequency tolerance and noise moves a block's
// estimate by a dB or two. Well beyond, at 10 dB and more, the pair is no sender's.
constexpr double kTwistRatio = 7.943282347242815; // 9 dB
// The minimum level: the weaker tone at -36 dBm0 or above, as the peak of a sine against full
// scale, where 0 dBm0 lies 3.14 dB below it. Exchanges send at -7 dBm0 per tone and trunks lose
// up to 20 dB; crosstalk from the next pair lies lower still.
constexpr double kMinimumPeak = 0.011015; // 10^(-(36 + 3.14) / 20)
// An element begins when one combination is shown by three blocks in a row (a span of 20 ms: the
// shortest tone the field asks a receiver to read is 30 ms, which always holds four whole blocks),
// and ends when three blocks in a row do not show it. A block that holds the pair (it passes the
// level, the twist and the share above the band's edge, and fails the relative-peak guard or the
// share of the whole block: a voice near a third tone or below the lowest) counts in the three as
// long as two of them show it: over the change between two combinations one or two blocks hold a
// mixed pair, never three in a row, and a pair that the tests refuse in most blocks is no
// sender's.
constexpr unsigned kHoldBlocks = 3;
constexpr unsigned kNamedBlocks = 2;
// Or six blocks in a row that hold or show the pair, one of them showing it: 30 ms of the pair as
// the block's two strongest tones, the shortest tone the field asks a receiver to read, where a
// change between two combinations gives two blocks at most.
constexpr unsigned kHeldRunBlocks = 6;
// A block holds an element only with its pair at least half as strong as in the blocks that
// showed it: a block over the element's end, where the tone stops within it, holds a quarter of
// the pair's power or less (and the splatter of the stop fails the guard), so that two elements
// of one combination apart by a short pause stay two.
constexpr double kHeldPower = 0.5;
constexpr unsigned kMissBlocks = 3;
// A run that has begun goes on in a block whose two strongest tones are another pair (or none)
// as long as its own pair is among the block's three strongest (one other tone at most above
// its weaker) and passes the level, the twist and the share above the band's edge, the tone
// above it counted in: a voice in the tones' band (its first formant lies near the lower tones)
// lifts a neighbouring tone over one of the pair in one block or another, and without this
// each such block would begin the run afresh. A block that shows another pair by itself ends
// the run.
constexpr unsigned kRunRank = 1;
// In a run the pair may lie up to 15 dB apart, 6 dB more than the twist of a block that shows or
// holds it: in such a block the run goes on, and once the run is under way a block whose two
// strongest tones are the pair within it (passing the level and the share above the band's edge)
// counts as the run's own like one that holds it (it begins no run: where it did, a pair sent 8.5
// dB apart was lost now and then). A line coded in 20 ms frames (GSM 06.10) rebuilds each frame
// from its own short-term envelope and a residual kept at every third sample, so that a tone above
// a third of the band (1333 Hz at 8 kHz) comes back from the images of those below it, and its
// long-term predictor carries the previous pair into the first frame of the next: for a frame one
// tone of the pair comes out 9 to 15 dB below the other while the pair goes on. The run still needs
// the blocks that show it to begin its element (two of three, or one of six), and its two tones'
// energy summed over the blocks that are its own within the twist of a block (kTwistRatio): a
// sender's twist lasts the whole element, a frame's does not, so a pair sent 10 dB apart stays
// refused.
constexpr double kRunTwistRatio = 31.622776601683793; // 15 dB
// Inside an answer a run of kHeldRunBlocks that no block shows begins the next element (a voice
// over the tones for all of a 40 ms element leaves the guard no block) only with its stronger
// tone on average no more than 3 dB above the answer's tones: the sender sends all of them at
// one level, and a voice adds its power to a tone's, as much again where it is as strong, so a
// pair stronger than that holds more voice than tone.
constexpr double kFollowingLevel = 1.9952623149688795; // 3 dB

// The answer's combination values: the digits 1..10 ("0" is 10).
bool digit(std::uint8_t c) { return c >= 1 && c <= 10; }

double decibels(double ratio) { return ratio > 0.0 ? 10.0 * std::log10(ratio) : -300.0; }

} // namespace

LinearReceiver::LinearReceiver(double rate, LinearOptions options) : rate_(rate > 1.0 ? rate : 1.0), options_(options) {
    block_ = std::max<std::size_t>(8, static_cast<std::size_t>(std::lround(rate_ * kBlockSeconds)));
    hop_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(rate_ * kHopSeconds)));
    window_.resize(block_);
    double sum = 0.0, squares = 0.0;
    for (std::size_t n = 0; n < block_; ++n) {
        // The periodic Hann weighting: its nulls lie exactly at multiples of rate / block.
        const double w =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(block_));
        window_[n] = w;
        sum += w;
        squares += w * w;
    }
    for (std::size_t a = 0; a < kToneHz.size(); ++a) {
        for (std::size_t b = a + 1; b < kToneHz.size(); ++b) {
            const std::uint8_t c = pairToCombination(static_cast<int>(a) + 1, static_cast<int>(b) + 1);
            if (c != 0) tonesOf_[c] = {a, b};
        }
    }
    for (std::size_t t = 0; t < kToneHz.size(); ++t)
        coefficient_[t] = 2.0 * std::cos(2.0 * std::numbers::pi * kToneHz[t] / rate_);
    // A tone of peak A gives |X| = A sum / 2 and the weighted energy A^2 squares / 2.
    powerScale_ = 2.0 * squares / (sum * sum);
    fullScalePower_ = squares / 2.0;
    // The band's lower edge: a Butterworth high-pass (bilinear, Q 1/sqrt 2).
    const double k = std::tan(std::numbers::pi * kBandEdgeHz / rate_);
    const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
    band_.gain = norm;
    band_.a1 = 2.0 * (k * k - 1.0) * norm;
    band_.a2 = (1.0 - std::numbers::sqrt2 * k + k * k) * norm;
    // What it keeps of each tone in a block, as the blocks measure it (a cosine and a sine, so
    // that the phase does not count).
    std::vector<double> tone(block_);
    for (std::size_t t = 0; t < kToneHz.size(); ++t) {
        double kept = 0.0, whole = 0.0;
        for (const double phase : {0.0, std::numbers::pi / 2.0}) {
            for (std::size_t n = 0; n < block_; ++n)
                tone[n] = std::cos(2.0 * std::numbers::pi * kToneHz[t] * static_cast<double>(n) / rate_ + phase);
            const BlockReading r = readBlock(tone.data());
            kept += r.bandEnergy;
            whole += r.blockEnergy;
        }
        bandPass_[t] = whole > 0.0 ? kept / whole : 1.0;
    }
    const double minimumPeak = options_.minimumLevelDb ? std::pow(10.0, *options_.minimumLevelDb / 20.0) : kMinimumPeak;
    minimumTonePower_ = minimumPeak * minimumPeak * fullScalePower_;
    restart();
}

void LinearReceiver::restart() {
    pending_.clear();
    samplesFed_ = 0;
    blocks_ = 0;
    open_ = false;
    current_ = {};
    currentTone_ = currentRest_ = currentLevel_ = 0.0;
    currentBlocks_ = 0;
    misses_ = 0;
    running_ = true; // so that every run is cleared
    clearRuns();
    waitingRun_ = {};
    waitingLast_ = 0;
    answer_.clear();
    sinceSeparator_ = 0;
    settled_ = false;
    elements_.clear();
}

void LinearReceiver::feed(std::span<const float> samples, const AnswerSink& sink) { feedAll(samples, sink); }

void LinearReceiver::feed(std::span<const double> samples, const AnswerSink& sink) { feedAll(samples, sink); }

void LinearReceiver::feed(std::span<const std::int16_t> samples, const AnswerSink& sink) { feedAll(samples, sink); }

template <typename T>
void LinearReceiver::feedAll(std::span<const T> samples, const AnswerSink& sink) {
    // In pieces, so that the samples waiting for their blocks stay few whatever the span.
    constexpr std::size_t kPiece = 4096;
    for (std::size_t from = 0; from < samples.size(); from += kPiece) {
        const std::size_t to = std::min(samples.size(), from + kPiece);
        for (std::size_t i = from; i < to; ++i) {
            if constexpr (std::is_same_v<T, std::int16_t>) pending_.push_back(samples[i] / 32768.0);
            else pending_.push_back(static_cast<double>(samples[i]));
        }
        samplesFed_ += to - from;
        readPending(sink);
    }
}

void LinearReceiver::readPending(const AnswerSink& sink) {
    // pending_ begins at the next block's first sample; block k covers samples k hop .. k hop +
    // block - 1.
    if (pending_.size() < block_) return;
    const std::size_t count = 1 + (pending_.size() - block_) / hop_;
    readings_.resize(count);
    readBlocks(pending_.data(), count, readings_.data());
    for (std::size_t k = 0; k < count; ++k) processBlock(readings_[k], sink);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count * hop_));
}

namespace {

using BandFilter = LinearReceiver::BandFilter;

// Several blocks at once, one in each lane of a vector (lane g reads sample g hop + n where lane
// 0 reads n): the same operations in the same order as readBlock's, so that every lane ends with
// the very values readBlock gives its block, while the lanes' and the six tones' recursions
// overlap instead of waiting for each other.
template <typename V, std::size_t G>
__attribute__((always_inline)) inline void goertzelLanes(const double* x, std::size_t hop, std::size_t length,
                                                         const double* window, const std::array<double, 6>& coefficient,
                                                         const BandFilter& band, double* s1Out, double* s2Out,
                                                         double* energyOut, double* bandOut) {
    V s1[6] = {}, s2[6] = {}, c[6];
    for (std::size_t t = 0; t < 6; ++t) c[t] = V{} + coefficient[t];
    V energy = {}, bandEnergy = {};
    V v1 = {}, v2 = {}, y1 = {}, y2 = {};
    // Unrolled, so that the states stay in registers.
    for (std::size_t n = 0; n < length; ++n) {
        V v;
#pragma GCC unroll 8
        for (std::size_t g = 0; g < G; ++g) v[g] = x[g * hop + n];
        v = v * window[n];
        energy += v * v;
        const V y = band.gain * (v - 2.0 * v1 + v2) - band.a1 * y1 - band.a2 * y2;
        v2 = v1;
        v1 = v;
        y2 = y1;
        y1 = y;
        bandEnergy += y * y;
#pragma GCC unroll 6
        for (std::size_t t = 0; t < 6; ++t) {
            const V s = v + c[t] * s1[t] - s2[t];
            s2[t] = s1[t];
            s1[t] = s;
        }
    }
    for (std::size_t g = 0; g < G; ++g) {
        for (std::size_t t = 0; t < 6; ++t) {
            s1Out[g * 6 + t] = s1[t][g];
            s2Out[g * 6 + t] = s2[t][g];
        }
        energyOut[g] = energy[g];
        bandOut[g] = bandEnergy[g];
    }
}

using Lanes4 = double __attribute__((vector_size(4 * sizeof(double))));

void goertzel4(const double* x, std::size_t hop, std::size_t length, const double* window,
               const std::array<double, 6>& coefficient, const BandFilter& band, double* s1Out, double* s2Out,
               double* energyOut, double* bandOut) {
    goertzelLanes<Lanes4, 4>(x, hop, length, window, coefficient, band, s1Out, s2Out, energyOut, bandOut);
}

#if defined(__x86_64__) || defined(__i386__)
// The same with the processor's 256-bit registers, where it has them. Only AVX: with fused
// multiply-adds the compiler would join the multiplications to the additions, which rounds
// otherwise.
__attribute__((target("avx"))) void goertzel4Avx(const double* x, std::size_t hop, std::size_t length,
                                                 const double* window, const std::array<double, 6>& coefficient,
                                                 const BandFilter& band, double* s1Out, double* s2Out,
                                                 double* energyOut, double* bandOut) {
    goertzelLanes<Lanes4, 4>(x, hop, length, window, coefficient, band, s1Out, s2Out, energyOut, bandOut);
}

using Goertzel4 = decltype(&goertzel4);
const Goertzel4 kGoertzel4 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") ? &goertzel4Avx : &goertzel4;
}();
#else
constexpr auto kGoertzel4 = &goertzel4;
#endif

} // namespace

void LinearReceiver::readBlocks(const double* samples, std::size_t count, BlockReading* out) const {
    constexpr std::size_t G = 4;
    std::array<double, 6 * G> s1{}, s2{};
    std::array<double, G> energy{}, band{};
    std::size_t k = 0;
    for (; k + G <= count; k += G) {
        kGoertzel4(samples + k * hop_, hop_, block_, window_.data(), coefficient_, band_, s1.data(), s2.data(),
                   energy.data(), band.data());
        for (std::size_t g = 0; g < G; ++g)
            out[k + g] = judge(s1.data() + g * 6, s2.data() + g * 6, energy[g], band[g]);
    }
    for (; k < count; ++k) out[k] = readBlock(samples + k * hop_);
}

LinearReceiver::BlockReading LinearReceiver::readBlock(const double* block) const {
    std::array<double, 6> s1{}, s2{};
    double energy = 0.0, bandEnergy = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (std::size_t n = 0; n < block_; ++n) {
        const double x = block[n] * window_[n];
        energy += x * x;
        const double y = band_.gain * (x - 2.0 * x1 + x2) - band_.a1 * y1 - band_.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        bandEnergy += y * y;
        for (std::size_t t = 0; t < 6; ++t) {
            const double s = x + coefficient_[t] * s1[t] - s2[t];
            s2[t] = s1[t];
            s1[t] = s;
        }
    }
    return judge(s1.data(), s2.data(), energy, bandEnergy);
}

LinearReceiver::BlockReading LinearReceiver::judge(const double* s1, const double* s2, double energy,
                                                   double bandEnergy) const {
    BlockReading r;
    std::array<double, 6> power{};
    for (std::size_t t = 0; t < 6; ++t)
        power[t] = std::max(0.0, s1[t] * s1[t] + s2[t] * s2[t] - coefficient_[t] * s1[t] * s2[t]) * powerScale_;
    std::size_t a = 0, b = 1;
    if (power[b] > power[a]) std::swap(a, b);
    double third = 0.0;
    for (std::size_t t = 2; t < 6; ++t) {
        if (power[t] > power[a]) {
            third = power[b];
            b = a;
            a = t;
        } else if (power[t] > power[b]) {
            third = power[b];
            b = t;
        } else {
            third = std::max(third, power[t]);
        }
    }
    r.power = power;
    r.tonePower = power[a] + power[b];
    r.blockEnergy = energy;
    r.bandEnergy = bandEnergy;
    const bool level = power[b] >= minimumTonePower_;
    const bool share = r.tonePower >= kMinimumShare * energy;
    const bool bandShare = power[a] * bandPass_[a] + power[b] * bandPass_[b] >= kMinimumShare * bandEnergy;
    const bool guard = third * kGuardRatio <= power[b];
    const bool twist = power[a] <= kTwistRatio * power[b];
    if (level && bandShare && twist) {
        const std::uint8_t pair = pairToCombination(static_cast<int>(a) + 1, static_cast<int>(b) + 1);
        if (share && guard) r.combination = pair;
        else r.held = pair;
    }
    return r;
}

void LinearReceiver::processBlock(const BlockReading& r, const AnswerSink& sink) {
    const std::uint64_t k = blocks_++;
    const double rest = std::max(0.0, r.blockEnergy - r.tonePower);
    // Level against a full-scale sine's weighted energy (squares / 2): the two tones' mean.
    const double level = r.tonePower / 2.0 / fullScalePower_;

    // The pair the block holds, or has as its two strongest tones within the run's twist: an
    // element or a run under way goes on in it.
    const std::uint8_t held = r.combination != 0 ? 0 : r.held != 0 ? r.held : widePair(r);
    if (held != 0 && open_ && held == current_.combination &&
        r.tonePower * static_cast<double>(currentBlocks_) >= kHeldPower * currentTone_) {
        // The pair under way goes on at its strength with a third tone near it (speech, music),
        // or with one tone taken down by a coded line: the block holds the element, but shows
        // nothing by itself.
    } else if (open_ && r.combination == current_.combination) {
        current_.lastBlock = k;
        currentTone_ += r.tonePower;
        currentRest_ += rest;
        currentLevel_ += level;
        currentBlocks_ += 1;
        misses_ = 0;
        clearRuns();
    } else {
        if (open_) misses_ += 1;
        // The run the block begins or counts in as its own (a pair within the run's twist only
        // in a run under way).
        const std::uint8_t own = r.combination != 0                                     ? r.combination
                                 : r.held != 0 || (held != 0 && runs_[held].blocks > 0) ? held
                                                                                        : 0;
        // Inside an answer (after its "S"), once the element before has ended, the next one may
        // begin with no block naming it; never the same combination again (a digit sent twice
        // goes as "R").
        const std::uint8_t follows = !open_ && !answer_.empty() ? answer_.back().combination : 0;
        running_ = false;
        for (std::uint8_t c = 1; c < runs_.size(); ++c) {
            Run& run = runs_[c];
            if (c != own && run.blocks == 0) continue;
            if (c == own || (r.combination == 0 && keepsRun(r, c))) {
                if (run.blocks == 0) run.first = k;
                run.blocks += 1;
                run.own += c == own ? 1 : 0;
                const double pair = r.power[tonesOf_[c][0]] + r.power[tonesOf_[c][1]];
                run.stronger += std::max(r.power[tonesOf_[c][0]], r.power[tonesOf_[c][1]]);
                if (c == own) {
                    run.low += r.power[tonesOf_[c][0]];
                    run.high += r.power[tonesOf_[c][1]];
                }
                run.heldTone += pair;
                run.heldRest += std::max(0.0, r.blockEnergy - pair);
                if (r.combination == c) {
                    // The element begins at the first block that shows it, as it would without
                    // the blocks that hold it.
                    if (run.named == 0) run.first = k;
                    run.named += 1;
                    run.tone += r.tonePower;
                    run.rest += rest;
                    run.level += level;
                }
                running_ = true;
            } else {
                run = {};
            }
        }
        std::uint8_t begun = 0, unnamed = 0;
        for (std::uint8_t c = 1; c < runs_.size(); ++c) {
            const Run& run = runs_[c];
            // Over the run as a whole its pair passes the twist of a block (kRunTwistRatio is for
            // a frame, not for the sender).
            const bool even = std::max(run.low, run.high) <= kTwistRatio * std::min(run.low, run.high);
            const bool begins = even && ((run.own >= kHoldBlocks && run.named >= kNamedBlocks) ||
                                         (run.blocks >= kHeldRunBlocks && run.named >= 1));
            // Of two that begin in one block, the one more blocks name.
            if (begins && (begun == 0 || run.named > runs_[begun].named)) begun = c;
            if (!begins && even && run.blocks >= kHeldRunBlocks && follows != 0 && c != follows) {
                // A run that no block names may begin an element where its stronger tone is no
                // stronger than the answer's tones (kFollowingLevel), it lasts as long as the
                // element before (the sender gives them all one length; less the blocks that a
                // change or a pause takes), and its blocks hold its pair as their two strongest
                // tones more often than any other run under way holds its own (two pairs that a
                // voice makes of three tones: wait for a block to tell).
                const LinearElement& before = answer_.back();
                const double answerTone = std::pow(10.0, before.levelDb / 10.0) * fullScalePower_;
                bool may = run.stronger <= kFollowingLevel * answerTone * static_cast<double>(run.blocks) &&
                           run.blocks + kMissBlocks - 1 >= before.lastBlock - before.firstBlock + 1;
                for (std::uint8_t o = 1; o < runs_.size(); ++o) may = may && (o == c || run.own > runs_[o].own);
                if (may) unnamed = c;
            }
        }
        // Such a run begins its element only when it ends (a pause, another pair shown), from
        // its first block to its last: a pair that blocks show and that begins while it is
        // still under way, or that was under way beside it for more than kHoldBlocks and is
        // shown where it ends, is the answer's, and the run the voice's.
        if (waiting_ == 0 && begun == 0 && unnamed != 0) waiting_ = unnamed;
        if (waiting_ != 0 && (begun != 0 || runs_[waiting_].blocks > 0)) {
            if (begun != 0) waiting_ = 0;
            else {
                waitingRun_ = runs_[waiting_];
                waitingLast_ = k;
            }
        } else if (waiting_ != 0) {
            const std::uint8_t c = waiting_;
            waiting_ = 0;
            if (r.combination == 0 || runs_[r.combination].blocks <= kHoldBlocks) {
                beginWaiting(c);
                misses_ = static_cast<unsigned>(k - waitingLast_);
                runs_[c] = {};
            }
        }
        if (begun != 0) {
            // A new element: the one under way (if any) ends where it was last shown.
            if (open_) closeElement(sink);
            const Run& run = runs_[begun];
            open_ = true;
            current_ = {};
            current_.combination = begun;
            current_.firstBlock = run.first;
            current_.lastBlock = k;
            currentTone_ = run.tone;
            currentRest_ = run.rest;
            currentLevel_ = run.level;
            currentBlocks_ = run.named;
            misses_ = 0;
            clearRuns();
        } else if (open_ && misses_ >= kMissBlocks) {
            closeElement(sink);
        }
    }
    // An answer with no element under way ends after the pause; a settled one after the short
    // pause, while no combination begins to show.
    if (!open_ && !answer_.empty()) {
        const double quiet = blockStart(k) + static_cast<double>(block_) / rate_ - answer_.back().endSeconds;
        if (quiet >= options_.pauseSeconds || (settled_ && !running_ && quiet >= options_.settledPauseSeconds))
            endAnswer(sink);
    }
}

void LinearReceiver::beginWaiting(std::uint8_t combination) {
    open_ = true;
    current_ = {};
    current_.combination = combination;
    current_.firstBlock = waitingRun_.first;
    current_.lastBlock = waitingLast_;
    // No block showed it: its level and S/N are those of its pair in the blocks that held it.
    currentTone_ = waitingRun_.heldTone;
    currentRest_ = waitingRun_.heldRest;
    currentLevel_ = waitingRun_.heldTone / 2.0 / fullScalePower_;
    currentBlocks_ = waitingRun_.blocks;
    misses_ = 0;
}

void LinearReceiver::clearRuns() {
    // A run that no longer goes on is cleared where it stops, so with none under way all are.
    if (running_) runs_.fill({});
    running_ = false;
    waiting_ = 0;
}

std::uint8_t LinearReceiver::widePair(const BlockReading& r) const {
    // The block's two strongest tones, as judge finds them.
    std::size_t a = 0, b = 1;
    if (r.power[b] > r.power[a]) std::swap(a, b);
    for (std::size_t t = 2; t < 6; ++t) {
        if (r.power[t] > r.power[a]) {
            b = a;
            a = t;
        } else if (r.power[t] > r.power[b]) {
            b = t;
        }
    }
    const bool level = r.power[b] >= minimumTonePower_;
    const bool bandShare = r.power[a] * bandPass_[a] + r.power[b] * bandPass_[b] >= kMinimumShare * r.bandEnergy;
    const bool twist = r.power[a] <= kRunTwistRatio * r.power[b];
    return level && bandShare && twist ? pairToCombination(static_cast<int>(a) + 1, static_cast<int>(b) + 1) : 0;
}

bool LinearReceiver::keepsRun(const BlockReading& r, std::uint8_t combination) const {
    if (combination == 0) return false;
    const std::size_t p = tonesOf_[combination][0], q = tonesOf_[combination][1];
    const double weaker = std::min(r.power[p], r.power[q]), stronger = std::max(r.power[p], r.power[q]);
    unsigned above = 0;
    double inBand = r.power[p] * bandPass_[p] + r.power[q] * bandPass_[q];
    for (std::size_t t = 0; t < 6; ++t) {
        if (t == p || t == q || r.power[t] <= weaker) continue;
        above += 1;
        inBand += r.power[t] * bandPass_[t];
    }
    return above <= kRunRank && weaker >= minimumTonePower_ && stronger <= kRunTwistRatio * weaker &&
           inBand >= kMinimumShare * r.bandEnergy;
}

void LinearReceiver::closeElement(const AnswerSink& sink) {
    LinearElement e = current_;
    // A block shows a tone once the tone fills about half of it (the share test), so the tone
    // began within the hop before the first block's middle, and ended within the hop after the
    // last block's middle: the middles of those hops.
    const double halfHop = static_cast<double>(hop_) / 2.0 / rate_;
    e.startSeconds = blockStart(e.firstBlock) + halfHop;
    e.endSeconds = blockStart(e.lastBlock) + static_cast<double>(block_) / rate_ - halfHop;
    const double blocks = currentBlocks_ > 0 ? currentBlocks_ : 1;
    e.levelDb = decibels(currentLevel_ / blocks);
    e.snrDb = currentRest_ > 0.0 ? decibels(currentTone_ / currentRest_) : 300.0;
    open_ = false;
    misses_ = 0;
    elements_.push_back(e);
    takeElement(e, sink);
}

void LinearReceiver::takeElement(const LinearElement& e, const AnswerSink& sink) {
    if (!answer_.empty() && e.startSeconds - answer_.back().endSeconds >= options_.pauseSeconds) endAnswer(sink);
    if (answer_.empty()) {
        // Only an "S" begins an answer; tones before it are none of its.
        if (e.combination != kCombinationSeparator) return;
        answer_.push_back(e);
        sinceSeparator_ = 0;
        settled_ = false;
        return;
    }
    if (e.combination == kCombinationSeparator) {
        answer_.push_back(e);
        sinceSeparator_ = 0;
        settled_ = false;
        return;
    }
    if (sinceSeparator_ >= 8) {
        // A ninth element after an "S": the answer ended before it.
        endAnswer(sink);
        return;
    }
    answer_.push_back(e);
    sinceSeparator_ += 1;
    settled_ = false;
    if (sinceSeparator_ == 8 && options_.settledPauseSeconds > 0.0) {
        // The packet just finished is whole and the answer agrees with it.
        const std::span<const LinearElement> last(answer_.data() + answer_.size() - 9, 9);
        const LinearAnswer a = buildLinearAnswer(answer_);
        settled_ = buildLinearAnswer(last).complete && a.complete && a.consistent;
    }
}

void LinearReceiver::endAnswer(const AnswerSink& sink) {
    if (answer_.size() >= 1 + static_cast<std::size_t>(std::max(0, options_.minimumElements)) && sink)
        sink(buildLinearAnswer(answer_));
    answer_.clear();
    sinceSeparator_ = 0;
    settled_ = false;
}

void LinearReceiver::finish(const AnswerSink& sink) {
    if (waiting_ != 0 && !open_) beginWaiting(waiting_);
    if (open_) closeElement(sink);
    clearRuns();
    if (!answer_.empty()) endAnswer(sink);
}

LinearAnswer buildLinearAnswer(std::span<const LinearElement> elements) {
    LinearAnswer a;
    std::size_t first = 0;
    while (first < elements.size() && elements[first].combination != kCombinationSeparator) ++first;
    if (first == elements.size()) return a;
    a.startSeconds = elements[first].startSeconds;
    a.endSeconds = elements.back().endSeconds;
    double level = 0.0, snr = 0.0;
    for (std::size_t k = first; k < elements.size(); ++k) {
        a.combinations.push_back(elements[k].combination);
        level += elements[k].levelDb;
        snr += elements[k].snrDb;
    }
    a.levelDb = level / static_cast<double>(a.combinations.size());
    a.snrDb = snr / static_cast<double>(a.combinations.size());

    // The packets: each "S" and the elements after it up to the next "S", "R" resolved from the
    // end on (an "R" takes the value after it).
    std::vector<std::array<std::uint8_t, 8>> whole;
    std::array<std::uint8_t, 8> firstPacket{};
    bool firstSeen = false;
    const std::vector<std::uint8_t>& c = a.combinations;
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (c[k] != kCombinationSeparator) continue;
        a.packets += 1;
        std::size_t n = 0;
        std::array<std::uint8_t, 8> p{};
        // Two equal neighbours are never sent (the second goes as "R"): such a packet holds an
        // element read twice in place of another, and is not whole.
        bool twice = false;
        while (k + 1 + n < c.size() && c[k + 1 + n] != kCombinationSeparator && n < 8) {
            p[n] = c[k + 1 + n];
            twice = twice || (n > 0 && p[n] == p[n - 1]);
            ++n;
        }
        for (int j = 6; j >= 0; --j) {
            const auto i = static_cast<std::size_t>(j);
            if (p[i] == kCombinationRepeat) p[i] = p[i + 1];
        }
        bool isWhole = n == 8 && !twice;
        for (const std::uint8_t v : p) isWhole = isWhole && digit(v);
        if (isWhole) whole.push_back(p);
        if (!firstSeen) {
            firstPacket = p;
            firstSeen = true;
        }
    }
    a.wholePackets = static_cast<int>(whole.size());
    a.result = whole.empty() ? firstPacket : whole.front();
    // Undecided places read as 0, as the construction's result row holds them.
    for (std::uint8_t& v : a.result) v = digit(v) ? v : 0;
    a.complete = !whole.empty();
    bool disagree = false;
    for (const auto& p : whole) {
        if (p == a.result) a.packetsAgreed += 1;
        else disagree = true;
    }
    a.consistent = a.packetsAgreed >= 2 && !disagree;
    a.category = combinationText(a.result[0]).text;
    for (std::size_t k = 7; k >= 1; --k) a.number += combinationText(a.result[k]).text;
    return a;
}

} // namespace kalvar
