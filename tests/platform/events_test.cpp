/*
 * Checks the keyboard and mouse event layer against a machine started in the Detached role for
 * each test. A test puts input in through typeKeyWord, biosStoreKey or mouseInject, calls
 * getEvent, pollMouse or a buffer or wait routine, and then checks the Event fields or the head
 * and tail bytes of the BIOS key buffer. The tests change globals such as mouseX, afterKeyMode and
 * mouseButtonsEnabled, so resetEventState runs both before and after a test. Mouse tests call
 * openOffscreen first, because initMouse finds a mouse only once a display is open.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "machine/machine.h"
#include "platform/events.h"

namespace kalvar {
namespace {

class Events : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs on a
        // machine that did not start.
        ASSERT_TRUE(machine::machineStart({machine::Role::Detached, ""}, &error)) << error;
        resetEventState();
    }
    void TearDown() override {
        machine::displayClose();
        machine::machineStop();
        resetEventState();
    }
    // The variable must be set before displayOpen. The mouse starts at (319,440) and is limited to
    // x 0 to 632 and y 7 to 472, numbers that the later mouse tests rely on.
    void openOffscreen() {
        setenv("KALVAR_VIDEO", "offscreen", 1);
        std::string error;
        ASSERT_TRUE(machine::displayOpen(&error)) << error;
        initMouse(319, 440, 0, 7, 632, 472);
        ASSERT_TRUE(mousePresent);
    }
    static std::uint8_t head() { return machine::bdaRead8(machine::bda::kKbdHead); }
    static std::uint8_t tail() { return machine::bdaRead8(machine::bda::kKbdTail); }
};

struct KeyCodeCase {
    std::uint16_t keyWord;
    std::uint8_t keyCode;
};

TEST_F(Events, KeysGiveTheirCharacterOrOneHundredTwentyEightPlusScanCode) {
    // A key word holds the scan code in its high byte and the character in its low byte. 0x1E61
    // has a character and gives 0x61 = 97; 0x3B00 has none and gives 128 + 0x3B = 187.
    const KeyCodeCase cases[] = {{0x3B00, kKeyF1},  {0x3C00, kKeyF2},  {0x2D00, kKeyAltX}, {0x5000, kKeyDown},
                                 {0x4800, kKeyUp},  {0x5300, kKeyDel}, {0x1E61, 97},       {0x1C0D, kKeyEnter},
                                 {0x011B, kKeyEsc}, {0x0F09, kKeyTab}, {0x3920, kKeySpace}};
    for (const auto& c : cases) {
        machine::typeKeyWord(c.keyWord);
        Event e;
        getEvent(e);
        EXPECT_EQ(e.kind, evKeyboard) << std::hex << c.keyWord;
        EXPECT_EQ(e.keyCode, c.keyCode) << std::hex << c.keyWord;
        EXPECT_EQ(e.shiftState, 0);
    }
}

TEST_F(Events, ReadKeyCodePutsTheKeyCodeInTheHighByte) {
    machine::biosStoreKey(0x3B00);
    machine::biosStoreKey(0x1E61);
    std::uint16_t code = 0;
    readKeyCode(code);
    // 0x3B has no character, so the code is 0x80 + 0x3B = 0xBB, moved up to the high byte. The
    // second key is still there for the next call, whereas getEvent throws away what was typed
    // ahead.
    EXPECT_EQ(code, 0xBB00);
    readKeyCode(code);
    EXPECT_EQ(code, 0x6100);
}

TEST_F(Events, KeysTypedAheadOfTheOneReadAreDiscarded) {
    machine::biosStoreKey(0x1E61);
    machine::biosStoreKey(0x3062);
    Event e;
    getEvent(e);
    EXPECT_EQ(e.keyCode, 'a');
    // Equal head and tail mean an empty ring: 0x3062 went together with the key that was read.
    EXPECT_EQ(head(), tail());
}

TEST_F(Events, PostedCommandComesBackAtOnceWithTheKeyWordCleared) {
    Event e;
    e.kind = evCommand;
    e.command = 256;
    // Nonzero values are put in first, so the zeros checked below prove that getEvent cleared both
    // fields.
    e.shiftState = 5;
    e.keyCode = 7;
    getEvent(e);
    EXPECT_EQ(e.kind, evCommand);
    EXPECT_EQ(e.command, 256);
    EXPECT_EQ(e.shiftState, 0);
    EXPECT_EQ(e.keyCode, 0);
    // A key in the same poll replaces the kind, the command stays in its field.
    machine::typeKeyWord(0x3B00);
    // The same Event goes in again and still carries command 256 from the first call.
    getEvent(e);
    EXPECT_EQ(e.kind, evKeyboard);
    EXPECT_EQ(e.keyCode, kKeyF1);
    EXPECT_EQ(e.command, 256);
}

TEST_F(Events, HeldShiftOrLockFlagIsAKeyboardEventWithoutKey) {
    machine::bdaWrite8(machine::bda::kShiftFlags, 0x40); // Caps Lock on
    // The second round shows that the event comes from the flag being set, not from a change of
    // it: a lock left on reports at every poll.
    for (int i = 0; i < 2; ++i) {
        Event e;
        getEvent(e);
        EXPECT_EQ(e.kind, evKeyboard);
        EXPECT_EQ(e.keyCode, 0);
        EXPECT_EQ(e.shiftState, 0x40);
    }
    resetKeyboard();
    EXPECT_EQ(machine::bdaRead8(machine::bda::kShiftFlags), 0);
}

TEST_F(Events, ClearEventByMode) {
    struct Case {
        std::uint16_t mode;
        Event after;
    };
    // Every field is nonzero, so a cleared one stands out: shift state 3, key code 4, buttons 1,
    // command 300.
    const Event full{evMouseDown, 3, 4, 1, 300};
    // The mode picks which fields are zeroed: the keyboard mode takes shift state and key, either
    // mouse mode takes the buttons, the command mode takes the command. The kind becomes evNothing
    // even where the mode does not match it, as with evKeyboard on this mouse event. Modes 8, 0
    // and 3 leave the event whole.
    const Case cases[] = {
        {evKeyboard, {evNothing, 0, 0, 1, 300}},
        {evMouseUp, {evNothing, 3, 4, 0, 300}},
        {evMouseDown, {evNothing, 3, 4, 0, 300}},
        {evCommand, {evNothing, 3, 4, 1, 0}},
        {evKeyAndCommand, {evNothing, 0, 0, 1, 0}},
        {8, full},
        {0, full},
        {3, full},
    };
    for (const auto& c : cases) {
        Event e = full;
        clearEvent(e, c.mode);
        EXPECT_EQ(e.kind, c.after.kind) << c.mode;
        EXPECT_EQ(e.shiftState, c.after.shiftState) << c.mode;
        EXPECT_EQ(e.keyCode, c.after.keyCode) << c.mode;
        EXPECT_EQ(e.buttons, c.after.buttons) << c.mode;
        EXPECT_EQ(e.command, c.after.command) << c.mode;
    }
}

TEST_F(Events, KbdBufferModes) {
    machine::biosStoreKey(0x1E61);
    machine::biosStoreKey(0x3062);
    kbdBuffer(0);
    // Mode 0 leaves the buffer alone. Two keys of two bytes each put the tail 4 past the head, as
    // long as the ring has not wrapped.
    EXPECT_EQ(tail() - head(), 4);
    kbdBuffer(3);
    // Mode 3 drops just the oldest key, 0x1E61, so the next read gives the second one and empties
    // the ring.
    EXPECT_EQ(machine::biosReadKey(), 0x3062);
    kbdBuffer(3); // empty: nothing changes
    EXPECT_EQ(head(), tail());
    machine::biosStoreKey(0x1E61);
    kbdBuffer(2);
    EXPECT_EQ(head(), tail());
    EXPECT_FALSE(machine::biosKeyAvailable());
    machine::biosStoreKey(0x1E61);
    kbdBuffer(1);
    EXPECT_EQ(head(), tail());
}

TEST_F(Events, KbdBufferDropWrapsFromSixtyToThirty) {
    // The key word lies in the last slot, bytes 60 and 61. Dropping it would move the head to 62,
    // the end of the ring, so it goes back to 30 and meets the tail.
    machine::bdaWrite8(machine::bda::kKbdHead, 60);
    machine::bdaWrite8(machine::bda::kKbdTail, 30);
    machine::bdaWrite16(60, 0x1E61);
    kbdBuffer(3);
    EXPECT_EQ(head(), 30);
    EXPECT_EQ(tail(), 30);
}

TEST_F(Events, WaitAnyKeyDiscardsTheAwaitedKeyUnlessAskedToKeepIt) {
    machine::biosStoreKey(0x1E61); // typed before the wait: discarded first
    // waitAnyKey blocks this thread, so another one has to supply the key. The 20 ms let the wait
    // begin first; a key stored sooner would be discarded as typed ahead.
    std::thread typist([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        machine::biosStoreKey(0x1C0D);
    });
    waitAnyKey();
    typist.join();
    EXPECT_FALSE(machine::biosKeyAvailable());

    // With 0 the awaited key stays in the buffer, much as kbdBuffer(0) leaves it alone, and
    // biosReadKey can still fetch it.
    afterKeyMode = 0;
    std::thread typist2([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        machine::biosStoreKey(0x011B);
    });
    waitAnyKey();
    typist2.join();
    EXPECT_EQ(machine::biosReadKey(), 0x011B);
}

TEST_F(Events, TextWaitEndsAtTheEndOfStandardInput) {
    // Keeps the real standard input under a second descriptor so that it can be put back for the
    // tests that follow.
    int saved = dup(STDIN_FILENO);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[1]); // nothing will come: end of input
    dup2(p[0], STDIN_FILENO);
    waitAnyKeyText();
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(p[0]);
    // Returning is the whole result: a wait that did not notice the end of input would never get
    // here.
    SUCCEED();
}

TEST_F(Events, HeldButtonGivesDownAtEveryPollThenOneUp) {
    openOffscreen();
    machine::mouseInject(100, 100, 1);
    // The button is injected once and not touched again, yet each of the three polls reports it
    // down.
    for (int i = 0; i < 3; ++i) {
        Event e;
        pollMouse(e);
        EXPECT_EQ(e.kind, evMouseDown);
        EXPECT_EQ(e.buttons, 1);
    }
    machine::mouseInject(100, 100, 0);
    Event up;
    pollMouse(up);
    EXPECT_EQ(up.kind, evMouseUp);
    // The up event names the button that was released, not the present state, which is 0.
    EXPECT_EQ(up.buttons, 1);
    Event after;
    pollMouse(after);
    EXPECT_EQ(after.kind, evNothing);
}

TEST_F(Events, MouseEventReplacesTheKindButKeepsTheKey) {
    openOffscreen();
    machine::typeKeyWord(0x1E61);
    // Key and button are both waiting when getEvent is called once. The mouse decides the kind,
    // while the key code stays readable in its own field.
    machine::mouseInject(50, 60, 2);
    Event e;
    getEvent(e);
    EXPECT_EQ(e.kind, evMouseDown);
    EXPECT_EQ(e.buttons, 2);
    EXPECT_EQ(e.keyCode, 'a');
}

TEST_F(Events, ButtonsOffStillMoveTheCursor) {
    openOffscreen();
    // Switching the buttons off suppresses the down event, but the poll still takes over the
    // position and shows the cursor.
    mouseButtonsEnabled = false;
    machine::mouseInject(200, 150, 1);
    Event e;
    pollMouse(e);
    EXPECT_EQ(e.kind, evNothing);
    EXPECT_EQ(mouseX, 200);
    EXPECT_EQ(mouseY, 150);
    EXPECT_TRUE(machine::mouseCursorVisible());
}

TEST_F(Events, InitMouseStartsAndLimitsTheCursor) {
    openOffscreen();
    EXPECT_EQ(mouseX, 319);
    EXPECT_EQ(mouseY, 440);
    // (700,0) lies outside on both axes: x is cut to the upper limit 632 and y raised to the lower
    // limit 7.
    machine::mouseInject(700, 0, 0);
    Event e;
    pollMouse(e);
    EXPECT_EQ(mouseX, 632);
    EXPECT_EQ(mouseY, 7);
}

TEST_F(Events, CursorBoxAndMouseRectangles) {
    openOffscreen();
    machine::mouseInject(100, 100, 0);
    Event e;
    pollMouse(e); // shows the cursor: box (100,100)-(115,114)
    struct Case {
        std::uint16_t x1, y1, x2, y2;
        bool touches, inside;
    };
    // cursorTouchesRect tests the whole 16 by 15 cursor box, mouseInRect only the point (100,100).
    // The first rectangle shares just the corner pixel (115,114) with the box; the next two start
    // one pixel beyond it, and the fourth ends one pixel short of it.
    const Case cases[] = {
        {115, 114, 200, 200, true, false}, {116, 0, 200, 200, false, false}, {0, 115, 639, 479, false, false},
        {0, 0, 99, 99, false, false},      {0, 0, 100, 100, true, true},     {100, 100, 100, 100, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cursorTouchesRect(c.x1, c.y1, c.x2, c.y2), c.touches) << c.x1 << "," << c.y1;
        EXPECT_EQ(mouseInRect(c.x1, c.y1, c.x2, c.y2), c.inside) << c.x1 << "," << c.y1;
    }
}

TEST_F(Events, WithoutAMouseTheTestsUseTheOrigin) {
    initMouse(319, 440, 0, 7, 632, 472); // no display: no driver
    EXPECT_FALSE(mousePresent);
    EXPECT_TRUE(mouseInRect(0, 0, 0, 0));
    EXPECT_FALSE(mouseInRect(1, 0, 5, 5));
    EXPECT_TRUE(cursorTouchesRect(0, 0, 0, 0));
    // A full cursor box at the origin would reach (1,1), so the false result shows that without a
    // mouse a single point is tested.
    EXPECT_FALSE(cursorTouchesRect(1, 1, 5, 5));
    Event e;
    pollMouse(e);
    EXPECT_EQ(e.kind, evNothing);
    mouseX = -1;
    EXPECT_FALSE(mouseInRect(0, 0, 10, 10)); // a negative position is never inside
}

} // namespace
} // namespace kalvar
