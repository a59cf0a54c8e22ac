// The screen saver and the blinking prompt of the recording's wait.
//
// Both work on the VGA colour table (the DAC), never on the picture: the saver dims every DAC
// entry by blackoutDelta (-63 makes them all black) and lights two entries again for the texts
// "Screen black out" (colour 12) and the program title (colour 10); waking loads the palette
// saved at start-up back. The blink flips DAC entry 63 (colour 15) between blinkBright and
// blinkDim twice a second, so white text flashes. Nothing has to be redrawn when the screen
// comes back.
//
// The saver and blink tick runs on the timer tick, holding the interrupt lock; the main line
// changes the 32-bit saverCounter only with interrupts disabled. Every shared value is an
// atomic, so either side may read it at any time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace kalvar {

// One DAC entry, each component 0..63.
struct DacEntry {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const DacEntry&, const DacEntry&) = default;
};
using DacTable = std::array<DacEntry, 256>;

// The palette as it was at start-up (256 entries), what the wake-up loads back.
extern DacTable savedPalette;
// Brightness change the saver applies to every DAC component.
extern std::int8_t blackoutDelta; // -63

extern std::atomic<bool> screenAwake;          // the normal palette is shown
extern std::atomic<std::uint8_t> blinkBright;  // grey of colour 15 in the first half second
extern std::atomic<std::uint8_t> blinkDim;     // ... and in the second
extern std::atomic<std::int32_t> saverCounter; // idle ticks, counted up to saverLimit
extern std::atomic<std::int32_t> saverLimit;
extern std::atomic<std::uint16_t> blinkCounter; // ticks within the blink's second

// The texts of the dimmed screen.
inline constexpr const char* kBlackOutText = "Screen black out";
inline constexpr const char* kProgramTitle = "Program \"Kalvar\"";

// Reads count DAC entries from first on into table[0 .. count-1] (the video BIOS block read).
void saveDacPalette(int first, int count, DacEntry* table);
// Writes DAC entries first .. first + count - 1 from table[0 .. count-1], each component plus
// delta and clamped to 0..63 (the video BIOS block write).
void loadDacPalette(int first, int count, int delta, const DacEntry* table);

// One tick of the wait: the idle count up to saverLimit, and the blink of DAC entry 63 (bright
// when blinkCounter reaches ticksPerSecond, dim when it reaches half of it).
void saverBlinkTick();

// Dims the whole palette and shows "Screen black out" and the program title in the two
// entries left lit; nothing when the screen is already dark.
void blackOut();
// Restarts the idle count and, when the screen is dark, loads the saved palette back and
// erases the two texts.
void wakeScreen();

// Back to the start values (tests); the saved palette is kept.
void resetScreenSaverState();

} // namespace kalvar
