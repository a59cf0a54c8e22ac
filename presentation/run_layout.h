// Where a processing run is drawn: the screen places of the receivers the screens show, and the
// observer that turns what a run tells (processing/observer.h) into the panels it draws, each
// at its place.
//
// RunLayout decides what is drawn and where; the drawing itself is its virtual draw methods,
// which PanelObserver (panel_observer.h) gives the real panels and a test may record. What the
// layout draws follows the receiver's settings at the moment of the call: the window mark when
// showIntervalTrace is set, the frequency diagram when showFrequencyDiagram is, the run list
// when showProcessLevel is above 1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "processing/observer.h"
#include "processing/receivers.h"

namespace kalvar {

// The places of one receiver on the screen.
struct ScreenPlace {
    int receiver;                // its number (receivers.h)
    std::int16_t constructionY;  // its header, number and run-list panels, at x = 2
    std::int16_t diagramX;       // its frequency diagram of a window
    std::int16_t singleDiagramX; // its frequency diagram of the single combination (-1: none)
    std::int16_t resultColumn;   // its column in the processing and progress panels' rows
};

// One place per receiver whose row says the screens show it, in number order.
inline constexpr std::array kScreenPlaces{
    ScreenPlace{1, 32, 21, 10, 80},
    ScreenPlace{2, 164, 181, 170, 104},
    ScreenPlace{3, 296, 341, -1, 128},
};

// The place of a receiver, or nothing when the screens do not show it.
constexpr const ScreenPlace* screenPlace(int receiver) {
    for (const ScreenPlace& p : kScreenPlaces) {
        if (p.receiver == receiver) return knownAlgorithm(receiver) && receiverRow(receiver).onScreen ? &p : nullptr;
    }
    return nullptr;
}

// Every receiver the screens show has its place, and every place is of such a receiver.
constexpr bool screenPlacesMatchTheReceivers() {
    int shown = 0;
    for (const ReceiverRow& r : kReceivers) shown += r.onScreen ? 1 : 0;
    if (shown != static_cast<int>(kScreenPlaces.size())) return false;
    for (const ScreenPlace& p : kScreenPlaces) {
        if (!knownAlgorithm(p.receiver) || !receiverRow(p.receiver).onScreen) return false;
    }
    return true;
}
static_assert(screenPlacesMatchTheReceivers(), "each receiver the screens show needs its ScreenPlace");

// The frequency diagram's rows and bars.
inline constexpr std::int16_t kDiagramBase = 451;
inline constexpr std::uint8_t kDiagramPitch = 25;
inline constexpr std::uint8_t kDiagramHalfWidth = 11;
inline constexpr std::int16_t kDiagramHeight = 100;

class RunLayout : public ProcessingObserver {
public:
    void runStarted(const Receiver& rx) override;
    void windowStarted(const Receiver& rx, std::uint32_t start) override;
    void windowEstimated(const Receiver& rx, int algorithm) override;
    void windowFinished(const Receiver& rx) override;
    void constructed(const Receiver& rx, int algorithm) override;
    void singleEstimated(const Receiver& rx, int algorithm) override;
    void singleAnalysed(const Receiver& rx) override;

    // The drawing, at the places the layout gives.
    virtual void drawSignalView(std::int16_t /*left*/, std::int16_t /*top*/, std::int16_t /*samplesPerRow*/,
                                std::int16_t /*pulseHeight*/, std::int16_t /*rowPitch*/) {}
    virtual void markWindow(std::uint32_t /*start*/) {}
    virtual void drawProgressPanel(std::int16_t /*x*/, std::int16_t /*y*/) {}
    virtual void drawProcessingPanel(std::int16_t /*x*/, std::int16_t /*y*/) {}
    virtual void drawFrequencyDiagram(std::int16_t /*x*/, std::int16_t /*yBase*/, std::uint8_t /*pitch*/,
                                      std::uint8_t /*halfWidth*/, std::int16_t /*height*/, std::uint8_t /*algorithm*/) {
    }
    virtual void drawHeaderPanel(std::int16_t /*x*/, std::int16_t /*y*/, std::uint8_t /*algorithm*/) {}
    virtual void drawNumberPanel(std::int16_t /*x*/, std::int16_t /*y*/, std::uint8_t /*algorithm*/) {}
    virtual void drawRunListPanel(std::int16_t /*x*/, std::int16_t /*y*/, std::uint8_t /*algorithm*/) {}
};

} // namespace kalvar
