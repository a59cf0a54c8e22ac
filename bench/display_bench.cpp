// Scan-out of a full 640x480 frame (palette and DAC lookup, cursor overlay) as the display
// thread does it about 60 times a second, and the text writer drawing one 80-character line,
// byte-aligned and shifted, opaque and transparent.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/display.h"
#include "machine/machine.h"
#include "machine/mouse.h"
#include "platform/graphics.h"
#include "platform/text_writer.h"

namespace {

// Both benchmarks share one offscreen machine, started on first use and stopped at program exit.
// Its constructor paints the whole screen and shows the cursor, so the scan-out has a varied
// picture to convert; the text benchmark then writes over that same screen.
struct Machine {
    Machine() {
        setenv("KALVAR_VIDEO", "offscreen", 1);
        std::string error;
        if (!machine::machineStart({machine::Role::Detached, ""}, &error)) std::abort();
        kalvar::gfxRegisterDriver();
        kalvar::gfxInit(kalvar::kAdapterVga, kalvar::kGfxVgaHi, "");
        kalvar::selectRomFont(1);
        // Colours change every 8 pixels and move on by one each row: x = 20, y = 15 gives (2 + 15)
        // % 16 = 1.
        for (int y = 0; y < machine::kScreenHeight; ++y)
            for (int x = 0; x < machine::kScreenWidth; ++x)
                machine::putPixel(x, y, static_cast<std::uint8_t>((x / 8 + y) % 16));
        machine::mouseReset();
        machine::mouseShow();
    }
    ~Machine() { machine::machineStop(); }
};

Machine& theMachine() {
    static Machine m;
    return m;
}

void BM_ScanOutFullFrame(benchmark::State& state) {
    // Called ahead of the loop so that starting the machine and painting are not timed.
    theMachine();
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(machine::kScreenWidth) * machine::kScreenHeight * 3);
    for (auto _ : state) {
        machine::scanOut(rgb.data(), true);
        benchmark::DoNotOptimize(rgb.data());
    }
    state.SetItemsProcessed(state.iterations() * machine::kScreenWidth * machine::kScreenHeight);
}
BENCHMARK(BM_ScanOutFullFrame)->Unit(benchmark::kMicrosecond);

void BM_WriteText80Columns(benchmark::State& state) {
    theMachine();
    const int x = static_cast<int>(state.range(0));
    const std::uint8_t back = static_cast<std::uint8_t>(state.range(1));
    // From x = 3, 79 characters of 8 pixels end at 635; an 80th would pass the right edge at 640.
    const std::string line(80 - (x ? 1 : 0), 'W');
    kalvar::setTextColours(kalvar::Colour::Blue, kalvar::Colour{back});
    for (auto _ : state) kalvar::writeText(static_cast<std::int16_t>(x), 200, line);
    // Counting characters keeps the 79- and 80-character rows comparable.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
    state.SetLabel(std::string(x % 8 ? "shifted" : "aligned") + (back == 255 ? ", transparent" : ", opaque"));
}
// Each pair is the starting x, then the background, where 255 means transparent.
BENCHMARK(BM_WriteText80Columns)
    ->Args({0, 7})
    ->Args({0, 255})
    ->Args({3, 7})
    ->Args({3, 255})
    ->Unit(benchmark::kMicrosecond);

} // namespace
