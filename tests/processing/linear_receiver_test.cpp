// The receiver of the line (receiver 5): answers read at 8 and 15 kHz wherever they fall against
// the blocks, gapless, gapped and in Bell's timing, with twist; the same answers in any chunk
// size; no answer from a steady tone, silence or noise; tones around an answer leave its start;
// gapless and gapped answers through GSM 06.10; gapless answers under a voice near the lower
// tones; a packet with an element twice side by side is not whole; a settled answer told after a
// short pause; blocks read several at a time read as each alone.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "processing/linear_receiver.h"
#include "signal/line_codec.h"
#include "signal/line_coding.h"
#include "signal/mf_code.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

using Packet = std::array<std::uint8_t, 8>;

constexpr double kToneHz[7] = {0, 700, 900, 1100, 1300, 1500, 1700};
constexpr int kLowTone[13] = {0, 1, 1, 2, 1, 2, 3, 1, 2, 3, 4, 3, 4};
constexpr int kHighTone[13] = {0, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6};

// Equal neighbours as "R": the earlier of the two (as the workbench's answers send them).
std::vector<std::uint8_t> answerOf(const Packet& p) {
    Packet sent = p;
    for (int k = 6; k >= 0; --k) {
        const auto i = static_cast<std::size_t>(k);
        if (p[i] == p[i + 1] && sent[i + 1] != kCombinationRepeat) sent[i] = kCombinationRepeat;
    }
    std::vector<std::uint8_t> c;
    for (int packet = 0; packet < 2; ++packet) {
        c.push_back(kCombinationSeparator);
        c.insert(c.end(), sent.begin(), sent.end());
    }
    return c;
}

struct Timing {
    double onMs;
    double offMs;
    double separatorMs; // the "S" (KP), 0: as the others
};
constexpr Timing kGapless{40, 0, 0};
constexpr Timing kGapped{60, 10, 0};
constexpr Timing kBell{68, 68, 100};

// Combinations as tones on the line: each at peak `amplitude` (the lower tone `lowDb` above it, the
// upper `highDb`), from `leadSeconds` + `offsetSeconds` on, continuous in time, so any offset
// (a part of a sample too) places them anywhere against the samples.
std::vector<double> lineOf(const std::vector<std::uint8_t>& combinations, double rate, Timing t, double leadSeconds,
                           double offsetSeconds, double lowDb = 0.0, double highDb = 0.0, double amplitude = 0.3) {
    struct Span {
        double from, to;
        std::uint8_t c;
    };
    std::vector<Span> spans;
    double at = leadSeconds + offsetSeconds;
    for (const std::uint8_t c : combinations) {
        const double on = (c == kCombinationSeparator && t.separatorMs > 0 ? t.separatorMs : t.onMs) / 1000.0;
        spans.push_back({at, at + on, c});
        at += on + t.offMs / 1000.0;
    }
    const double end = at + 0.5;
    std::vector<double> line(static_cast<std::size_t>(end * rate), 0.0);
    const double a1 = amplitude * std::pow(10.0, lowDb / 20.0), a2 = amplitude * std::pow(10.0, highDb / 20.0);
    std::size_t s = 0;
    for (std::size_t n = 0; n < line.size(); ++n) {
        const double time = static_cast<double>(n) / rate;
        while (s < spans.size() && time >= spans[s].to) ++s;
        if (s == spans.size() || time < spans[s].from) continue;
        const std::uint8_t c = spans[s].c;
        const double u = time - spans[s].from;
        line[n] = a1 * std::sin(2 * std::numbers::pi * kToneHz[kLowTone[c]] * u) +
                  a2 * std::sin(2 * std::numbers::pi * kToneHz[kHighTone[c]] * u + 1.0);
    }
    return line;
}

std::vector<LinearAnswer> read(const std::vector<double>& line, double rate, std::size_t chunk = 4096) {
    LinearReceiver rx(rate);
    std::vector<LinearAnswer> found;
    const auto sink = [&](const LinearAnswer& a) { found.push_back(a); };
    for (std::size_t at = 0; at < line.size(); at += chunk)
        rx.feed(std::span<const double>(line.data() + at, std::min(chunk, line.size() - at)), sink);
    rx.finish(sink);
    return found;
}

