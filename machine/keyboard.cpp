// The keyboard controller, the 09h chain with its mailbox, the BIOS buffer and INT 16h.
#include "machine/keyboard.h"

#include <atomic>
#include <thread>

#include "machine/display.h"
#include "machine/keymap.h"
#include "machine/segment.h"
#include "machine/vectors.h"

namespace machine {
namespace {

using detail::segment;

constexpr std::uint8_t kScreenshotScan = 0x58;
constexpr std::uint16_t kLockHeld = 0x18; // BDA byte: lock and Insert keys held down

// The stroke a 09h routine of this thread is running for.
thread_local const KeyStroke* t_current = nullptr;
thread_local bool t_currentTaken = false;
std::atomic<std::uint8_t> g_lastScan{0}; // port 60h outside a 09h routine

std::uint16_t nextSlot(std::uint16_t offset) {
    offset = static_cast<std::uint16_t>(offset + 2);
    return offset >= bda::kKbdBufferEnd ? bda::kKbdBufferStart : offset;
}

// Head and tail, as the low bytes of their words (the buffer lies at 1Eh..3Dh).
std::uint16_t head() { return bdaRead8(bda::kKbdHead); }
std::uint16_t tail() { return bdaRead8(bda::kKbdTail); }
bool validSlot(std::uint16_t o) { return o >= bda::kKbdBufferStart && o < bda::kKbdBufferEnd && o % 2 == 0; }

void updateShiftFlags(const KeyStroke& s) {
    bool release = (s.scanCode & 0x80) != 0;
    std::uint8_t code = s.scanCode & 0x7F;
    std::uint8_t flags = bdaRead8(bda::kShiftFlags);
    std::uint8_t held = bdaRead8(kLockHeld);
    auto hold = [&](std::uint8_t bit) { flags = release ? (flags & ~bit) : (flags | bit); };
    auto toggle = [&](std::uint8_t bit) {
        if (release) held &= static_cast<std::uint8_t>(~bit);
        else if (!(held & bit)) {
            held |= bit;
            flags ^= bit;
        } // not again on auto-repeat
    };
    switch (code) {
    case 0x2A: hold(shift::kLeftShift); break;
    case 0x36: hold(shift::kRightShift); break;
    case 0x1D: hold(shift::kCtrl); break;
    case 0x38: hold(shift::kAlt); break;
    case 0x46: toggle(shift::kScrollLock); break;
    case 0x45: toggle(shift::kNumLock); break;
    case 0x3A: toggle(shift::kCapsLock); break;
    case 0x52:
        if (release || s.keyWord == 0x5200) toggle(shift::kInsert);
        break;
    default: return;
    }
    if (flags != bdaRead8(bda::kShiftFlags)) bdaWrite8(bda::kShiftFlags, flags);
    bdaWrite8(kLockHeld, held);
}

// Indices outside the slots (a damaged segment) would keep the loops below from ever meeting
// the tail: the mailbox starts empty again. Lock held.
void keepMailboxInSlots() {
    auto& seg = segment();
    if (seg.mailHead >= static_cast<std::uint32_t>(detail::kMailboxSlots) ||
        seg.mailTail >= static_cast<std::uint32_t>(detail::kMailboxSlots))
        seg.mailHead = seg.mailTail = 0;
}

bool pushMailbox(std::int32_t pid, const KeyStroke& s) {
    auto& seg = segment();
    InterruptGuard guard;
    keepMailboxInSlots();
    std::uint32_t next = (seg.mailTail + 1) % detail::kMailboxSlots;
    if (next == seg.mailHead % detail::kMailboxSlots) return false; // full: dropped
    seg.mail[seg.mailTail % detail::kMailboxSlots] = {pid, s.scanCode, 0, s.keyWord};
    seg.mailTail = next;
    detail::futexWake(seg.mailSeq);
    return true;
}

// The oldest mailbox stroke for this process, if the head is one. Strokes for a process that
// has died meanwhile go to the BIOS handler. Lock held.
bool peekMailbox(KeyStroke& out) {
    auto& seg = segment();
    keepMailboxInSlots();
    while (seg.mailHead != seg.mailTail) {
        const auto& m = seg.mail[seg.mailHead % detail::kMailboxSlots];
        if (m.pid == selfPid()) {
            out = {m.scanCode, m.keyWord};
            return true;
        }
        if (processAlive(m.pid)) return false;
        KeyStroke orphan{m.scanCode, m.keyWord};
        seg.mailHead = (seg.mailHead + 1) % detail::kMailboxSlots;
        biosKeyboardHandler(orphan);
    }
    return false;
}

void popMailbox() {
    auto& seg = segment();
    keepMailboxInSlots();
    if (seg.mailHead != seg.mailTail) seg.mailHead = (seg.mailHead + 1) % detail::kMailboxSlots;
}

// Runs this process's 09h routine for one stroke. Lock held.
void runOwnHook(const Vector& v, const KeyStroke& s) {
    const KeyStroke* outer = t_current;
    bool outerTaken = t_currentTaken;
    t_current = &s;
    t_currentTaken = false;
    g_lastScan.store(s.scanCode);
    callVector(v);
    t_current = outer;
    t_currentTaken = outerTaken;
}

// Strokes left in the mailbox by a hook whose process died go to the BIOS handler.
void drainOrphans() {
    auto& seg = segment();
    InterruptGuard guard;
    keepMailboxInSlots();
    while (seg.mailHead != seg.mailTail) {
        const auto& m = seg.mail[seg.mailHead % detail::kMailboxSlots];
        if (m.pid == selfPid() || processAlive(m.pid)) return;
        KeyStroke orphan{m.scanCode, m.keyWord};
        seg.mailHead = (seg.mailHead + 1) % detail::kMailboxSlots;
        biosKeyboardHandler(orphan);
    }
}

// Sends a stroke to the routine a vector points to.
void deliverTo(const Vector& v, const KeyStroke& s) {
    drainOrphans();
    if (v.isNull() || !processAlive(v.ownerPid)) {
        InterruptGuard guard;
        biosKeyboardHandler(s);
    } else if (v.ownerPid == selfPid()) {
        InterruptGuard guard;
        runOwnHook(v, s);
    } else {
        pushMailbox(v.ownerPid, s);
    }
}

// Removes screenshot keys at the head of the buffer; true when a key is left there.
bool keyAtHead() {
    for (;;) {
        bool shot = false;
        {
            InterruptGuard guard;
            std::uint16_t h = head();
            if (!validSlot(tail())) { // a corrupt tail: nothing could ever meet it
                bdaWrite8(bda::kKbdHead, static_cast<std::uint8_t>(bda::kKbdBufferStart));
                bdaWrite8(bda::kKbdTail, static_cast<std::uint8_t>(bda::kKbdBufferStart));
                return false;
            }
            if (h == tail()) return false;
            if (!validSlot(h)) { // a corrupt head: empty the buffer
                bdaWrite8(bda::kKbdHead, static_cast<std::uint8_t>(tail()));
                return false;
            }
            if ((bdaRead16(h) >> 8) != kScreenshotScan) return true;
            bdaWrite8(bda::kKbdHead, static_cast<std::uint8_t>(nextSlot(h)));
            shot = true;
        }
        if (shot) takeScreenshot();
    }
}

} // namespace

bool biosStoreKey(std::uint16_t keyWord) {
    InterruptGuard guard;
    std::uint16_t t = tail();
    if (!validSlot(t)) t = bda::kKbdBufferStart;
    std::uint16_t next = nextSlot(t);
    if (next == head()) return false;
    bdaWrite16(t, keyWord);
    bdaWrite8(bda::kKbdTail + 1, 0);
    bdaWrite16(bda::kKbdTail, next);
    return true;
}

void biosKeyboardHandler(const KeyStroke& stroke) {
    InterruptGuard guard;
    g_lastScan.store(stroke.scanCode);
    updateShiftFlags(stroke);
    if (!(stroke.scanCode & 0x80) && stroke.keyWord != 0) biosStoreKey(stroke.keyWord);
}

void keyboardDeliver(const KeyStroke& stroke) {
    if ((stroke.scanCode & 0x7F) == kScreenshotScan) {
        if (!(stroke.scanCode & 0x80)) takeScreenshot();
        return;
    }
    deliverTo(getVector(kVectorKeyboard), stroke);
}

bool takeHookedStroke(KeyStroke& out) {
    InterruptGuard guard;
    if (t_current) {
        if (t_currentTaken) return false;
        t_currentTaken = true;
        out = *t_current;
        return true;
    }
    if (!peekMailbox(out)) return false;
    popMailbox();
    g_lastScan.store(out.scanCode);
    return true;
}

void chainKeyboard(const Vector& previous) {
    if (!t_current) return;
    KeyStroke s = *t_current;
    deliverTo(previous, s);
}

void typeKeyWord(std::uint16_t keyWord) {
    std::uint8_t scan = static_cast<std::uint8_t>(keyWord >> 8);
    if (scan == 0) scan = scanCodeForChar(static_cast<std::uint8_t>(keyWord));
    keyboardDeliver({scan, keyWord});
    keyboardDeliver({static_cast<std::uint8_t>(scan | 0x80), 0});
}

bool biosKeyAvailable() { return keyAtHead(); }

std::uint16_t biosReadKey() {
    for (;;) {
        std::uint32_t seq = segment().inputSeq.load();
        if (keyAtHead()) {
            InterruptGuard guard;
            std::uint16_t h = head();
            if (h != tail() && validSlot(h)) {
                std::uint16_t w = bdaRead16(h);
                bdaWrite8(bda::kKbdHead, static_cast<std::uint8_t>(nextSlot(h)));
                return w;
            }
            continue;
        }
        detail::futexWait(segment().inputSeq, seq, 100);
    }
}

void waitForInput(int timeoutMs) {
    auto& seq = segment().inputSeq;
    detail::futexWait(seq, seq.load(), timeoutMs);
}

void signalInput() { detail::futexWake(segment().inputSeq); }

namespace detail {

std::uint8_t keyboardDataPort() {
    if (t_current) return t_current->scanCode;
    return g_lastScan.load();
}

// This process's keyboard-interrupt line: runs its 09h routine for the strokes in the mailbox.
void dispatchMailbox() {
    for (;;) {
        Vector v = getVector(kVectorKeyboard);
        if (v.ownerPid != selfPid() || !ownRoutine(v)) return; // takeHookedStroke's business
        InterruptGuard guard;
        KeyStroke s;
        if (!peekMailbox(s)) return;
        runOwnHook(v, s);
        // Whether the routine took it with takeHookedStroke or read port 60h, it is handled.
        popMailbox();
    }
}

namespace {
std::thread g_kbdThread;
std::atomic<bool> g_kbdStop{false};
} // namespace

void startKeyboardThread() {
    if (g_kbdThread.joinable()) return;
    g_kbdStop.store(false);
    g_kbdThread = std::thread([] {
        auto& word = segment().mailSeq;
        while (!g_kbdStop.load()) {
            std::uint32_t seq = word.load();
            dispatchMailbox();
            futexWait(word, seq, 500);
        }
    });
}

void stopKeyboardThread() {
    if (!g_kbdThread.joinable()) return;
    g_kbdStop.store(true);
    futexWake(segment().mailSeq);
    g_kbdThread.join();
}

} // namespace detail
} // namespace machine
