// The observer through which processing runs draw: every panel the layout places
// (run_layout.h) for a serial run, a construction and the single analysis goes to the real
// panels and the signal view, and the step mode waits for a key on the keyboard. The panels draw the program's own
// state: the global sample array and settings, the processing globals.
#pragma once

#include <cstdint>

#include "presentation/run_layout.h"

namespace kalvar {

class PanelObserver : public RunLayout {
public:
    void drawSignalView(std::int16_t left, std::int16_t top, std::int16_t samplesPerRow, std::int16_t pulseHeight,
                        std::int16_t rowPitch) override;
    void markWindow(std::uint32_t start) override;
    void drawProgressPanel(std::int16_t x, std::int16_t y) override;
    void drawProcessingPanel(std::int16_t x, std::int16_t y) override;
    void drawFrequencyDiagram(std::int16_t x, std::int16_t yBase, std::uint8_t pitch, std::uint8_t halfWidth,
                              std::int16_t height, std::uint8_t algorithm) override;
    void drawHeaderPanel(std::int16_t x, std::int16_t y, std::uint8_t algorithm) override;
    void drawNumberPanel(std::int16_t x, std::int16_t y, std::uint8_t algorithm) override;
    void drawRunListPanel(std::int16_t x, std::int16_t y, std::uint8_t algorithm) override;
    // Reads one key as the keyboard service gives it (extended keys 128 + scan code).
    std::uint8_t waitForKey() override;
};

// The program's observer, installed once at start-up; processing runs then draw on the screen.
void installPresentationObserver();

} // namespace kalvar
