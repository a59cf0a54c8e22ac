#include "demoplayer/playback.h"

#include <gtest/gtest.h>
#include <vector>

namespace demoplayer {
namespace {

KeyScript scriptOf(std::initializer_list<std::uint16_t> words) {
    // The unused entries are zero, so a short list brings its own end word. The list must not be
    // longer than the script, since the loop has no bound check.
    KeyScript s{};
    std::size_t i = 0;
    for (std::uint16_t w : words) s[i++] = w;
    return s;
}

PlayerOptions optionsOf(std::uint16_t d, std::uint8_t p, bool click = false) {
    PlayerOptions o;
    o.startDelay = d;
    o.pace = p;
    o.clickOn = click;
    return o;
}

struct Typed {
    int tick;
    std::uint16_t word;
    friend bool operator==(const Typed&, const Typed&) = default;
};

// Ticks 1..n with a foreground program that reads every key at once.
std::vector<Typed> run(Playback& pb, int n, int firstTick = 1) {
    std::vector<Typed> typed;
    // firstTick only sets the numbers in the result. Playback keeps its own counts, so a second
    // call carries on where the first stopped, even though its ticks are numbered from 1 again.
    for (int t = firstTick; t < firstTick + n; ++t) {
        const TickAction a = pb.tick(true);
        if (a.keyWord) typed.push_back({t, *a.keyWord});
    }
    return typed;
}

TEST(PlaybackTiming, FirstKeyAtDelayPlusPacePlusOneThenEveryPacePlusOne) {
    struct Case {
        std::uint16_t d;
        std::uint8_t p;
    };
    for (const Case c : {Case{90, 18}, Case{1, 1}, Case{3060, 170}, Case{5, 0}, Case{0, 3}}) {
        Playback pb(scriptOf({0x1E61, 0x3062, 0x2E63}), optionsOf(c.d, c.p));
        const int first = c.d + c.p + 1;
        const int step = c.p + 1;
        const std::vector<Typed> expected = {{first, 0x1E61}, {first + step, 0x3062}, {first + 2 * step, 0x2E63}};
        EXPECT_EQ(run(pb, first + 3 * step - 1), expected) << "d=" << c.d << " p=" << int(c.p);
        EXPECT_TRUE(pb.playing());
    }
}

TEST(PlaybackTiming, DefaultsTypeTheFirstKeyAtTick109ThenEvery19) {
    Playback pb(scriptOf({0x3B00, 0x1C0D}), PlayerOptions{});
    EXPECT_EQ(run(pb, 128), (std::vector<Typed>{{109, 0x3B00}, {128, 0x1C0D}}));
}

TEST(PlaybackBuffer, AKeyIsTypedOnlyIntoAnEmptyBufferAndTheLostTurnRestartsThePace) {
    Playback pb(scriptOf({0x1E61, 0x3062}), optionsOf(2, 3));
    for (int t = 1; t <= 5; ++t) EXPECT_FALSE(pb.tick(false).keyWord) << t; // tick 6 is due
    EXPECT_FALSE(pb.tick(false).keyWord); // due at 6, but the buffer still holds a key
    EXPECT_EQ(pb.paceCount(), 0);
    EXPECT_EQ(pb.scriptPos(), 0);
    for (int t = 7; t <= 9; ++t) EXPECT_FALSE(pb.tick(true).keyWord) << t;
    EXPECT_EQ(pb.tick(true).keyWord, 0x1E61); // the next turn, four ticks later
}

TEST(PlaybackBuffer, AForegroundThatNeverReadsGetsNoSecondKey) {
    Playback pb(scriptOf({0x1E61, 0x3062}), optionsOf(1, 1));
    int typed = 0;
    bool empty = true;
    for (int t = 0; t < 1000; ++t) {
        if (pb.tick(empty).keyWord) {
            ++typed;
            // Nothing sets this back to true, so every later turn is lost and the script waits at
            // its second key.
            empty = false;
        }
    }
    EXPECT_EQ(typed, 1);
    EXPECT_TRUE(pb.playing());
}

TEST(PlaybackEnd, AZeroFirstWordPlaysNothingAndEndsAtTheFirstDueTick) {
    Playback pb(scriptOf({}), optionsOf(4, 2));
    for (int t = 1; t < 7; ++t) EXPECT_EQ(pb.tick(true).tone, std::nullopt);
    const TickAction end = pb.tick(true); // tick 7 = d + p + 1
    EXPECT_EQ(end.tone, kEndTone);
    EXPECT_FALSE(end.keyWord);
    EXPECT_FALSE(pb.playing());
    EXPECT_TRUE(run(pb, 100).empty());
    EXPECT_FALSE(pb.key(0x1E).consumed); // the keyboard is the operator's again
}

TEST(PlaybackEnd, AThousandKeysAreAllTypedThenTheEndToneSounds) {
    KeyScript s;
    s.fill(0x1E61);
    Playback pb(s, optionsOf(1, 0));
    int typed = 0;
    std::optional<Tone> lastTone;
    // The keys fall at ticks 2 to 1001 and the end at 1002, so the bound is just enough. The array
    // has no zero word here; the end must come from the position reaching 1000.
    for (int t = 0; t < 1001 + 1 && pb.playing(); ++t) {
        const TickAction a = pb.tick(true);
        if (a.keyWord) ++typed;
        lastTone = a.tone;
    }
    EXPECT_EQ(typed, 1000);
    EXPECT_EQ(lastTone, kEndTone);
    EXPECT_FALSE(pb.playing());
    EXPECT_EQ(pb.scriptPos(), 1000);
}

TEST(PlaybackEnd, ClickOnSoundsBeforeEachTypedKey) {
    Playback pb(scriptOf({0x1E61}), optionsOf(1, 0, true));
    EXPECT_FALSE(pb.tick(true).keyWord);
    // With d=1 and p=0 the key is due at tick 2, and its click comes in the same TickAction as the
    // word.
    const TickAction a = pb.tick(true);
    EXPECT_EQ(a.tone, kClickTone);
    EXPECT_EQ(a.keyWord, 0x1E61);
}

TEST(PlaybackKeys, SpacePausesTheDelayCountAndEnterResumesIt) {
    Playback pb(scriptOf({0x1E61}), optionsOf(10, 0));
    run(pb, 4);
    EXPECT_EQ(pb.key(kScanSpace).tone, kPauseTone);
    // Fifty ticks are well past the delay of 10, so a count that went on during the pause would
    // type the key here.
    EXPECT_TRUE(run(pb, 50).empty());
    EXPECT_EQ(pb.startCount(), 4);
    EXPECT_EQ(pb.key(kScanEnter).tone, kResumeTone);
    // 6 more delay ticks, then the key is due at the next one.
    EXPECT_EQ(run(pb, 7), (std::vector<Typed>{{7, 0x1E61}}));
}

// Both keys belong to the player even when they change nothing: they are consumed, but a tone is
// given only for a real change of state.
TEST(PlaybackKeys, SpaceWhilePausedAndEnterWhileRunningMakeNoSound) {
    Playback pb(scriptOf({0x1E61}), PlayerOptions{});
    KeyAction enter = pb.key(kScanEnter);
    EXPECT_TRUE(enter.consumed);
    EXPECT_EQ(enter.tone, std::nullopt);
    pb.key(kScanSpace);
    KeyAction again = pb.key(kScanSpace);
    EXPECT_TRUE(again.consumed);
    EXPECT_EQ(again.tone, std::nullopt);
    EXPECT_FALSE(pb.running());
}

TEST(PlaybackKeys, EscStopsForGoodEvenWhilePaused) {
    Playback pb(scriptOf({0x1E61, 0x3062}), optionsOf(1, 0));
    pb.key(kScanSpace);
    EXPECT_EQ(pb.key(kScanEsc).tone, kEndTone);
    EXPECT_FALSE(pb.playing());
    EXPECT_FALSE(pb.key(kScanEnter).consumed); // Enter now goes to the program
    EXPECT_TRUE(run(pb, 100).empty());
}

TEST(PlaybackKeys, OtherKeysAreSwallowedWithAClickAndReleasesSilently) {
    Playback pb(scriptOf({0x1E61}), PlayerOptions{});
    const KeyAction press = pb.key(0x1E);
    EXPECT_TRUE(press.consumed);
    EXPECT_EQ(press.tone, kClickTone);
    const KeyAction release = pb.key(0x1E | kScanReleaseBit);
    EXPECT_TRUE(release.consumed);
    EXPECT_EQ(release.tone, std::nullopt);
    // The release of Esc must not be taken for a press: if the release bit were dropped, playback
    // would end here.
    const KeyAction escRelease = pb.key(kScanEsc | kScanReleaseBit);
    EXPECT_EQ(escRelease.tone, std::nullopt);
    EXPECT_TRUE(pb.playing());
}

} // namespace
} // namespace demoplayer
