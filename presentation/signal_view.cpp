#include "presentation/signal_view.h"

#include "base/text_utils.h"
#include "platform/events.h"
#include "platform/graphics.h"

namespace kalvar {

// The mark now on the screen, kept so that the next markWindow can wipe it.
WindowMark windowMark;

namespace {

constexpr std::size_t kCaptionWidth = 20;

// The mark's geometry: the rows of the view as processing runs draw it.
constexpr int kMarkSamplesPerRow = 600;
constexpr int kMarkRowPitch = 13;
constexpr int kMarkTop = 40;
constexpr int kMarkLeft = 20;
// Equals kMarkLeft + kMarkSamplesPerRow; the three must change together or marks will wrap at the
// wrong place.
constexpr int kMarkRowEnd = 620;

// The progress panel (2, 32) - (152, 92) that no mark may touch.
constexpr int kPanelRight = 152;
constexpr int kPanelBottom = 92;

std::string cut(std::string text) {
    if (text.size() > kCaptionWidth) text.resize(kCaptionWidth);
    return text;
}

void piece(Colour colour, const std::string& text) {
    gfxSetColour(colour);
    gfxOutText(text);
}

// The sample as the view shows it: the active bit moved down to 0 or 1.
int pulseBit(std::uint8_t byte, const Settings& s) {
    // Keeps the shift in range. Below that, activeBitMask has to be the single bit numbered
    // activeBit, or the result is not 0 or 1 and the pulse height is wrong.
    if (s.activeBit > 15) return 0;
    return (byte & s.activeBitMask) >> s.activeBit;
}

// A horizontal piece of a mark, clipped around the progress panel.
void markLine(int x1, int x2, int y, Colour colour) {
    // The panel's left and top need no test, because marks start at x = 20 and y = 40, already
    // inside them. A line from 100 to 200 at y = 54 is drawn from 153 to 200.
    if (y <= kPanelBottom) {
        if (x2 <= kPanelRight) return;
        if (x1 <= kPanelRight) x1 = kPanelRight + 1;
    }
    gfxSetColour(colour);
    gfxLine(x1, y, x2, y);
}

void markDot(int x, int y) {
    if (y <= kPanelBottom && x <= kPanelRight) return;
    gfxPutPixel(x, y, Colour::Yellow);
}

} // namespace

SignalViewCaption signalViewCaption(const Settings& s) {
    SignalViewCaption c;
    if (s.signalLoaded) {
        c.label = "Loaded file ";
        c.name = s.loadFileName + "   ";
    } else if (s.saveMode == kSaveAuto || s.saveMode == kSaveAutoNumbered) {
        c.label = "Saved file ";
        c.name = s.saveFileName + "   ";
    }
    c.label = cut(c.label);
    c.name = cut(c.name);
    return c;
}

void drawSignalView(std::int16_t left, std::int16_t top, std::int16_t perRow, std::int16_t height, std::int16_t pitch,
                    const SampleArray& array, Settings& s) {
    if (s.pulseViewShown) return;
    hideMouse();
    const std::uint32_t n = array.count();
    const std::uint32_t rate = array.rate();
    // takeSignalHeader refuses what cannot be shown: no samples, more than the block holds, or
    // a sampling frequency of 0 (which a load refuses before it gets here).
    if (perRow < 1 || !takeSignalHeader(array, s)) {
        showMouse();
        return;
    }

    auto lastRow = static_cast<std::uint8_t>(n / static_cast<std::uint32_t>(perRow));
    if (static_cast<std::uint32_t>(lastRow) * static_cast<std::uint32_t>(perRow) >= n)
        lastRow = static_cast<std::uint8_t>(lastRow - 1);

    fillArea(0, 17, 639, 463, kSolid, Colour::Cyan);

    const SignalViewCaption caption = signalViewCaption(s);
    gfxSetFillStyle(kSolid, Colour::LightGrey);
    gfxBar(0, 17, 639, 29);
    gfxSetColour(Colour::Black);
    gfxLine(0, 29, 639, 29);
    gfxMoveTo(left, 20);
    piece(Colour::Blue, caption.label);
    piece(Colour::Black, caption.name);
    piece(Colour::Blue, "F=");
    piece(Colour::Black, intToText(static_cast<std::int32_t>(rate)));
    piece(Colour::Blue, "   P=");
    piece(Colour::Black, intToText(static_cast<std::int32_t>(n)));
    piece(Colour::Blue, "   T=");
    piece(Colour::Black, realToText(static_cast<double>(static_cast<long double>(n) / rate), 0, 3));
    piece(Colour::Blue, "   t=");
    piece(Colour::Black, realToText(static_cast<double>(static_cast<long double>(perRow) / rate), 0, 4));

    gfxSetTextJustify(kJustifyRight, kJustifyBottom);
    for (int row = 0; row <= lastRow && row < kSignalViewMaxRows; ++row) {
        const int y = top + pitch * row;
        gfxSetColour(Colour::Magenta);
        const std::uint32_t first = static_cast<std::uint32_t>(perRow) * static_cast<std::uint32_t>(row);
        for (int j = 1; j <= perRow; ++j) {
            const std::uint32_t index = first + static_cast<std::uint32_t>(j) - 1;
            if (index >= n) break;
            const int x = left + j - 1;
            const int b = pulseBit(array.sample(index + 1), s);
            gfxLine(x, y, x, y - b * height);
        }
        gfxSetColour(Colour::Black);
        gfxLine(left, y, left + perRow - 1, y);
        gfxOutTextXY(left, y + 2, intToText(row + 1));
    }
    gfxSetTextJustify(kJustifyLeft, kJustifyTop);

    s.pulseViewShown = true;
    s.signalSource = kSourceSampleArray;
    showMouse();
    clearEvent(currentEvent, evCommand);
}

void markWindow(std::uint32_t start, const Settings& s) {
    if (start < kFirstSampleOffset) return;
    // Samples before the window's first one.
    const std::int32_t first = static_cast<std::int32_t>(sampleNumberAt(start) - 1);
    const int y = ((first + 1) / kMarkSamplesPerRow) * kMarkRowPitch + kMarkTop;
    const int x1 = first % kMarkSamplesPerRow + kMarkLeft;
    int x2 = x1 + s.windowLength;

    const WindowMark old = windowMark; // wiped in the work area's cyan
    if (old.wrapEnd > 0) {
        markLine(old.x1, old.wrapEnd, old.y1 + 1, Colour::Cyan);
        markLine(kMarkLeft, old.x2, old.y2 + 1, Colour::Cyan);
    } else {
        markLine(old.x1, old.x2, old.y1 + 1, Colour::Cyan);
    }

    int wrapEnd = 0;
    int y2 = y;
    if (x2 > kMarkRowEnd) {
        markLine(x1, kMarkRowEnd, y + 1, Colour::Yellow);
        markLine(kMarkLeft, x2 - kMarkSamplesPerRow, y + 14, Colour::Yellow);
        wrapEnd = kMarkRowEnd;
        y2 = y + kMarkRowPitch;
        x2 -= kMarkSamplesPerRow;
    } else {
        markLine(x1, x2, y + 1, Colour::Yellow);
    }
    markDot(x1, y);
    markDot(x2, y2);
    windowMark = {static_cast<std::int16_t>(x1), static_cast<std::int16_t>(x2), static_cast<std::int16_t>(wrapEnd),
                  static_cast<std::int16_t>(y), static_cast<std::int16_t>(y2)};
}

} // namespace kalvar
