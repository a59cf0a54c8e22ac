// Shared pieces of the processing tests: a fresh settings record, sample array, synthesizer and
// receiver per test, windows built from formulas, and an observer that writes down every call.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "presentation/run_layout.h"
#include "processing/construction.h"
#include "processing/estimation.h"
#include "processing/observer.h"
#include "processing/receiver.h"
#include "processing/runs.h"
#include "signal/random.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"

namespace kalvar::test {

inline constexpr double kTestPi = 3.14159265358979323846;

// Every observer call as text, e.g. "markWindow(4)"; key presses are taken from `keys`
// (0 when it runs out).
class RecordingObserver : public RunLayout {
public:
    std::vector<std::string> calls;
    std::vector<std::uint8_t> keys;

    void drawSignalView(std::int16_t l, std::int16_t t, std::int16_t p, std::int16_t h, std::int16_t r) override {
        add("drawSignalView", {l, t, p, h, r});
    }
    void markWindow(std::uint32_t start) override { add("markWindow", {static_cast<long>(start)}); }
    void drawProgressPanel(std::int16_t x, std::int16_t y) override { add("drawProgressPanel", {x, y}); }
    void drawProcessingPanel(std::int16_t x, std::int16_t y) override { add("drawProcessingPanel", {x, y}); }
    void drawFrequencyDiagram(std::int16_t x, std::int16_t y, std::uint8_t pitch, std::uint8_t half,
                              std::int16_t height, std::uint8_t a) override {
        add("drawFrequencyDiagram", {x, y, pitch, half, height, a});
    }
    void drawHeaderPanel(std::int16_t x, std::int16_t y, std::uint8_t a) override { add("drawHeaderPanel", {x, y, a}); }
    void drawNumberPanel(std::int16_t x, std::int16_t y, std::uint8_t a) override { add("drawNumberPanel", {x, y, a}); }
    void drawRunListPanel(std::int16_t x, std::int16_t y, std::uint8_t a) override {
        add("drawRunListPanel", {x, y, a});
    }
    std::uint8_t waitForKey() override {
        calls.push_back("waitForKey");
        if (keyIndex < keys.size()) return keys[keyIndex++];
        return 0;
    }

    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }

private:
    std::size_t keyIndex = 0;
    void add(const char* name, std::initializer_list<long> args) {
        std::string s = std::string(name) + "(";
        bool first = true;
        for (long a : args) {
            if (!first) s += ",";
            s += std::to_string(a);
            first = false;
        }
        calls.push_back(s + ")");
    }
};

// Owns what a processing test works on: the settings at their defaults, an empty sample array
// (the fixture lives on the heap), a synthesizer seeded with 1 and a receiver with empty run
// lists and the silent observer, both bound to those settings; and a single trace of zeros.
class ProcessingTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings(settings);
        sampleArray.clear();
        rx.resetConstruction();
        rx.oscillatorValues.fill(0);
        rx.currentDecision.fill(0);
        rx.windowNumber = 0;
        rx.setObserver(nullptr);
        rx.setAutoNameBuilder(nullptr);
        synth.random.seed(1);
    }
    void TearDown() override {
        rx.setObserver(nullptr);
        rx.setAutoNameBuilder(nullptr);
    }

    // The Start command as the workbench gives it: the sample array, the single trace and the
    // duration of the last single combination.
    void startProcessing() { rx.startProcessing(sampleArray, pulseTrace, synth.synthesis.singleDuration); }

    Settings settings;
    SampleArray sampleArray;
    PulseTrace pulseTrace{};
    Synthesizer synth{settings};
    Receiver rx{settings};
};

// Sample array of `count` samples at `rate`, each 255 when f(k) (k = 1-based sample) holds.
inline void fillSamples(SampleArray& a, std::uint16_t count, std::uint16_t rate, const std::function<bool(int)>& f) {
    a.clear();
    a.setCount(count);
    a.setRate(rate);
    for (int k = 1; k <= count; ++k) a.sample(k) = f(k) ? 255 : 0;
}

// Settings that take the sample array's header, as the signal view does.
inline void takeHeader(Settings& s, const SampleArray& a) { ASSERT_TRUE(takeSignalHeader(a, s)); }

// Oscillator values set so that an algorithm 1 or 2 decision gives combination c (0: all zero).
inline void valuesForCombination(OscillatorValues& values, int c, const Settings& s) {
    values.fill(0);
    values[0] = 6;
    if (c == 0) return;
    for (int t = 1; t <= 6; ++t) {
        if (s.toneHz[t] == s.toneLowHz[c]) values[t] = 100;
        if (s.toneHz[t] == s.toneHighHz[c]) values[t] = 90;
    }
}

} // namespace kalvar::test