void expectSure(const std::vector<LinearAnswer>& found, const Packet& p, double start, const std::string& what) {
    ASSERT_EQ(found.size(), 1u) << what;
    const LinearAnswer& a = found[0];
    EXPECT_EQ(a.result, p) << what;
    EXPECT_EQ(a.combinations, answerOf(p)) << what;
    EXPECT_TRUE(a.complete) << what;
    EXPECT_TRUE(a.consistent) << what;
    EXPECT_EQ(a.packets, 2) << what;
    EXPECT_EQ(a.packetsAgreed, 2) << what;
    // The start lies within half a hop (2.5 ms) of the "S" (and a little for the edges' shape).
    EXPECT_NEAR(a.startSeconds, start, 0.003) << what;
}

TEST(LinearReceiver, ReadsACleanAnswerWhereverItFalls) {
    const Packet p{2, 5, 8, 8, 1, 10, 3, 7}; // a repeat among the digits
    const struct {
        Timing t;
        const char* name;
    } timings[] = {{kGapless, "gapless"}, {kGapped, "gapped"}, {kBell, "Bell"}};
    // Offsets across a hop, parts of a sample among them.
    const double offsetsMs[] = {0.0, 0.0625, 1.3, 2.5, 3.77, 4.99};
    for (const double rate : {8000.0, 15000.0}) {
        for (const auto& timing : timings) {
            for (const double ms : offsetsMs) {
                const std::string what =
                    std::string(timing.name) + " at " + std::to_string(rate) + " Hz, +" + std::to_string(ms) + " ms";
                expectSure(read(lineOf(answerOf(p), rate, timing.t, 0.2, ms / 1000.0), rate), p, 0.2 + ms / 1000.0,
                           what);
            }
        }
    }
}

TEST(LinearReceiver, ReadsTheSynthesizedLineAt8kHzCodedAtAnyDelay) {
    // The trial's own path: the workbench's line, resampled to 8 kHz and mu-law coded there.
    const Packet p{1, 4, 9, 10, 2, 6, 3, 5};
    Settings s;
    resetSettings(s);
    s.devPhaseOn = false;
    s.deviationMask = 0;
    s.lineCoding = 1;
    const std::vector<std::uint8_t> c = answerOf(p);
    s.answerCombinations.fill(0);
    for (std::size_t k = 0; k < c.size(); ++k) s.answerCombinations[k + 1] = c[k];
    s.answerCombinationCount = static_cast<std::uint8_t>(c.size());
    for (const float delay : {0.0f, 0.25f, 0.5f, 0.9f}) {
        s.lineDelayFraction = delay;
        Synthesizer synth(s);
        synth.random.seed(3);
        LineSignal line;
        synth.synthesizeLine(line);
        std::vector<std::int16_t> pcm;
        ASSERT_EQ(lineAsPcm(line.value, line.rate, 8000, LineCoding::muLaw, true, pcm), "");
        LinearReceiver rx(8000);
        std::vector<LinearAnswer> found;
        rx.feed(std::span<const std::int16_t>(pcm), [&](const LinearAnswer& a) { found.push_back(a); });
        rx.finish([&](const LinearAnswer& a) { found.push_back(a); });
        const double start = s.answerStartSample / static_cast<double>(s.sampleRate);
        expectSure(found, p, start, "delay " + std::to_string(delay));
        ASSERT_FALSE(found.empty());
        // -7 dBm0 per tone: 3.17 dB below full scale for mu-law's 0 dBm0, so about -10 dB.
        EXPECT_NEAR(found[0].levelDb, -10.2, 1.0);
        EXPECT_GT(found[0].snrDb, 25.0);
    }
}

