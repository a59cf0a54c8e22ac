#include "acquisition/screen_saver.h"

#include <algorithm>

#include "base/settings.h"
#include "machine/display.h"
#include "machine/shared.h"
#include "platform/graphics.h"
#include "workbench/workbench.h"

namespace kalvar {

// Holds zeros until it is filled, which must happen before the first blackOut, or waking would
// load a black palette.
DacTable savedPalette{};
std::int8_t blackoutDelta = -63;

std::atomic<bool> screenAwake{true};
std::atomic<std::uint8_t> blinkBright{63};
std::atomic<std::uint8_t> blinkDim{42};
std::atomic<std::int32_t> saverCounter{0};
std::atomic<std::int32_t> saverLimit{0};
std::atomic<std::uint16_t> blinkCounter{0};

namespace {

// White shows DAC entry 63, light green entry 58, light red entry 60.
constexpr int kBlinkEntry = 63;
constexpr int kTitleEntry = 58;
constexpr int kBlackOutTextEntry = 60;
constexpr int kBlackOutTextX = 257, kBlackOutTextY = 162;
constexpr int kTitleX = 511, kTitleY = 3;

constexpr std::uint8_t kAwakeBright = 63;
constexpr std::uint8_t kAwakeDim = 42;
constexpr int kDarkBrightStep = 32; // bright = dim + 32 while dark

void setGrey(int entry, std::uint8_t level) { gfxSetRgbPalette(entry, level, level, level); }

std::uint8_t clampComponent(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 63)); }

void writeSaverTexts(Colour blackOutColour, Colour titleColour) {
    gfxSetTextJustify(kJustifyLeft, kJustifyTop);
    gfxSetColour(blackOutColour);
    gfxOutTextXY(kBlackOutTextX, kBlackOutTextY, kBlackOutText);
    gfxSetColour(titleColour);
    gfxOutTextXY(kTitleX, kTitleY, kProgramTitle);
}

} // namespace

void saveDacPalette(int first, int count, DacEntry* table) {
    for (int i = 0; i < count; ++i) machine::getDacEntry(first + i, table[i].r, table[i].g, table[i].b);
}

void loadDacPalette(int first, int count, int delta, const DacEntry* table) {
    for (int i = 0; i < count; ++i) {
        const DacEntry& e = table[i];
        // The sum is formed as an int, so 40 - 63 gives -23 and clamps to 0 instead of wrapping.
        machine::setDacEntry(first + i, clampComponent(e.r + delta), clampComponent(e.g + delta),
                             clampComponent(e.b + delta));
    }
}

void saverBlinkTick() {
    const std::int32_t counted = saverCounter.load(std::memory_order_relaxed);
    // Stopping at the limit prevents overflow and keeps the blackOut condition true until
    // wakeScreen restarts the count.
    if (counted < saverLimit.load(std::memory_order_relaxed))
        saverCounter.store(counted + 1, std::memory_order_relaxed);

    const std::uint16_t perSecond = workbench().settings.ticksPerSecond;
    // waitForSynchro starts this counter at ticksPerSecond - 1, so the first tick of the wait
    // shows the bright level.
    const auto blink = static_cast<std::uint16_t>(blinkCounter.load(std::memory_order_relaxed) + 1);
    if (blink == perSecond) {
        blinkCounter.store(1, std::memory_order_relaxed);
        setGrey(kBlinkEntry, blinkBright.load(std::memory_order_relaxed));
        return;
    }
    blinkCounter.store(blink, std::memory_order_relaxed);
    if (blink == perSecond / 2) setGrey(kBlinkEntry, blinkDim.load(std::memory_order_relaxed));
}

void blackOut() {
    if (!screenAwake.load()) return;
    // With a delta of -63, dim is -63 + 42 = -21, stored as 0, and bright becomes 0 + 32 = 32.
    const int dim = blackoutDelta + kAwakeDim;
    blinkDim.store(static_cast<std::uint8_t>(dim > 0 ? dim : 0));
    blinkBright.store(static_cast<std::uint8_t>(std::min(blinkDim.load() + kDarkBrightStep, 63)));
    loadDacPalette(0, 256, blackoutDelta, savedPalette.data());
    const std::uint8_t bright = blinkBright.load();
    // The text entries are set after the palette load, which would otherwise overwrite them.
    setGrey(kTitleEntry, bright);
    gfxSetRgbPalette(kBlackOutTextEntry, bright, 0, 0);
    writeSaverTexts(Colour::LightRed, Colour::LightGreen);
    screenAwake.store(false);
}

void wakeScreen() {
    {
        machine::InterruptGuard noTicks;
        saverCounter.store(1);
    }
    if (screenAwake.load()) return;
    blinkBright.store(kAwakeBright);
    blinkDim.store(kAwakeDim);
    loadDacPalette(0, 256, 0, savedPalette.data());
    setGrey(kBlinkEntry, 63);
    writeSaverTexts(Colour::LightGrey, Colour::LightGrey); // erased: the grey of the box and the title bar
    screenAwake.store(true);
}

void resetScreenSaverState() {
    screenAwake.store(true);
    blinkBright.store(kAwakeBright);
    blinkDim.store(kAwakeDim);
    saverCounter.store(0);
    saverLimit.store(0);
    blinkCounter.store(0);
}

} // namespace kalvar
