// A damaged machine segment and programs that died on it: what the next program to join finds,
// mends or refuses. Every join runs in a child process with an alarm, so a hang fails the test
// instead of stopping it.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <string>
#include <unistd.h>

#include "child_process.h"
#include "machine/segment.h"
#include "machine_fixture.h"

namespace machine {
namespace {

using detail::Segment;
using testing::Child;
using testing::sendByte;
using testing::uniqueMachineName;
using testing::waitByte;

// A process that stays alive and is on no machine: its pid is a live one that holds nothing.
class Sleeper {
public:
    Sleeper() {
        pid_ = fork();
        if (pid_ == 0) {
            alarm(60);
            for (;;) pause();
        }
    }
    ~Sleeper() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// A pid that names no process (a child that has ended and been reaped).
pid_t deadPid() {
    const pid_t p = fork();
    if (p == 0) _exit(0);
    waitpid(p, nullptr, 0);
    return p;
}

struct JoinResult {
    bool joined = false;
    bool hung = false;
    std::string error; // the refusal
    std::string notes; // what the program said on standard error
};

// A child, forked before the machine exists, joins it when the parent says so (role and lock
// patience as given), takes the interrupt lock once, reports, and ends without leaving (so the
// segment stays as the join left it).
class Joiner {
public:
    explicit Joiner(const std::string& name, Role role = Role::Detached, int lockPatienceMs = 3000)
        : child_([name, role, lockPatienceMs](int in, int out) {
              waitByte(in);
              detail::setLockPatienceMs(lockPatienceMs);
              std::string error;
              const bool joined = machineStart({role, name}, &error);
              if (joined) {
                  InterruptGuard guard; // the lock is usable
              }
              const std::string report = (joined ? "Y" : "N") + error;
              if (write(out, report.data(), report.size()) < 0) return 3;
              _exit(0);
          }) {}

