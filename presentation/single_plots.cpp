#include "presentation/single_plots.h"

#include <numbers>

#include "base/text_utils.h"
#include "platform/events.h"
#include "platform/graphics.h"
#include "presentation/plot_numbers.h"
#include "processing/estimation.h"
#include "processing/single_analysis.h"
#include "signal/random.h"
#include "signal/synthesis.h"
#include "workbench/workbench.h"

namespace kalvar {

namespace {

using presentation::clampCoordinate;
using presentation::roundToInt;

constexpr long double kPi = std::numbers::pi_v<long double>;
constexpr int kLastPoint = 620; // points 0 .. 620
// Steps between the 621 points, so point 620 lies exactly at the end of the duration: i / kPoints
// is 1 there and the angle has covered the full cycle count.
constexpr long double kPoints = 620.0L;
constexpr int kAxisLeft = 10;
constexpr int kAxisRight = 630;
constexpr int kPulseHeight = 20;
// The pulse header's frequency is always taken over this fixed duration.
constexpr long double kPulseFrequencyDuration = 0.04L;

bool validCombination(unsigned k) { return k >= 1 && k <= 12; }

// 2 pi t(i) c, the angle of point i for c periods over the combination.
long double omega(int i, long double cycles) { return 2.0L * kPi * (i / kPoints) * cycles; }

Synthesizer& synthesizer() { return workbench().synthesizer; }

// A fresh noise draw in (-1, 1], from the workbench's generator.
long double noiseDraw() { return synthesizer().noiseDraw(); }

long double harmonicRatio(const Settings& s) { return dbToRatio(s.devH3H1Db); }

// S a sin(w + phase), plus S h sin(3 w) when distortion is on (h from the amplitude passed in).
long double toneValue(int i, long double amplitude, long double cycles, long double phase, bool harmonic,
                      const Settings& s) {
    const long double S = s.signalScale;
    const long double w = omega(i, cycles);
    long double v = S * amplitude * std::sin(w + phase);
    if (harmonic && s.devDistortionOn) v += S * (harmonicRatio(s) * amplitude) * std::sin(3.0L * w);
    return v;
}

// Whether the quantiser's value at point i lies above the threshold (one noise draw).
bool aboveThreshold(int i) { return synthesizer().singlePointHigh(i); }

void textAt(int x, int y, const std::string& text) {
    gfxSetColour(Colour::Black);
    gfxOutTextXY(x, y, text);
}

// One pass of the run-length graph over the quantised trace (fresh noise draws). At the first
// point after a run of highs, onHighEnd(x - 1, length); after a run of lows, onLowEnd.
template <typename HighEnd, typename LowEnd>
void runLengthPass(const Settings& s, HighEnd onHighEnd, LowEnd onLowEnd) {
    // Both flags start false, so point 0 opens a run without closing one, and a run still open at
    // point 620 is not reported. With points 0 to 2 low, 3 to 7 high and 8 low, i = 3 calls
    // onLowEnd(plotLeft + 2, 3) and i = 8 calls onHighEnd(plotLeft + 7, 5).
    int highRun = 1, lowRun = 1;
    bool high = false, low = false;
    for (int i = 0; i <= kLastPoint; ++i) {
        const int x = s.plotLeft + i;
        if (!aboveThreshold(i)) {
            if (low) {
                ++lowRun;
            } else {
                lowRun = 1;
                low = true;
            }
            if (high) {
                high = false;
                onHighEnd(x - 1, highRun);
            }
        } else {
            if (high) {
                ++highRun;
            } else {
                highRun = 1;
                high = true;
            }
            if (low) {
                low = false;
                onLowEnd(x - 1, lowRun);
            }
        }
    }
}

} // namespace

std::int32_t halfSumDeviation(const Settings& s) {
    const unsigned k = s.singleCombination;
    if (!validCombination(k)) return 0;
    const std::int32_t fs = s.toneLowHz[k] + s.toneHighHz[k];
    const long double d = static_cast<long double>(workbench().synthesizer.synthesis.freqDev1) +
                          workbench().synthesizer.synthesis.freqDev2;
    return roundToInt((fs + d) / 2.0L) - fs / 2;
}

std::int32_t halfDifferenceDeviation(const Settings& s) {
    const unsigned k = s.singleCombination;
    if (!validCombination(k)) return 0;
    const std::int32_t fr = s.toneHighHz[k] - s.toneLowHz[k];
    const long double d = static_cast<long double>(workbench().synthesizer.synthesis.freqDev2) -
                          workbench().synthesizer.synthesis.freqDev1;
    return roundToInt((fr + d) / 2.0L) - fr / 2;
}

std::string singleHeaderText(const Settings& s) {
    const unsigned k = s.singleCombination;
    if (!validCombination(k)) return {};
    return 'N' + intToText(static_cast<std::int32_t>(k)) + " " + intToText(roundToInt(s.toneLowHz[k])) + "+" +
           intToText(roundToInt(workbench().synthesizer.synthesis.freqDev1)) + "," +
           intToText(roundToInt(s.toneHighHz[k])) + "+" +
           intToText(roundToInt(workbench().synthesizer.synthesis.freqDev2)) +
           "; T=" + realToText(workbench().synthesizer.synthesis.singleDuration, 2, 4);
}

std::string componentHeaderText(float amplitude, float cycles, float phase) {
    // A duration of 0 gives 0 / 0 here, which shows as 0.
    const long double frequency = static_cast<long double>(cycles) / workbench().synthesizer.synthesis.singleDuration;
    // Cycles over the whole duration become a frequency: 28 cycles in 0.04 s show as 700. The
    // phase is given in units of pi, so pi/2 appears as 0.5.
    return " Oscil=" + intToText(roundToInt(cycles)) + "; Freq=" + intToText(roundToInt(frequency)) +
           ", Phase=" + realToText(static_cast<double>(phase / kPi), 2, 2) + "*Pi" +
           ", Ampl=" + realToText(amplitude, 2, 2);
}

std::string sumHeaderText(const Settings& s) {
    const unsigned k = s.singleCombination;
    if (!validCombination(k)) return {};
    const std::int32_t fs = s.toneLowHz[k] + s.toneHighHz[k];
    const std::int32_t fr = s.toneHighHz[k] - s.toneLowHz[k];
    std::string text = "fs/2=" + intToText(fs / 2) + "+" + intToText(halfSumDeviation(s)) +
                       ", fr/2=" + intToText(fr / 2) + "+" + intToText(halfDifferenceDeviation(s));
    if (workbench().synthesizer.synthesis.noiseAmplitude > 0) text += "; S/N=" + realToText(s.devSnrDb, 2, 2);
    else text += "; S/N=oo";
    return text;
}

std::string pulseHeaderText() {
    const SingleTrace& trace = workbench().single;
    const std::int32_t oscillations = trace.edgeCount / 2;
    return " Oscil=" + intToText(oscillations) +
           "; Freq=" + intToText(roundToInt(oscillations / kPulseFrequencyDuration)) +
           " Count=" + intToText(trace.pulseCount) +
           " Thresh=" + realToText(workbench().synthesizer.synthesis.thresholdLevel, 2, 2);
}

void componentPlot(float amplitude, float cycles, float phase, std::int16_t y, const Settings& s) {
    textAt(kAxisLeft, y - s.plotAmplitude - 16, componentHeaderText(amplitude, cycles, phase));
    const long double S = s.signalScale;
    gfxMoveTo(s.plotLeft, y);
    gfxSetColour(Colour::Blue);
    for (int i = 0; i <= kLastPoint; ++i) {
        const long double v = toneValue(i, amplitude, cycles, phase, true, s);
        const int x = s.plotLeft + i;
        // Dividing by S takes the signal scale out again, so an amplitude of 1 swings
        // plotAmplitude pixels. Screen y grows downwards, hence the subtraction, done in 64 bits
        // so that it cannot overflow before the clamp.
        gfxLineTo(x, clampCoordinate(y - static_cast<std::int64_t>(roundToInt(v / S * s.plotAmplitude))));
        gfxPutPixel(x, y, Colour::Black);
    }
}

void sumPlot(std::int16_t y, const Settings& s) {
    textAt(kAxisLeft, y - 2 * s.plotAmplitude - 16, sumHeaderText(s));
    const SynthesisState& z = synthesizer().synthesis;
    const long double S = s.signalScale;
    const long double scale = 2.0L * S + z.noiseAmplitude;
    gfxMoveTo(s.plotLeft, y);
    gfxSetColour(Colour::Blue);
    for (int i = 0; i <= kLastPoint; ++i) {
        const long double v = toneValue(i, z.amplitude1, z.cycles1, z.phase1, true, s) +
                              toneValue(i, z.amplitude2, z.cycles2, z.phase2, true, s) +
                              noiseDraw() * z.noiseAmplitude * S;
        const int x = s.plotLeft + i;
        // This strip is twice as tall as a tone's. Without noise or distortion, two tones of
        // amplitude 1 peaking together reach 2S, and 2S over the scale 2S gives 2 * plotAmplitude
        // pixels.
        gfxLineTo(x, clampCoordinate(y - static_cast<std::int64_t>(roundToInt(v / scale * 2 * s.plotAmplitude))));
        gfxPutPixel(x, y, Colour::Black);
    }
}

void pulsePlot(std::int16_t p, std::int16_t b, const Settings& s) {
    const SynthesisState& z = synthesizer().synthesis;
    gfxSetColour(Colour::Black);
    gfxLine(kAxisLeft, p, kAxisRight, p);
    const long double S = s.signalScale;
    // The product in extended precision: a single-precision product can land on a half and
    // round the line one pixel off.
    const long double level = static_cast<long double>(s.plotAmplitude) * z.thresholdLevel;
    // Without noise the sum graph also draws a value v at plotAmplitude * v / S pixels, so the red
    // line lies at the threshold's height in that graph. plotAmplitude 30, S 1 and a threshold of
    // 0.5 put it 15 pixels above b.
    const int q = clampCoordinate(b - static_cast<std::int64_t>(roundToInt(level / S)));
    gfxSetColour(Colour::Red);
    gfxLine(kAxisLeft, q, kAxisRight, q);

    SingleTrace& trace = workbench().single;
    // Quantised once and stored, so the pulses drawn below, the counts in the header and the
    // points passed to the analysis belong to the same noise draws. Calling pulseHeaderText before
    // this assignment would describe the previous trace.
    trace = synthesizer().quantiseSingle();
    gfxSetColour(Colour::Blue);
    gfxMoveTo(s.plotLeft, p);
    for (int i = 0; i <= kLastPoint; ++i) {
        if (trace.points[static_cast<std::size_t>(i)] == 0) continue;
        const int x = s.plotLeft + i;
        gfxLine(x, p - 1, x, p - kPulseHeight);
    }
    textAt(kAxisLeft, p - 28, pulseHeaderText());
}

void runLengthPlot(std::int16_t y, const Settings& s) {
    gfxSetColour(Colour::Black);
    gfxLine(kAxisLeft, y, kAxisRight, y);

    // Pass 1: the bars with their lengths.
    gfxSetColour(Colour::Red);
    gfxMoveTo(s.plotLeft, y);
    runLengthPass(
        s,
        [y](int x, int length) {
            gfxSetColour(Colour::Red);
            gfxLine(x, y - 1, x, clampCoordinate(static_cast<std::int64_t>(y) - 1 - length));
            gfxSetColour(Colour::Black);
            // Puts the number above the bar's tip; the gap bars have theirs below. The setting
            // outlasts the callback, so it goes back to left and top after pass 1, because textAt
            // sets no justification of its own.
            gfxSetTextJustify(kJustifyCentre, kJustifyBottom);
            gfxOutTextXY(x, clampCoordinate(static_cast<std::int64_t>(y) - 1 - length), intToText(length));
        },
        [y](int x, int length) {
            gfxSetColour(Colour::Red);
            gfxLine(x, y + 1, x, clampCoordinate(static_cast<std::int64_t>(y) + 1 + length));
            gfxSetColour(Colour::Black);
            gfxSetTextJustify(kJustifyCentre, kJustifyTop);
            gfxOutTextXY(x, clampCoordinate(static_cast<std::int64_t>(y) + 1 + length), intToText(length));
        });

    // Pass 2: the tops of the pulse bars joined.
    gfxSetTextJustify(kJustifyLeft, kJustifyTop);
    gfxSetColour(Colour::Blue);
    gfxMoveTo(s.plotLeft, y);
    runLengthPass(
        s, [y](int x, int length) { gfxLineTo(x, clampCoordinate(static_cast<std::int64_t>(y) - 1 - length)); },
        [](int, int) {});

    // Pass 3: the bottoms of the gap bars joined.
    gfxSetColour(Colour::Blue);
    gfxMoveTo(s.plotLeft, y);
    runLengthPass(
        s, [](int, int) {},
        [y](int x, int length) { gfxLineTo(x, clampCoordinate(static_cast<std::int64_t>(y) + 1 + length)); });
}

void simulateSingle(Settings& s) {
    hideMouse();
    fillArea(0, 17, 639, 463, kSolid, Colour::Cyan);
    for (int a = 1; a <= 3; ++a) workbench().receiver.currentDecision[static_cast<std::size_t>(a)] = kNoDecision;
    if (!validCombination(s.singleCombination)) {
        showMouse();
        return;
    }
    synthesizer().prepareSynthesis(SynthesisMode::Single);
    const SynthesisState& z = synthesizer().synthesis;

    textAt(kAxisLeft, 25, singleHeaderText(s));
    std::int16_t b = s.stripY[1];
    if (s.showSines) {
        componentPlot(z.amplitude1, z.cycles1, z.phase1, s.stripY[1], s);
        componentPlot(z.amplitude2, z.cycles2, z.phase2, s.stripY[2], s);
        b = s.stripY[3];
    }
    auto line = static_cast<std::int16_t>(b + 80);
    const auto runLine = static_cast<std::int16_t>(line + 40);
    if (s.showSum) sumPlot(b, s);
    else line = b;
    pulsePlot(line, b, s);
    if (s.showPulse) runLengthPlot(runLine, s);
    s.signalSource = kSourceSingle;
    if (s.startupAuto) workbench().receiver.analyseSingle(workbench().single.points, z.singleDuration);
    showMouse();
}

} // namespace kalvar