TEST(LinearReceiver, ReadsSixDecibelsOfTwistAndRefusesTwelve) {
    const Packet p{3, 1, 4, 2, 5, 9, 6, 8};
    for (const double rate : {8000.0, 15000.0}) {
        for (const double twist : {-6.0, 6.0}) {
            expectSure(read(lineOf(answerOf(p), rate, kGapless, 0.1, 0.0013, twist / 2, -twist / 2), rate), p, 0.1013,
                       "twist " + std::to_string(twist));
        }
        for (const double twist : {-12.0, 12.0})
            EXPECT_TRUE(read(lineOf(answerOf(p), rate, kGapless, 0.1, 0.0, twist / 2, -twist / 2), rate).empty())
                << twist;
    }
}

TEST(LinearReceiver, ReadsAnswersThroughGsmWhereverTheFramesFall) {
    // GSM 06.10 codes the line in 20 ms frames: for a frame one tone of a pair may come out 9-15
    // dB below the other (above all at the first pair after silence and where the previous
    // pair's residue stands in), which must neither break the element nor end it in the middle
    // (a gapped element then read twice). Offsets across a frame, and gapped answers at offsets
    // where an element was lost or read twice.
    const auto expectRead = [](const Packet& p, Timing t, double offset, const std::string& what) {
        std::vector<double> line = lineOf(answerOf(p), 8000.0, t, 0.1, offset, 0.0, 0.0, 0.25);
        ASSERT_EQ(applyLineCodec(line, 8000, LineCodec::gsm, 13.0), "");
        const std::vector<LinearAnswer> found = read(line, 8000.0);
        ASSERT_EQ(found.size(), 1u) << what;
        EXPECT_EQ(found[0].combinations, answerOf(p)) << what;
        EXPECT_EQ(found[0].packetsAgreed, 2) << what;
    };
    const Packet packets[] = {{3, 10, 9, 8, 7, 10, 9, 8}, {6, 1, 9, 3, 7, 3, 5, 6}, {1, 3, 2, 7, 7, 3, 7, 3}};
    const struct {
        Timing t;
        const char* name;
    } timings[] = {{kGapless, "gapless"}, {kGapped, "gapped"}};
    for (const auto& timing : timings) {
        for (const Packet& p : packets) {
            for (int step = 0; step < 8; ++step) {
                const double offset = 0.0025 * step + 0.0003;
                expectRead(p, timing.t, offset,
                           std::string(timing.name) + ", packet " + std::to_string(&p - packets) + ", +" +
                               std::to_string(offset * 1000.0) + " ms");
            }
        }
    }
    const struct {
        Packet p;
        double offset;
    } gapped[] = {
        {{6, 6, 7, 9, 7, 6, 3, 8}, 0.00888}, {{2, 4, 10, 1, 7, 10, 9, 9}, 0.0088}, {{4, 6, 1, 8, 10, 7, 9, 4}, 0.0027}};
    for (const auto& g : gapped)
        expectRead(g.p, kGapped, g.offset, "gapped, +" + std::to_string(g.offset * 1000.0) + " ms");
}

TEST(LinearReceiver, ReadsGaplessAnswersUnderAVoiceNearTheLowerTones) {
    // A voice's formant between the two lowest tones: a tone at 800 Hz, as strong as the pair's,
    // gliding +-30 Hz and its strength beating at 20 Hz, lifts 700 or 900 Hz to within the guard
    // of the pair's weaker tone in one block or another, or over it. Runs of blocks that show or
    // hold the pair then break, and whole elements were lost (about two answers in three read);
    // now the pair's run goes on while the pair stays among the three strongest.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> value(1, 10);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double rate = 8000;
    int sure = 0;
    constexpr int kTrials = 40;
    for (int trial = 0; trial < kTrials; ++trial) {
        Packet p{};
        for (std::uint8_t& v : p) v = static_cast<std::uint8_t>(value(random));
        const double offset = 0.01 * unit(random), phase = 2 * std::numbers::pi * unit(random);
        std::vector<double> line = lineOf(answerOf(p), rate, kGapless, 0.05, offset);
        for (std::size_t n = 0; n < line.size(); ++n) {
            const double t = static_cast<double>(n) / rate;
            const double beat = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 20 * t + phase);
            const double glide = 30 * std::sin(2 * std::numbers::pi * 3 * t);
            line[n] += 0.4 * beat * std::sin(2 * std::numbers::pi * (800 + glide) * t);
        }
        for (const LinearAnswer& a : read(line, rate)) {
            EXPECT_FALSE(a.complete && a.consistent && a.result != p) << trial;
            sure += a.complete && a.consistent && a.result == p ? 1 : 0;
        }
    }
    EXPECT_GE(sure, 35) << "of " << kTrials;
}

