/*
 * Checks the speech corpus at several sample rates, the talk generated from a seed, and a
 * recording added to a line as background. Levels are judged by RMS, over a whole signal or over
 * just the samples a mask selects, so that pauses and gaps can be left out. Repeatability is
 * judged by running twice with one seed and once with another, and reuse of stored data by
 * comparing the addresses of the returned references.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "signal/line_background.h"
#include "signal/speech.h"

namespace kalvar {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The mask, when given, needs at least as many entries as x. With no sample selected the division
// is 0/0 and the result is NaN, so callers must select something.
double rmsOf(const std::vector<float>& x, const std::vector<bool>* only = nullptr) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (only != nullptr && !(*only)[i]) continue;
        sum += double{x[i]} * x[i];
        ++n;
    }
    return std::sqrt(sum / static_cast<double>(n));
}

TEST(SpeechCorpus, HoldsSeveralLanguagesAndVoicesOfSecondsEach) {
    ASSERT_EQ(speechUnavailable(), "");
    for (std::uint32_t rate : {8000u, 15000u, 44100u}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        const std::vector<SpeechUtterance>& corpus = speechUtterances(rate);
        ASSERT_GE(corpus.size(), 12u);
        std::set<std::string> languages, variants;
        for (const SpeechUtterance& u : corpus) {
            // The voice name is split at its '+': the part before it counts as the language, the
            // rest, '+' included, as the variant. A name without '+' makes the second substr throw
            // std::out_of_range.
            languages.insert(u.voice.substr(0, u.voice.find('+')));
            variants.insert(u.voice.substr(u.voice.find('+')));
            const double seconds = static_cast<double>(u.samples.size()) / rate;
            EXPECT_GT(seconds, 2.0) << u.voice;
            EXPECT_LT(seconds, 10.0) << u.voice;
            // Unit RMS over the spurts: the whole utterance, gaps between words included, lies
            // a little below.
            const double whole = rmsOf(u.samples);
            EXPECT_LE(whole, 1.0 + 1e-6) << u.voice;
            EXPECT_GT(whole, 0.6) << u.voice;
        }
        EXPECT_GE(languages.size(), 6u);
        EXPECT_EQ(variants.size(), 2u) << "male and female";
        EXPECT_EQ(&speechUtterances(rate), &corpus) << "made once per rate";
    }
    EXPECT_THROW((void)speechUtterances(7999), std::invalid_argument);
}

TEST(SpeechTalk, FollowsItsSeedAtUnitLevelOverTheSpurts) {
    std::vector<bool> spurts;
    const std::vector<float> a = speechTalk(15000, 20.0, 0.2, 0.6, 3, &spurts);
    ASSERT_GE(a.size(), 20u * 15000);
    ASSERT_EQ(spurts.size(), a.size());
    EXPECT_EQ(speechTalk(15000, 20.0, 0.2, 0.6, 3), a);
    EXPECT_NE(speechTalk(15000, 20.0, 0.2, 0.6, 4), a);
    // Over the 10 ms frames within 30 dB of the level (the gaps between words left out).
    std::vector<bool> loud(a.size(), false);
    // At 15 kHz a 10 ms frame is 150 samples. The limit of -30 dB is an RMS of 10^-1.5, about
    // 0.032, and a tail shorter than a frame stays unmarked.
    for (std::size_t at = 0; at + 150 <= a.size(); at += 150) {
        const std::vector<float> frame(a.begin() + static_cast<long>(at), a.begin() + static_cast<long>(at + 150));
        if (rmsOf(frame) > std::pow(10.0, -30.0 / 20.0))
            std::fill(loud.begin() + static_cast<long>(at), loud.begin() + static_cast<long>(at + 150), true);
    }
    EXPECT_NEAR(20.0 * std::log10(rmsOf(a, &loud)), 0.0, 0.5);
    EXPECT_LT(rmsOf(a, &spurts), 1.0) << "whole utterances hold gaps between words";
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!spurts[i]) {
            ASSERT_EQ(a[i], 0.0f) << "the pauses are silent, sample " << i;
        }
    }
}

// A tone as a recording: its reference RMS is its own, and under a line it adds its power at the
// RMS asked, from a place the seed draws.
TEST(LineBackground, AddsItsSamplesAtTheRmsAskedFromTheSeedsPlace) {
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(i) / 48000.0));
    const auto background = LineBackground::recording("tone.wav", tone, 48000);
    EXPECT_NEAR(background->referenceRms(), 0.5 / std::sqrt(2.0), 1e-6);
    EXPECT_EQ(&background->at(16000), &background->at(16000));
    // One second of recording stays one second: 48000 samples become about 16000, with two samples
    // allowed for rounding at the ends.
    EXPECT_NEAR(static_cast<double>(background->at(16000).size()), 16000.0, 2.0);

    for (double rms : {0.01, 0.3}) {
        std::vector<double> line(16000, 0.0);
        background->addTo(line, 16000, rms, 12345);
        double sum = 0.0;
        for (double v : line) sum += v * v;
        // At 16 kHz the line holds 1000 whole periods of the tone, so its RMS hardly depends on
        // the place the seed picked.
        EXPECT_NEAR(std::sqrt(sum / 16000.0) / rms, 1.0, 0.01);
    }
    // The place: the same seed the same, another seed elsewhere; a short line wraps round.
    const auto placed = [&](std::uint64_t seed) {
        std::vector<double> line(50, 0.0);
        background->addTo(line, 16000, 0.1, seed);
        return line;
    };
    EXPECT_EQ(placed(7), placed(7));
    EXPECT_NE(placed(7), placed(8));
    // The line is about 2.5 times as long as the recording, so its last sample is reached only if
    // the recording repeats. The seed is the largest 64-bit value, the extreme for choosing a
    // place.
    std::vector<double> wrapped(40000, 0.0);
    background->addTo(wrapped, 16000, 0.1, ~0ULL);
    EXPECT_NE(wrapped[39999], 0.0);

    // Neither has a level to scale from: one has an RMS of zero, the other no samples to average.
    EXPECT_THROW(LineBackground::recording("silent", std::vector<float>(10, 0.0f), 8000), std::invalid_argument);
    EXPECT_THROW(LineBackground::recording("empty", {}, 8000), std::invalid_argument);
}

} // namespace
} // namespace kalvar
