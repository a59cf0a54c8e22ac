#include "presentation/run_layout.h"

#include "processing/receiver.h"

namespace kalvar {

void RunLayout::runStarted(const Receiver&) { drawSignalView(20, 40, 600, 6, 13); }

void RunLayout::windowStarted(const Receiver& rx, std::uint32_t start) {
    if (rx.settings().showIntervalTrace) markWindow(start);
}

void RunLayout::windowEstimated(const Receiver& rx, int algorithm) {
    const ScreenPlace* place = screenPlace(algorithm);
    if (place == nullptr || !rx.settings().showFrequencyDiagram) return;
    drawFrequencyDiagram(place->diagramX, kDiagramBase, kDiagramPitch, kDiagramHalfWidth, kDiagramHeight,
                         static_cast<std::uint8_t>(algorithm));
}

void RunLayout::windowFinished(const Receiver&) { drawProgressPanel(2, 32); }

void RunLayout::constructed(const Receiver& rx, int algorithm) {
    const ScreenPlace* place = screenPlace(algorithm);
    if (place == nullptr) return;
    const auto a = static_cast<std::uint8_t>(algorithm);
    const std::int16_t x = 2, y = place->constructionY;
    drawHeaderPanel(x, y, a);
    drawNumberPanel(x, static_cast<std::int16_t>(y + 14), a);
    if (rx.settings().showProcessLevel > 1) drawRunListPanel(x, static_cast<std::int16_t>(y + 42), a);
}

void RunLayout::singleEstimated(const Receiver& rx, int algorithm) {
    const ScreenPlace* place = screenPlace(algorithm);
    if (place == nullptr || place->singleDiagramX < 0 || !rx.settings().showFrequencyDiagram) return;
    drawFrequencyDiagram(place->singleDiagramX, kDiagramBase, kDiagramPitch, kDiagramHalfWidth, kDiagramHeight,
                         static_cast<std::uint8_t>(algorithm));
}

void RunLayout::singleAnalysed(const Receiver&) { drawProcessingPanel(487, 19); }

} // namespace kalvar