TEST(LinearReceiver, WhatLiesNearOrBelowThePairHoldsItButDoesNotShowIt) {
    // Each element gets, over its middle 30 ms (the pair shown alone 15 ms before and after,
    // never three blocks in a row) or over all of it: a third tone 3 dB below the pair's, which
    // the relative-peak guard refuses, or a low tone 6 dB over either of the pair's, twice their
    // energy, which the share of the whole block refuses but the share above 600 Hz does not.
    // Over the middle the pair is held and the answer read; over all of it no block shows it.
    const Packet p{4, 6, 1, 1, 9, 2, 10, 7};
    const std::vector<std::uint8_t> combinations = answerOf(p);
    const double rate = 8000, lead = 0.1;
    for (const bool low : {false, true}) {
        for (const bool whole : {false, true}) {
            std::vector<double> line = lineOf(combinations, rate, kGapped, lead, 0.0);
            for (std::size_t e = 0; e < combinations.size(); ++e) {
                const std::uint8_t c = combinations[e];
                int third = 1;
                while (third == kLowTone[c] || third == kHighTone[c]) ++third;
                const double hz = low ? 250.0 : kToneHz[third];
                const double amplitude = low ? 0.6 : 0.3 * std::pow(10.0, -3.0 / 20.0);
                const double start = lead + static_cast<double>(e) * (kGapped.onMs + kGapped.offMs) / 1000.0;
                const double from = start + (whole ? 0.0 : 0.015), to = start + (whole ? 0.060 : 0.045);
                for (auto n = static_cast<std::size_t>(from * rate); n < static_cast<std::size_t>(to * rate); ++n)
                    line[n] += amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate);
            }
            const std::string what =
                std::string(low ? "a low tone" : "a third tone") + (whole ? " over all" : " over the middle");
            if (whole) EXPECT_TRUE(read(line, rate).empty()) << what;
            else expectSure(read(line, rate), p, lead, what);
        }
    }
}

TEST(LinearReceiver, OneCombinationTwiceAcrossAShortPauseIsTwoElements) {
    // The tone's stop within a block fails the guard there; such a block must not hold the
    // element over a 15 ms pause.
    const std::vector<std::uint8_t> sent{kCombinationSeparator, 3, 3, 8, 6, 1, 9, 6, 3,
                                         kCombinationSeparator, 3, 3, 8, 6, 1, 9, 6, 3};
    for (const double rate : {8000.0, 11025.0}) {
        for (const double offset : {0.0, 0.0013, 0.0031}) {
            const std::vector<LinearAnswer> found = read(lineOf(sent, rate, {60, 15, 0}, 0.1, offset), rate);
            ASSERT_EQ(found.size(), 1u) << rate << " " << offset;
            EXPECT_EQ(found[0].combinations, sent) << rate << " " << offset;
        }
    }
}

TEST(LinearReceiver, TonesBeforeAndAfterLeaveTheAnswer) {
    // A digit right before the first "S" and right after the last digit, gapless: the answer
    // starts at the "S" and its packets stay whole.
    const Packet p{7, 3, 1, 9, 2, 4, 6, 5};
    std::vector<std::uint8_t> c = answerOf(p);
    c.insert(c.begin(), {4, 6});
    c.push_back(3);
    for (const Timing t : {kGapless, kGapped}) {
        const double rate = 8000;
        const std::vector<LinearAnswer> found = read(lineOf(c, rate, t, 0.2, 0.0), rate);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NEAR(found[0].startSeconds, 0.2 + 2 * (t.onMs + t.offMs) / 1000.0, 0.003);
        EXPECT_EQ(found[0].result, p);
        EXPECT_TRUE(found[0].consistent);
    }
}

