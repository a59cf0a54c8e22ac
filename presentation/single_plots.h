// The single simulation: one MF combination drawn as graphs across the work area.
//
// Every graph covers the combination's duration over 621 points, x = plotLeft .. plotLeft +
// 620: the two tones as separate oscillator traces, their sum with distortion and noise, the
// pulse train the quantiser makes of it with its threshold line, and the lengths of its pulses
// and gaps. The pulse graph also leaves the 621-point trace (workbench().single) that the single
// analysis works on. Each graph draws its own noise from the workbench's synthesizer.
#pragma once

#include <cstdint>
#include <string>

#include "base/settings.h"
#include "workbench/workbench.h"

namespace kalvar {

// The whole single simulation (the action of the single-simulation command): clears the
// work area, sets up the synthesis in single mode, draws the graphs the display switches ask
// for, sets signalSource to 1 and, with startupAuto, runs the single analysis.
void simulateSingle(Settings& s = workbench().settings);

// One tone: its header, then amplitude * sin(2 pi t c + phase) (plus its third harmonic when
// distortion is on) on the baseline y.
void componentPlot(float amplitude, float cycles, float phase, std::int16_t y,
                   const Settings& s = workbench().settings);
// Both tones with their harmonics and noise, scaled to the strip, on the baseline y.
void sumPlot(std::int16_t y, const Settings& s = workbench().settings);
// The quantised trace on the baseline p, with the threshold line drawn relative to the sum
// graph's baseline b. The synthesizer quantises the trace (Synthesizer::quantiseSingle) and it
// stays in the workbench (workbench().single), where the single analysis and the pulse header
// read it.
void pulsePlot(std::int16_t p, std::int16_t b, const Settings& s = workbench().settings);
// Pulse lengths as red bars above the baseline y, gap lengths below it, and the blue lines
// joining their ends.
void runLengthPlot(std::int16_t y, const Settings& s = workbench().settings);

// The texts of the graphs, from the synthesis state of the last prepareSynthesis.
std::string singleHeaderText(const Settings& s = workbench().settings);      // "N1 700+0,900+0; T=0.0400"
std::string componentHeaderText(float amplitude, float cycles, float phase); // " Oscil=..."
std::string sumHeaderText(const Settings& s = workbench().settings);         // "fs/2=...; S/N=..."
std::string pulseHeaderText();                                               // " Oscil=..; Freq=.. Count=.."

// The deviations the sum graph's header shows: of the half-sum, round((fs + d) / 2) - fs div 2
// with d = freqDev1 + freqDev2; of the half-difference, round((fr + (freqDev2 - freqDev1)) / 2)
// - fr div 2.
std::int32_t halfSumDeviation(const Settings& s = workbench().settings);
std::int32_t halfDifferenceDeviation(const Settings& s = workbench().settings);

} // namespace kalvar