    JoinResult join() {
        child_.send('g');
        JoinResult r;
        const std::string report = child_.receiveAll();
        child_.finish();
        r.hung = child_.hung();
        r.joined = !report.empty() && report[0] == 'Y';
        if (!report.empty()) r.error = report.substr(1);
        r.notes = child_.stderrText();
        return r;
    }

private:
    Child child_;
};

enum class Outcome { Kept, Repaired, Refused };

struct Corruption {
    const char* what;
    std::function<void(Segment&)> damage;
    Outcome outcome;
    std::function<bool(const Segment&)> mended; // checked after a join (Kept and Repaired)
    const char* says;                           // in the note (Repaired) or the refusal (Refused)
};

TEST(DamagedSegment, EachWordSetWrongIsMendedOrRefusedAndNoJoinHangs) {
    const pid_t gone = deadPid();
    Sleeper stranger; // a live process that is not on the machine
    const auto self = static_cast<std::int32_t>(getpid());
    auto raw = [](std::int32_t pid, std::uint32_t entry) {
        return static_cast<std::uint32_t>(pid) | static_cast<std::uint64_t>(entry) << 32;
    };
    const Corruption cases[] = {
        {"mailbox tail beyond its slots", [](Segment& s) { s.mailTail = 40; }, Outcome::Repaired,
         [](const Segment& s) { return s.mailHead == 0 && s.mailTail == 0; }, "mailbox"},
        {"mailbox head garbage",
         [](Segment& s) {
             s.mailHead = 0xFFFFFFF0u;
             s.mailTail = 3;
         },
         Outcome::Repaired, [](const Segment& s) { return s.mailHead == 0 && s.mailTail == 0; }, "mailbox"},
        {"keyboard head between slots", [](Segment& s) { s.bda[bda::kKbdHead] = 0x1F; }, Outcome::Repaired,
         [](const Segment& s) { return s.bda[bda::kKbdHead] == 0x1E && s.bda[bda::kKbdTail] == 0x1E; },
         "keyboard buffer"},
        {"keyboard tail beyond the buffer", [](Segment& s) { s.bda[bda::kKbdTail] = 0x50; }, Outcome::Repaired,
         [](const Segment& s) { return s.bda[bda::kKbdHead] == 0x1E && s.bda[bda::kKbdTail] == 0x1E; },
         "keyboard buffer"},
        {"divisor 1, by a live owner", [&](Segment& s) { s.timer.store(detail::timerWord(1, self)); },
         Outcome::Repaired, [](const Segment& s) { return s.timer.load() == 0; }, "divisor 1 "},
        {"divisor 80 of a dead owner", [&](Segment& s) { s.timer.store(detail::timerWord(80, gone)); },
         Outcome::Repaired, [](const Segment& s) { return s.timer.load() == 0; }, "which is no longer on the machine"},
        {"divisor 80 of a live process not on the machine",
         [&](Segment& s) { s.timer.store(detail::timerWord(80, stranger.pid())); }, Outcome::Repaired,
         [](const Segment& s) { return s.timer.load() == 0; }, "divisor 80"},
        {"divisor 80 of a program on the machine", [&](Segment& s) { s.timer.store(detail::timerWord(80, self)); },
         Outcome::Kept, [](const Segment& s) { return detail::divisorOf(s.timer.load()) == 80; }, ""},
        {"1Ch leading to a dead process", [&](Segment& s) { s.vectors[kVectorUserTick].store(raw(gone, 3)); },
         Outcome::Repaired, [](const Segment& s) { return s.vectors[kVectorUserTick].load() == 0; }, "vector 1Ch"},
        {"09h with an entry and no owner", [&](Segment& s) { s.vectors[kVectorKeyboard].store(raw(0, 5)); },
         Outcome::Repaired, [](const Segment& s) { return s.vectors[kVectorKeyboard].load() == 0; }, "vector 09h"},
        {"D7h owned by a stranger", [&](Segment& s) { s.vectors[kVectorResident].store(raw(stranger.pid(), 0)); },
         Outcome::Repaired, [](const Segment& s) { return s.vectors[kVectorResident].load() == 0; }, "vector D7h"},
        {"1Ch of a program on the machine", [&](Segment& s) { s.vectors[kVectorUserTick].store(raw(self, 5)); },
         Outcome::Kept, [&](const Segment& s) { return s.vectors[kVectorUserTick].load() == raw(self, 5); }, ""},
        {"lock word naming no thread", [](Segment& s) { s.lockWord.store(0x3FFFFF01u); }, Outcome::Kept,
         [](const Segment& s) { return s.lockWord.load() == 0; }, ""},
        {"lock word naming a dead process", [&](Segment& s) { s.lockWord.store(static_cast<std::uint32_t>(gone)); },
         Outcome::Kept, [](const Segment& s) { return s.lockWord.load() == 0; }, ""},
        {"lock word naming a live process not on the machine",
         [&](Segment& s) { s.lockWord.store(static_cast<std::uint32_t>(stranger.pid()) | detail::kLockWaiters); },
         Outcome::Kept, [](const Segment& s) { return s.lockWord.load() == 0; }, ""},
        {"lock serial garbage", [](Segment& s) { s.lockSerial.store(0xDEADBEEF); }, Outcome::Kept,
         [](const Segment& s) { return s.lockWord.load() == 0; }, ""},
        {"foreground pid of a live stranger", [&](Segment& s) { s.foregroundPid.store(stranger.pid()); }, Outcome::Kept,
         [](const Segment& s) { return s.foregroundPid.load() == 0; }, ""},
        {"attached entry of a stranger with another start time",
         [&](Segment& s) {
             s.attached[5].pid.store(stranger.pid());
             s.attached[5].startTime.store(1);
         },
         Outcome::Kept, [](const Segment& s) { return s.attached[5].pid.load() == 0; }, ""},
        // A start time of 0 proves nothing: such an entry would keep the machine for ever.
        {"attached entry of a live stranger with no start time",
         [&](Segment& s) {
             s.attached[6].pid.store(stranger.pid());
             s.attached[6].startTime.store(0);
         },
         Outcome::Kept, [](const Segment& s) { return s.attached[6].pid.load() == 0; }, ""},
        {"hook record of a vector past FFh",
         [](Segment& s) {
             s.hooks[3] = detail::HookRecord{4242, 999, 0};
         },
         Outcome::Kept, [](const Segment& s) { return s.hooks[3].pid == 0; }, ""},
        {"tick remainder beyond a tick", [](Segment& s) { s.tickRemainder = 0xFFFFFFFFu; }, Outcome::Repaired,
         [](const Segment& s) { return s.tickRemainder == 0; }, "BIOS tick"},
        {"DOS clock offset garbage", [](Segment& s) { s.dosOffsetUs.store(INT64_MAX); }, Outcome::Repaired,
         [](const Segment& s) { return s.dosOffsetUs.load() == 0; }, "DOS clock"},
        {"removed mark left behind", [](Segment& s) { s.removed.store(1); }, Outcome::Repaired,
         [](const Segment& s) { return s.removed.load() == 0; }, "marked as being removed"},
        {"input and mailbox wake words garbage",
         [](Segment& s) {
             s.inputSeq.store(0xFFFFFFFF);
             s.mailSeq.store(0x80000000u);
         },
         Outcome::Kept, [](const Segment&) { return true; }, ""},
        {"magic", [](Segment& s) { s.magic.store(0x12345678); }, Outcome::Refused, nullptr, "is corrupted"},
        {"version garbage", [](Segment& s) { s.version = 0xA5A5A5A5u; }, Outcome::Refused, nullptr, "is corrupted"},
        {"size word", [](Segment& s) { s.size = 12; }, Outcome::Refused, nullptr, "another version"},
    };
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueMachineName("damage");
        Joiner joiner(name);
        std::string error;
        ASSERT_TRUE(machineStart({Role::Detached, name}, &error)) << error;
        {
            InterruptGuard guard;
            c.damage(detail::segment());
        }
        const JoinResult r = joiner.join();
        Segment& s = detail::segment();
        EXPECT_FALSE(r.hung);
        switch (c.outcome) {
        case Outcome::Kept:
        case Outcome::Repaired:
            EXPECT_TRUE(r.joined) << r.error;
            EXPECT_TRUE(c.mended(s));
            if (c.outcome == Outcome::Repaired) {
                EXPECT_NE(r.notes.find(c.says), std::string::npos) << r.notes;
                EXPECT_NE(r.notes.find(name), std::string::npos) << r.notes;
            } else {
                EXPECT_EQ(r.notes, "");
            }
            break;
        case Outcome::Refused:
            EXPECT_FALSE(r.joined);
            EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
            EXPECT_NE(r.error.find("KALVAR_MACHINE"), std::string::npos) << r.error;
            EXPECT_NE(r.error.find("/dev/shm" + name), std::string::npos) << r.error;
            // Put the words back so that leaving the machine goes as usual.
            s.magic.store(detail::kSegmentMagic);
            s.version = detail::kSegmentVersion;
            s.size = sizeof(Segment);
            break;
        }
        machineStop();
    }
}

// The indices damaged while programs run: the loops over the mailbox and the keyboard buffer
// come to an end instead of spinning with the lock held.
TEST(DamagedSegment, DamagedIndicesWhileRunningDoNotHang) {
    Child child(
        [](int, int) {
            if (!machineStart({Role::Detached, ""}, nullptr)) return 1;
            Segment& s = detail::segment();
            s.mailTail = 40;
            KeyStroke k;
            if (takeHookedStroke(k)) return 2;
            s.mailHead = 77;
            keyboardDeliver({0x1E, 0x1E61}); // 'a' to the BIOS handler
            s.bda[bda::kKbdTail] = 0x3F;     // odd, past the buffer
            if (biosKeyAvailable()) return 3;
            if (!biosStoreKey(0x3062) || biosReadKey() != 0x3062) return 4;
            machineStop();
            return 0;
        },
        20);
    EXPECT_EQ(child.finish(), 0);
    EXPECT_FALSE(child.hung());
}

// kalvar killed during a recording: its routine on 1Ch over another program's, the fast
// divisor, the interrupt lock taken. The next program to join puts back what it replaced.
TEST(DeadOwner, VectorDivisorAndLockOfAKilledProgramAreGivenBack) {
    const std::string name = uniqueMachineName("killed");
    Child recorder([name](int in, int out) {
        waitByte(in);
        if (!machineStart({Role::Detached, name}, nullptr)) return 1;
        setVector(kVectorUserTick, {selfPid(), registerRoutine([] {})});
        outb(0x43, 0x36);
        outb(0x40, 80);
        outb(0x40, 0);
        interruptsOff();
        sendByte(out, 'r');
        for (;;) pause();
    });
    Joiner next(name);

    std::string error;
    ASSERT_TRUE(machineStart({Role::Detached, name}, &error)) << error;
    const Vector mine{selfPid(), registerRoutine([] {})};
    setVector(kVectorUserTick, mine);
    recorder.send('g');
    ASSERT_EQ(recorder.receive(), 'r');
    {
        Segment& s = detail::segment();
        ASSERT_EQ(getVector(kVectorUserTick).ownerPid, recorder.pid());
        ASSERT_EQ(timerDivisor(), 80);
        ASSERT_EQ(s.lockWord.load() & detail::kLockTidMask, static_cast<std::uint32_t>(recorder.pid()));
    }
    const pid_t killed = recorder.pid();
    kill(killed, SIGKILL);
    recorder.finish();

    const JoinResult r = next.join();
    EXPECT_FALSE(r.hung);
    EXPECT_TRUE(r.joined) << r.error;
    EXPECT_EQ(getVector(kVectorUserTick), mine);
    EXPECT_EQ(timerDivisor(), 0);
    EXPECT_NE(r.notes.find("vector 1Ch led to process " + std::to_string(killed)), std::string::npos) << r.notes;
    EXPECT_NE(r.notes.find("put back to a routine of process " + std::to_string(getpid())), std::string::npos)
        << r.notes;
    EXPECT_NE(r.notes.find("timer divisor 80"), std::string::npos) << r.notes;
    {
        InterruptGuard guard; // free again
    }
    machineStop();
}

// A program already on the machine does not wait for the next one to join: its tick thread
// finds the dead owner of the divisor and 1Ch by itself.
TEST(DeadOwner, AProgramOnTheMachineMendsWhatADeadOneLeft) {
    const std::string name = uniqueMachineName("mend");
    Child recorder([name](int in, int out) {
        waitByte(in);
        if (!machineStart({Role::Detached, name}, nullptr)) return 1;
        setVector(kVectorUserTick, {selfPid(), registerRoutine([] {})});
        setTimerDivisor(80);
        sendByte(out, 'r');
        for (;;) pause();
    });
    std::string error;
    ASSERT_TRUE(machineStart({Role::Detached, name}, &error)) << error;
    startTickThread();
    recorder.send('g');
    ASSERT_EQ(recorder.receive(), 'r');
    kill(recorder.pid(), SIGKILL);
    recorder.finish();
    // Generous: the tick thread looks once a second.
    for (int i = 0; i < 300 && (timerDivisor() != 0 || !getVector(kVectorUserTick).isNull()); ++i) usleep(50000);
    EXPECT_EQ(timerDivisor(), 0);
    EXPECT_TRUE(getVector(kVectorUserTick).isNull());
    stopTickThread();
    machineStop();
}

// An entry of the attached table with a live pid and no start time proves nobody is on the
// machine: the last program to leave still removes the machine's name.
TEST(DamagedSegment, AnEntryWithNoStartTimeDoesNotKeepTheMachine) {
    Sleeper stranger;
    const std::string name = uniqueMachineName("nostart");
    std::string error;
    ASSERT_TRUE(machineStart({Role::Resident, name}, &error)) << error;
    {
        InterruptGuard guard;
        Segment& s = detail::segment();
        s.attached[9].startTime.store(0);
        s.attached[9].pid.store(stranger.pid());
    }
    machineStop();
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    EXPECT_LT(fd, 0) << "the machine " << name << " was left behind";
    if (fd >= 0) {
        close(fd);
        shm_unlink(name.c_str());
    }
}

// Damage while a program runs: its tick thread mends what it can without anybody joining.
TEST(DamagedSegment, AProgramOnTheMachineMendsWhileItRuns) {
    struct Case {
        const char* what;
        void (*damage)(Segment&);
        bool (*mended)(const Segment&);
    };
    const Case cases[] = {
        {"divisor 1", [](Segment& s) { s.timer.store(detail::timerWord(1, selfPid())); },
         [](const Segment& s) { return s.timer.load() == 0; }},
        {"its own entry in the attached table lost",
         [](Segment& s) {
             for (auto& a : s.attached) a.pid.store(0);
         },
         [](const Segment& s) {
             for (const auto& a : s.attached)
                 if (a.pid.load() == selfPid()) return true;
             return false;
         }},
    };
    std::string error;
    ASSERT_TRUE(machineStart({Role::Detached, uniqueMachineName("running")}, &error)) << error;
    startTickThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            InterruptGuard guard;
            c.damage(detail::segment());
        }
        // Generous: the tick thread looks once a second.
        bool mended = false;
        for (int i = 0; i < 300 && !mended; ++i) {
            usleep(50000);
            InterruptGuard guard;
            mended = c.mended(detail::segment());
        }
        EXPECT_TRUE(mended);
    }
    stopTickThread();
    machineStop();
}