TEST(LinearReceiver, SteadyToneSilenceAndNoiseGiveNoAnswer) {
    const double rate = 8000;
    std::vector<std::vector<double>> lines;
    // A steady "S" for two seconds, a steady digit, a single 1000 Hz tone, silence.
    lines.push_back(lineOf({kCombinationSeparator}, rate, {2000, 0, 0}, 0.1, 0.0));
    lines.push_back(lineOf({5}, rate, {2000, 0, 0}, 0.1, 0.0));
    std::vector<double> tone(static_cast<std::size_t>(2 * rate));
    for (std::size_t n = 0; n < tone.size(); ++n)
        tone[n] = 0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(n) / rate);
    lines.push_back(tone);
    lines.push_back(std::vector<double>(static_cast<std::size_t>(2 * rate), 0.0));
    // White noise, ten seconds.
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<double> white(static_cast<std::size_t>(10 * rate));
    for (double& v : white) v = noise(gen);
    lines.push_back(white);
    for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_TRUE(read(lines[k], rate).empty()) << "line " << k;
}

TEST(LinearReceiver, AnyChunkSizeGivesTheSameAnswers) {
    // Two answers in one stream, one gapless, one gapped, at 15 kHz.
    const double rate = 15000;
    const Packet p{2, 8, 3, 3, 6, 1, 10, 4}, q{5, 1, 2, 3, 4, 5, 6, 7};
    std::vector<double> line = lineOf(answerOf(p), rate, kGapless, 0.05, 0.00011);
    const std::vector<double> second = lineOf(answerOf(q), rate, kGapped, 0.3, 0.0);
    line.insert(line.end(), second.begin(), second.end());
    const std::vector<LinearAnswer> whole = read(line, rate, line.size());
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0].result, p);
    EXPECT_EQ(whole[1].result, q);
    for (const std::size_t chunk : {1u, 2u, 7u, 80u, 113u, 4096u}) {
        const std::vector<LinearAnswer> found = read(line, rate, chunk);
        ASSERT_EQ(found.size(), whole.size()) << chunk;
        for (std::size_t k = 0; k < whole.size(); ++k) {
            EXPECT_EQ(found[k].combinations, whole[k].combinations) << chunk;
            EXPECT_EQ(found[k].startSeconds, whole[k].startSeconds) << chunk;
            EXPECT_EQ(found[k].endSeconds, whole[k].endSeconds) << chunk;
            EXPECT_EQ(found[k].levelDb, whole[k].levelDb) << chunk;
        }
    }
}

// With settledPauseSeconds an answer whose last packet is whole and agrees is told after that
// short pause, where one still incomplete waits the whole pause; packets a Bell or gapped pause
// apart are still one answer, a third one too.
TEST(LinearReceiver, APacketWithOneElementTwiceSideBySideIsNotWhole) {
    // A voice over a tone can make the element before read a second time in its place; a digit
    // sent twice goes as "R", so two packets that both hold such a pair are no sure answer.
    const Packet p{3, 1, 5, 4, 7, 6, 2, 6};
    std::vector<std::uint8_t> twice = answerOf(p);
    twice[4] = twice[3];     // the first packet's fourth digit read as its third again
    twice[9 + 4] = twice[3]; // and the second's
    std::vector<LinearElement> elements;
    for (const std::uint8_t c : twice) elements.push_back({c, 0, 0, 0.0, 0.0, 0.0, 0.0});
    const LinearAnswer a = buildLinearAnswer(elements);
    EXPECT_EQ(a.packets, 2);
    EXPECT_EQ(a.wholePackets, 0);
    EXPECT_FALSE(a.complete);
    EXPECT_FALSE(a.consistent);
    // With "R" in its place the same packets are whole.
    twice[4] = twice[9 + 4] = kCombinationRepeat;
    for (std::size_t k = 0; k < twice.size(); ++k) elements[k].combination = twice[k];
    EXPECT_EQ(buildLinearAnswer(elements).wholePackets, 2);
}

