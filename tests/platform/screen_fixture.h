// A private machine with the offscreen display in the 640x480 mode, the graphics library
// initialised and the ROM font selected: the screen as the program sees it after start-up.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/graphics.h"
#include "platform/text_writer.h"

namespace kalvar::testing {

inline constexpr int kW = machine::kScreenWidth;
inline constexpr int kH = machine::kScreenHeight;

using Frame = std::vector<std::uint8_t>;

inline Frame copyFrame() { return Frame(machine::framebuffer(), machine::framebuffer() + kW * kH); }

// Every pixel a different-looking colour, so that a write that disturbs a neighbour shows.
inline void paintBackdrop() {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) machine::putPixel(x, y, static_cast<std::uint8_t>((x * 7 + y * 3) % 16));
}

class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KALVAR_VIDEO", "offscreen", 1);
        std::string error;
        ASSERT_TRUE(machine::machineStart({machine::Role::Detached, ""}, &error)) << error;
        ASSERT_TRUE(gfxRegisterDriver());
        gfxInit(kAdapterVga, kGfxVgaHi, "");
        ASSERT_EQ(gfxResult(), kGfxOk);
        selectRomFont(1);
        setTextColours(Colour::White, Colour::Black);
        setTextShadow(Colour::Black);
        textRasterOp = 0;
    }
    void TearDown() override {
        gfxClose();
        machine::machineStop();
    }
};

} // namespace kalvar::testing
