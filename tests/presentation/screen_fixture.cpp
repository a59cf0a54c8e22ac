#include "tests/support/offscreen_machine.h"
#include "screen_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/settings.h"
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

namespace kalvar::test {

void ScreenTest::SetUpTestSuite() { startOffscreenMachine("presentation"); }

void ScreenTest::SetUp() {
    resetSettings();
    sampleArray.clear();
    seedRandom(20261220);
    windowMark = {};
    windowNumber = 0;
    oscillatorValues.fill(0);
    currentDecision.fill(0);
    resetConstruction();
    currentEvent = {};
    setProcessingObserver(nullptr);
    gfxSetTextJustify(kJustifyLeft, kJustifyTop);
    gfxSetFillStyle(1, kUntouched);
    gfxBar(0, 0, 639, 479);
}

std::uint8_t pixel(int x, int y) { return machine::getPixel(x, y); }

int countColour(int x1, int y1, int x2, int y2, std::uint8_t colour) {
    int n = 0;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (pixel(x, y) == colour) ++n;
    return n;
}

namespace {

template <typename IsSet>
char readCell(int x, int y, IsSet isSet) {
    std::uint8_t rows[8];
    for (int r = 0; r < 8; ++r) {
        std::uint8_t bits = 0;
        for (int c = 0; c < 8; ++c)
            if (isSet(machine::getPixel(x + c, y + r))) bits |= static_cast<std::uint8_t>(0x80u >> c);
        rows[r] = bits;
    }
    const std::uint8_t* font = machine::romFont8x8();
    auto matches = [&](int ch) {
        for (int r = 0; r < 8; ++r)
            if (font[ch * 8 + r] != rows[r]) return false;
        return true;
    };
    for (int ch = 32; ch < 127; ++ch)
        if (matches(ch)) return static_cast<char>(ch);
    return '\x7f';
}

template <typename IsSet>
std::string readCells(int x, int y, std::size_t length, IsSet isSet) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += readCell(x + static_cast<int>(i) * 8, y, isSet);
    return out;
}

} // namespace

std::string readText(int x, int y, std::size_t length, std::uint8_t colour) {
    return readCells(x, y, length, [colour](std::uint8_t p) { return p == colour; });
}

std::string readTextOver(int x, int y, std::size_t length, std::uint8_t background) {
    return readCells(x, y, length, [background](std::uint8_t p) { return p != background; });
}

bool glyphDrawn(int x, int y, char ch, std::uint8_t colour) {
    const std::uint8_t* glyph = machine::romFont8x8() + static_cast<unsigned char>(ch) * 8;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if ((glyph[r] & (0x80u >> c)) && machine::getPixel(x + c, y + r) != colour) return false;
    return true;
}

std::optional<Point> findText(int x1, int y1, int x2, int y2, const std::string& text, std::uint8_t colour) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (readText(x, y, text.size(), colour) == text) return Point{x, y};
    return std::nullopt;
}

void saveScreen(const std::string& name) {
    mkdir("screens", 0755);
    std::string error;
    EXPECT_TRUE(machine::saveScreenshot("screens/" + name + ".png", &error)) << error;
}

} // namespace kalvar::test
