#include "presentation/panel_observer.h"

#include "platform/events.h"
#include "presentation/result_panels.h"
#include "presentation/signal_view.h"
#include "workbench/workbench.h"

namespace kalvar {

void PanelObserver::drawSignalView(std::int16_t left, std::int16_t top, std::int16_t samplesPerRow,
                                   std::int16_t pulseHeight, std::int16_t rowPitch) {
    // The kalvar:: qualifier picks the free function. An unqualified name would find this method
    // first and, with the same five arguments, call itself without end.
    kalvar::drawSignalView(left, top, samplesPerRow, pulseHeight, rowPitch);
}

void PanelObserver::markWindow(std::uint32_t start) { kalvar::markWindow(start); }

void PanelObserver::drawProgressPanel(std::int16_t x, std::int16_t y) { kalvar::drawProgressPanel(x, y); }

void PanelObserver::drawProcessingPanel(std::int16_t x, std::int16_t y) { kalvar::drawProcessingPanel(x, y); }

void PanelObserver::drawFrequencyDiagram(std::int16_t x, std::int16_t yBase, std::uint8_t pitch, std::uint8_t halfWidth,
                                         std::int16_t height, std::uint8_t algorithm) {
    kalvar::drawFrequencyDiagram(x, yBase, pitch, halfWidth, height, algorithm);
}

void PanelObserver::drawHeaderPanel(std::int16_t x, std::int16_t y, std::uint8_t algorithm) {
    kalvar::drawHeaderPanel(x, y, algorithm);
}

void PanelObserver::drawNumberPanel(std::int16_t x, std::int16_t y, std::uint8_t algorithm) {
    kalvar::drawNumberPanel(x, y, algorithm);
}

void PanelObserver::drawRunListPanel(std::int16_t x, std::int16_t y, std::uint8_t algorithm) {
    kalvar::drawRunListPanel(x, y, algorithm);
}

std::uint8_t PanelObserver::waitForKey() {
    // The window's close button ends the step-by-step showing as Esc does; the main loop then
    // asks whether to quit.
    if (!waitForKeyOrClose()) return kKeyEsc;
    std::uint16_t code = 0;
    readKeyCode(code);
    return static_cast<std::uint8_t>(code >> 8);
}

void installPresentationObserver() {
    // Static, so that the address given to the receiver stays valid after this function returns. A
    // second call installs the same object.
    static PanelObserver observer;
    workbench().receiver.setObserver(&observer);
}

} // namespace kalvar