// A lock word naming a thread of a program on the machine that does not hold it: that program
// sees it is not its own and takes it over; the joining program goes on.
TEST(InterruptLock, AWordNamingAThreadThatDoesNotHoldItIsTakenOverByItsProcess) {
    const std::string name = uniqueMachineName("leftover");
    Joiner joiner(name);
    std::string error;
    ASSERT_TRUE(machineStart({Role::Detached, name}, &error)) << error;
    detail::segment().lockWord.store(static_cast<std::uint32_t>(getpid())); // this main thread: not holding
    startTickThread();                                                      // takes the lock at every tick
    const JoinResult r = joiner.join();
    EXPECT_FALSE(r.hung);
    EXPECT_TRUE(r.joined) << r.error;
    stopTickThread();
    machineStop();
}

// A live program that keeps the lock: a joining program refuses, naming it and the ways out;
// a program already on the machine reports it and takes the lock over.
TEST(InterruptLock, ALockThatIsNeverReleasedIsReported) {
    const std::string name = uniqueMachineName("stuck");
    Child holder([name](int in, int out) {
        waitByte(in);
        if (!machineStart({Role::Detached, name}, nullptr)) return 1;
        interruptsOff();
        sendByte(out, 'l');
        for (;;) pause();
    });
    Joiner joiner(name, Role::Detached, 300);
    std::string error;
    ASSERT_TRUE(machineStart({Role::Detached, name}, &error)) << error;
    holder.send('g');
    ASSERT_EQ(holder.receive(), 'l');

    const JoinResult r = joiner.join();
    EXPECT_FALSE(r.hung);
    EXPECT_FALSE(r.joined);
    EXPECT_NE(r.error.find("interrupt lock has been held by process " + std::to_string(holder.pid())),
              std::string::npos)
        << r.error;
    EXPECT_NE(r.error.find("more than 300 ms"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("KALVAR_MACHINE"), std::string::npos) << r.error;

    detail::setLockPatienceMs(300);
    alarm(30); // a hang ends the test
    {
        InterruptGuard guard;
        EXPECT_EQ(detail::segment().lockWord.load() & detail::kLockTidMask, static_cast<std::uint32_t>(getpid()));
    }
    alarm(0);
    detail::setLockPatienceMs(3000);
    machineStop();
}

// The foreground's pid given to another process since: its start time tells it apart.
TEST(Foreground, AReusedPidDoesNotCountAsKalvarRunning) {
    enum class Start { Other, Same, None };
    struct Case {
        const char* what;
        Start start;
        bool joins;
    };
    for (const Case c : {Case{"pid reused by another process", Start::Other, true},
                         Case{"the same process, still running", Start::Same, false},
                         Case{"no start time recorded", Start::None, true}}) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueMachineName("reuse");
        Sleeper other;
        Joiner kalvar(name, Role::Foreground);
        std::string error;
        ASSERT_TRUE(machineStart({Role::Detached, name}, &error)) << error;
        {
            InterruptGuard guard;
            Segment& s = detail::segment();
            const std::uint64_t start = processStartTime(other.pid());
            ASSERT_NE(start, 0u);
            s.foregroundPid.store(other.pid());
            s.attached[7].startTime.store(c.start == Start::Same ? start : c.start == Start::Other ? start + 1 : 0);
            s.attached[7].pid.store(other.pid());
        }
        const JoinResult r = kalvar.join();
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.joined, c.joins) << r.error;
        if (!c.joins) {
            EXPECT_NE(r.error.find("already running"), std::string::npos) << r.error;
        }
        machineStop();
    }
}

} // namespace
} // namespace machine
