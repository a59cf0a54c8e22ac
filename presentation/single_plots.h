// The single simulation: one MF combination drawn as graphs across the work area.
//
// Every graph covers the combination's duration over 621 points, x = plotLeft .. plotLeft +
// 620: the two tones as separate oscillator traces, their sum with distortion and noise, the
// pulse train the quantiser makes of it with its threshold line, and the lengths of its pulses
// and gaps. The pulse graph also leaves the 621-point trace (pulseTrace) that the single
// analysis works on. Each graph draws its own noise.
#pragma once

#include <cstdint>
#include <string>

#include "base/settings.h"

namespace kalvar {

// Points of the pulse trace at 1, and the changes between 0 and 1 along it (the first rise
// included), as the last pulse graph counted them.
extern std::uint16_t pulseCount;
extern std::int32_t edgeCount;

// The whole single simulation (the action of the single-simulation command): clears the
// work area, sets up the synthesis in single mode, draws the graphs the display switches ask
// for, sets signalSource to 1 and, with startupAuto, runs the single analysis.
void simulateSingle(Settings& s = settings);

// One tone: its header, then amplitude * sin(2 pi t c + phase) (plus its third harmonic when
// distortion is on) on the baseline y.
void componentPlot(float amplitude, float cycles, float phase, std::int16_t y, const Settings& s = settings);
// Both tones with their harmonics and noise, scaled to the strip, on the baseline y.
void sumPlot(std::int16_t y, const Settings& s = settings);
// The quantised trace on the baseline p, with the threshold line drawn relative to the sum
// graph's baseline b; fills pulseTrace, pulseCount and edgeCount.
void pulsePlot(std::int16_t p, std::int16_t b, const Settings& s = settings);
// Pulse lengths as red bars above the baseline y, gap lengths below it, and the blue lines
// joining their ends.
void runLengthPlot(std::int16_t y, const Settings& s = settings);

// The texts of the graphs, from the synthesis state of the last prepareSynthesis.
std::string singleHeaderText(const Settings& s = settings);             // "N1 700+0,900+0; T=0.0400"
std::string componentHeaderText(float amplitude, float cycles, float phase);  // " Oscil=..."
std::string sumHeaderText(const Settings& s = settings);                // "fs/2=...; S/N=..."
std::string pulseHeaderText();                                          // " Oscil=..; Freq=.. Count=.."

// The deviations the sum graph's header shows: of the half-sum, round((fs + d) / 2) - fs div 2
// with d = freqDev1 + freqDev2; of the half-difference, round((fr + (freqDev2 - freqDev1)) / 2)
// - fr div 2.
std::int32_t halfSumDeviation(const Settings& s = settings);
std::int32_t halfDifferenceDeviation(const Settings& s = settings);

} // namespace kalvar
