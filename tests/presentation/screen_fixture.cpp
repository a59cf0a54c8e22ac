/*
 * Puts the shared workbench and the offscreen screen into a known state before a test and reads
 * drawn pixels back as text. The readers differ only in the pixel test they hand to textAt, and
 * findText repeats readText at successive positions.
 */
#include "tests/support/glyphs.h"
#include "tests/support/offscreen_machine.h"
#include "screen_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/settings.h"
#include "machine/machine.h"
#include "platform/events.h"
#include "platform/graphics.h"
#include "presentation/signal_view.h"
#include "processing/construction.h"
#include "processing/estimation.h"
#include "processing/observer.h"
#include "processing/runs.h"
#include "signal/random.h"
#include "signal/sample_array.h"
#include "workbench/workbench.h"

namespace kalvar::test {

void ScreenTest::SetUpTestSuite() { startOffscreenMachine("presentation"); }

void ScreenTest::SetUp() {
    resetSettings(workbench().settings);
    workbench().sampleArray.clear();
    workbench().synthesizer.random.seed(20261220);
    windowMark = {};
    workbench().receiver.windowNumber = 0;
    workbench().receiver.oscillatorValues.fill(0);
    workbench().receiver.currentDecision.fill(0);
    workbench().receiver.resetConstruction();
    currentEvent = {};
    // Detaches an observer that an earlier test may have left, so it cannot react to this one.
    workbench().receiver.setObserver(nullptr);
    gfxSetTextJustify(kJustifyLeft, kJustifyTop);
    gfxSetFillStyle(1, Colour{kUntouched});
    // Both corners are included, so the bar covers all 640 by 480 pixels.
    gfxBar(0, 0, 639, 479);
}

std::string readText(int x, int y, std::size_t length, std::uint8_t colour) {
    return textAt(x, y, length, [colour](int px, int py) { return machine::getPixel(px, py) == colour; });
}

std::string readTextOver(int x, int y, std::size_t length, std::uint8_t background) {
    return textAt(x, y, length, [background](int px, int py) { return machine::getPixel(px, py) != background; });
}

bool glyphDrawn(int x, int y, char ch, std::uint8_t colour) {
    // Eight bytes per character: 'A' (65) starts at byte 520. The cast keeps codes above 127 from
    // giving a negative offset.
    const std::uint8_t* glyph = machine::romFont8x8() + static_cast<unsigned char>(ch) * 8;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if ((glyph[r] & (0x80u >> c)) && machine::getPixel(x + c, y + r) != colour) return false;
    return true;
}

std::optional<Point> findText(int x1, int y1, int x2, int y2, const std::string& text, std::uint8_t colour) {
    // Goes row by row, bounds included, so the topmost match wins and then the leftmost.
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (readText(x, y, text.size(), colour) == text) return Point{x, y};
    return std::nullopt;
}

void saveScreen(const std::string& name) {
    // The result is ignored because the folder may already exist; if it cannot be created, the
    // save below fails.
    mkdir("screens", 0755);
    std::string error;
    EXPECT_TRUE(machine::saveScreenshot("screens/" + name + ".png", &error)) << error;
}

} // namespace kalvar::test
