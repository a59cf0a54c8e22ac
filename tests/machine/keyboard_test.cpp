/*
 * Checks the way of a keystroke from its delivery to a program's read. keyboardDeliver and
 * typeKeyWord bring in strokes that change the shift flags and fill the key buffer, biosStoreKey
 * puts a key word there directly, and biosReadKey takes the words out in order. The tests also
 * read the indices and flags straight from the BIOS data area. The last ones cover a program's own
 * keyboard hook, the waking of a waiting reader and the interrupt lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "machine_fixture.h"

namespace machine {
namespace {

using testing::DetachedMachine;

class BiosKeyboard : public DetachedMachine {
protected:
    void SetUp() override {
        DetachedMachine::SetUp();
        // The process id keeps test processes that run side by side out of each other's pictures.
        shotDir = std::filesystem::temp_directory_path() / ("kalvar-shots-" + std::to_string(getpid()));
        std::filesystem::create_directories(shotDir);
        setenv("KALVAR_SCREENSHOT_DIR", shotDir.c_str(), 1);
    }
    void TearDown() override {
        std::filesystem::remove_all(shotDir);
        unsetenv("KALVAR_SCREENSHOT_DIR");
        DetachedMachine::TearDown();
    }
    std::filesystem::path shotDir;
};

TEST_F(BiosKeyboard, StartsEmptyWithHeadAndTailAtTheFirstSlot) {
    EXPECT_EQ(bdaRead16(bda::kKbdHead), 0x1E);
    EXPECT_EQ(bdaRead16(bda::kKbdTail), 0x1E);
    EXPECT_EQ(bdaRead8(bda::kCharHeight), 8);
    EXPECT_FALSE(biosKeyAvailable());
}

// The indices step through 16 even offsets, 0x1E to 0x3C. Equal head and tail mean an empty
// buffer, so one slot has to stay free and 15 keys fit.
TEST_F(BiosKeyboard, HoldsFifteenKeysAndDropsTheSixteenth) {
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(biosStoreKey(static_cast<std::uint16_t>(0x1E61 + i))) << i;
    EXPECT_FALSE(biosStoreKey(0x2D00));
    for (int i = 0; i < 15; ++i) EXPECT_EQ(biosReadKey(), 0x1E61 + i);
    EXPECT_FALSE(biosKeyAvailable());
}

TEST_F(BiosKeyboard, KeepsOrderAcrossTheWrap) {
    // 80 keys pass through 16 slots, five times round, with at most two waiting.
    for (std::uint16_t i = 0; i < 40; ++i) {
        ASSERT_TRUE(biosStoreKey(static_cast<std::uint16_t>(0x100 + i)));
        ASSERT_TRUE(biosStoreKey(static_cast<std::uint16_t>(0x200 + i)));
        EXPECT_EQ(biosReadKey(), 0x100 + i);
        EXPECT_EQ(biosReadKey(), 0x200 + i);
    }
    std::uint16_t head = bdaRead16(bda::kKbdHead);
    EXPECT_TRUE(head >= 0x1E && head <= 0x3C && head % 2 == 0);
}

TEST_F(BiosKeyboard, ScreenshotKeyNeverReachesTheProgram) {
    typeKeyWord(0x5800); // typed: screenshot, nothing in the buffer
    EXPECT_FALSE(biosKeyAvailable());
    ASSERT_TRUE(biosStoreKey(0x5800)); // found in the buffer (a key script typed it)
    // An ordinary key behind the screenshot word shows that the word is skipped and does not end
    // the read.
    ASSERT_TRUE(biosStoreKey(0x1E61));
    EXPECT_TRUE(biosKeyAvailable());
    EXPECT_EQ(biosReadKey(), 0x1E61);
    EXPECT_TRUE(std::filesystem::exists(shotDir / "kalvar-000.png"));
    EXPECT_TRUE(std::filesystem::exists(shotDir / "kalvar-001.png"));
}

TEST_F(BiosKeyboard, ShiftFlagsFollowHeldKeysAndLockToggles) {
    struct Step {
        std::uint8_t scan;
        std::uint8_t flagsAfter;
    };
    const Step steps[] = {
        {0x2A, 0x02}, {0x1D, 0x06}, {0x9D, 0x02}, {0xAA, 0x00}, // Shift, Ctrl held and let go
        {0x38, 0x08}, {0xB8, 0x00},                             // Alt
        {0x3A, 0x40}, {0x3A, 0x40}, {0xBA, 0x40},               // Caps on; auto-repeat keeps it
        {0x3A, 0x00}, {0xBA, 0x00},                             // Caps off
        {0x45, 0x20}, {0xC5, 0x20}, {0x46, 0x30}, {0xC6, 0x30}, // Num, Scroll on
    };
    for (const auto& s : steps) {
        // A release is the press code plus 0x80, as 0x2A and 0xAA for Shift. The key word 0 puts
        // nothing in the buffer, so the read after the loop finds Insert first.
        keyboardDeliver({s.scan, 0});
        EXPECT_EQ(bdaRead8(bda::kShiftFlags), s.flagsAfter) << std::hex << int(s.scan);
    }
    keyboardDeliver({0x52, 0x5200}); // Insert toggles its flag and is a key too
    EXPECT_EQ(bdaRead8(bda::kShiftFlags), 0xB0);
    EXPECT_EQ(biosReadKey(), 0x5200);
}

TEST_F(BiosKeyboard, TypedKeyWordGetsItsScanCodeAndReachesTheBuffer) {
    typeKeyWord(0x3B00);
    typeKeyWord('a');
    EXPECT_EQ(biosReadKey(), 0x3B00);
    EXPECT_EQ(biosReadKey(), 'a');
    EXPECT_EQ(inb(0x60), 0x9E); // the last stroke was the release of A
}

// The hook takes no arguments, so it hands its strokes to the test through this global.
std::vector<KeyStroke> g_hooked;
void recordingHook() {
    KeyStroke s;
    EXPECT_EQ(inb(0x60), 0x1E);
    ASSERT_TRUE(takeHookedStroke(s));
    EXPECT_FALSE(takeHookedStroke(s)); // one stroke per interrupt
    g_hooked.push_back(s);
    if (s.keyWord == 0x1E61) chainKeyboard(Vector{}); // pass this one on to the BIOS
}

TEST_F(BiosKeyboard, OwnHookRunsForEachStrokeAndCanChainToTheBios) {
    g_hooked.clear();
    setVector(kVectorKeyboard, {selfPid(), registerRoutine(recordingHook)});
    keyboardDeliver({0x1E, 0x1E61});
    // The hook keeps this stroke to itself, so only 0x1E61 reaches the buffer.
    keyboardDeliver({0x1E, 0x1E41});
    ASSERT_EQ(g_hooked.size(), 2u);
    EXPECT_EQ(g_hooked[1].keyWord, 0x1E41);
    EXPECT_EQ(biosReadKey(), 0x1E61);
    EXPECT_FALSE(biosKeyAvailable());
    setVector(kVectorKeyboard, {});
}

TEST_F(BiosKeyboard, WaitForInputWakesWhenAKeyArrives) {
    auto start = std::chrono::steady_clock::now();
    std::thread typist([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        biosStoreKey(0x1C0D);
    });
    while (!biosKeyAvailable()) waitForInput(5000);
    typist.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(biosReadKey(), 0x1C0D);
}

TEST_F(BiosKeyboard, InterruptLockIsRecursiveWithinAThread) {
    interruptsOff();
    interruptsOff();
    // Two calls off and one on leave the lock held once, so the other thread has to wait in its
    // guard.
    interruptsOn();
    bool taken = false;
    std::thread other([&] {
        InterruptGuard g;
        taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken); // still held once
    // This must come before the join, as the other thread ends only once it has had the lock.
    interruptsOn();
    other.join();
    EXPECT_TRUE(taken);
}

} // namespace
} // namespace machine
