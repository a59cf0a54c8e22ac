/*
 * Plays three tones and checks that the speaker log holds each with its pitch, that the first has
 * its length, that delayMs really blocks its caller, and that a reset empties the log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "machine/speaker.h"

namespace machine {
namespace {

TEST(Speaker, LogsEachToneWithItsDurationAndDelaysWait) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    resetSpeakerLog();
    auto start = std::chrono::steady_clock::now();
    speakerOn(1000);
    delayMs(30);
    speakerOff();
    speakerOn(494);
    speakerOn(987); // a new tone ends the previous one
    speakerOff();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    const SpeakerLog& log = speakerLog();
    ASSERT_EQ(log.count, 3);
    EXPECT_EQ(log.notes[0].frequencyHz, 1000u);
    // One less than the 30 ms delay, so a duration cut down to whole milliseconds passes.
    EXPECT_GE(log.notes[0].durationMs, 29u);
    EXPECT_EQ(log.notes[1].frequencyHz, 494u);
    EXPECT_EQ(log.notes[2].frequencyHz, 987u);
    resetSpeakerLog();
    EXPECT_EQ(speakerLog().count, 0);
}

} // namespace
} // namespace machine