TEST(LinearReceiver, ASettledAnswerIsToldAfterTheShortPause) {
    const Packet p{2, 5, 8, 8, 1, 10, 3, 7};
    LinearOptions options;
    options.settledPauseSeconds = 0.1;
    const double rate = 8000.0;
    const struct {
        Timing t;
        const char* name;
    } timings[] = {{kGapless, "gapless"}, {kGapped, "gapped"}, {kBell, "Bell"}};
    std::vector<std::uint8_t> three = answerOf(p);
    three.insert(three.end(), three.begin(), three.begin() + 9);
    std::vector<std::uint8_t> unfinished = answerOf(p);
    unfinished.resize(9 + 4); // the second packet breaks off after three digits
    const struct {
        std::vector<std::uint8_t> combinations;
        int packets;
        bool settled;
    } answers[] = {{answerOf(p), 2, true}, {three, 3, true}, {unfinished, 2, false}};
    for (const auto& timing : timings) {
        for (const auto& answer : answers) {
            const std::string what = std::string(timing.name) + ", " + std::to_string(answer.combinations.size());
            const std::vector<double> line = lineOf(answer.combinations, rate, timing.t, 0.2, 0.0013);
            LinearReceiver rx(rate, options);
            std::vector<LinearAnswer> found;
            std::vector<double> toldAt;
            const auto sink = [&](const LinearAnswer& a) {
                found.push_back(a);
                toldAt.push_back(static_cast<double>(rx.samplesFed()) / rate);
            };
            for (std::size_t at = 0; at < line.size(); at += 40)
                rx.feed(std::span<const double>(line.data() + at, std::min<std::size_t>(40, line.size() - at)), sink);
            ASSERT_EQ(found.size(), 1u) << what << ": told before the line's end";
            EXPECT_EQ(found[0].packets, answer.packets) << what;
            EXPECT_EQ(found[0].consistent, answer.settled) << what;
            const double after = toldAt[0] - found[0].endSeconds;
            if (answer.settled) {
                EXPECT_EQ(found[0].result, p) << what;
                EXPECT_GE(after, 0.1) << what;
                EXPECT_LT(after, 0.11) << what;
            } else {
                EXPECT_GE(after, 0.3) << what;
            }
        }
    }
}

TEST(LinearReceiver, BlocksReadTogetherReadAsEachAlone) {
    // The stream reads its blocks several at a time; every reading must be the one block's to the
    // last bit, at any rate, whatever number of blocks and wherever the run begins.
    for (const double rate : {8000.0, 11025.0, 15000.0}) {
        const Packet p{2, 8, 3, 3, 6, 1, 10, 4};
        std::vector<double> line = lineOf(answerOf(p), rate, kGapped, 0.02, 0.0, 0.0, -6.0);
        std::mt19937 gen(7);
        std::normal_distribution<double> noise(0.0, 0.05);
        for (double& v : line) v += noise(gen);
        const LinearReceiver rx(rate);
        const std::size_t hop = rx.hop(), block = rx.blockLength();
        for (const std::size_t count : {0u, 1u, 3u, 4u, 5u, 9u, 64u}) {
            for (const std::size_t first : {0u, 3u, 1000u}) {
                ASSERT_LE(first + (count + 1) * hop + block, line.size());
                std::vector<LinearReceiver::BlockReading> together(count);
                rx.readBlocks(line.data() + first, count, together.data());
                for (std::size_t k = 0; k < count; ++k) {
                    const LinearReceiver::BlockReading alone = rx.readBlock(line.data() + first + k * hop);
                    EXPECT_EQ(together[k].combination, alone.combination) << rate << " " << count << " " << k;
                    EXPECT_EQ(together[k].tonePower, alone.tonePower) << rate << " " << count << " " << k;
                    EXPECT_EQ(together[k].blockEnergy, alone.blockEnergy) << rate << " " << count << " " << k;
                    EXPECT_EQ(together[k].bandEnergy, alone.bandEnergy) << rate << " " << count << " " << k;
                    EXPECT_EQ(together[k].held, alone.held) << rate << " " << count << " " << k;
                    EXPECT_EQ(together[k].power, alone.power) << rate << " " << count << " " << k;
                }
            }
        }
    }
}

} // namespace
} // namespace kalvar
