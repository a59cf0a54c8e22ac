// The resident copy on a machine of the test's own, with the timer at 1000 Hz: the test
// process plays the foreground program, reading the BIOS keyboard buffer and typing keys
// through the keyboard controller.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "demoplayer/resident.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/segment.h"
#include "machine/timer.h"
#include "../machine/child_process.h"
#include "machine/ports.h"
#include "rovel_process.h"

namespace demoplayer {
namespace {

using testing::runRovel;
using testing::scriptBytes;
using testing::ScratchFolder;

// The PC timer runs at about 1193182 Hz, so this gives close to one tick per millisecond and the d
// and p values below read as milliseconds.
constexpr std::uint16_t kDivisor1000Hz = 1193;
constexpr std::uint16_t kKeyA = 0x1E61, kKeyQ = 0x1071, kKeyZ = 0x2C7A;

std::int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

class ResidentPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        machineName_ = testing::uniqueMachineName("resident");
        machine::StartOptions start;
        start.role = machine::Role::Detached;
        start.machineName = machineName_;
        std::string error;
        ASSERT_TRUE(machine::machineStart(start, &error)) << error;
        machine::setTimerDivisor(kDivisor1000Hz);
    }

    void TearDown() override {
        runRovel({"l-"}, machineName_);
        if (const auto b = block(); b && machine::processRunning(b->residentPid, b->startTime))
            ::kill(b->residentPid, SIGKILL);
        machine::machineStop();
    }

    testing::RunResult rovel(const std::vector<std::string>& args) { return runRovel(args, machineName_, dir_.path()); }

    // A failed ASSERT in here leaves only this helper, not the test that called it. The script is
    // always written to play.key, replacing the one before.
    void load(const std::vector<std::uint16_t>& words, const std::vector<std::string>& options) {
        dir_.write("play.key", scriptBytes({words.begin(), words.end()}));
        std::vector<std::string> args = {"l+", "play.key"};
        args.insert(args.end(), options.begin(), options.end());
        const auto r = rovel(args);
        ASSERT_EQ(r.out, "Rovel loaded !\n");
        ASSERT_EQ(r.exitCode, 0);
    }

    void unload() {
        const auto r = rovel({"l-"});
        EXPECT_EQ(r.out, "Rovel unloaded !\n");
        EXPECT_EQ(r.exitCode, 0);
    }

    // Finds the loaded copy through its vector and returns a snapshot of its block, or nothing if
    // the vector is null, the offset leaves no room for a whole block or the signature is wrong.
    // The range is checked before the copy, which could otherwise read past the area. The guard is
    // held across both reads.
    static std::optional<ResidentBlock> block() {
        machine::InterruptGuard guard;
        const machine::Vector v = machine::getVector(machine::kVectorResident);
        if (v.isNull() || v.entry > machine::kResidentAreaSize - sizeof(ResidentBlock)) return std::nullopt;
        ResidentBlock b;
        std::memcpy(&b, machine::residentArea() + v.entry, sizeof b);
        if (b.playerSignature != kPlayerSignature) return std::nullopt;
        return b;
    }

    // The next key in the BIOS buffer, as the foreground program reads it.
    static std::optional<std::uint16_t> readKey(int timeoutMs) {
        // Running out of time gives an empty result instead of a failure, so tests can also use
        // this to show that no key arrives.
        const std::int64_t deadline = nowMs() + timeoutMs;
        while (nowMs() < deadline) {
            if (machine::biosKeyAvailable()) return machine::biosReadKey();
            machine::waitForInput(5);
        }
        return std::nullopt;
    }

    static void pressAndRelease(std::uint8_t scan, std::uint16_t word) {
        machine::keyboardDeliver({scan, word});
        // A release is the scan code with the top bit set, 0x10 becoming 0x90, and it carries no
        // key word.
        machine::keyboardDeliver({static_cast<std::uint8_t>(scan | 0x80), 0});
    }

    static bool vectorsAreBack() {
        return machine::getVector(machine::kVectorResident).isNull() &&
               machine::getVector(machine::kVectorKeyboard).isNull() &&
               machine::getVector(machine::kVectorUserTick).isNull();
    }

    std::string machineName_;
    ScratchFolder dir_;
};

TEST_F(ResidentPlayer, TypesTheScriptIntoTheBufferThenGivesTheKeyboardBack) {
    const std::vector<std::uint16_t> script = {kKeyA, 0x1F53, 0x0231, 0x1C0D, 0x3B00};
    // The first key is due at tick 20 + 4 + 1 = 25 and the others 5 ticks apart, as long as the
    // buffer has been emptied.
    load(script, {"d=20", "p=4"});

    const auto b = block();
    ASSERT_TRUE(b);
    EXPECT_EQ(machine::getVector(machine::kVectorKeyboard), b->keyboardHook);
    EXPECT_EQ(machine::getVector(machine::kVectorUserTick), b->tickHook);
    // Detached from the test's terminal and session.
    EXPECT_NE(::getsid(b->residentPid), ::getsid(0));
    for (int fd = 0; fd <= 2; ++fd) {
        // readlink adds no terminator; the zeroed buffer and the byte held back from it supply
        // one.
        char target[64] = {};
        const std::string link = "/proc/" + std::to_string(b->residentPid) + "/fd/" + std::to_string(fd);
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << link;
        EXPECT_STREQ(target, "/dev/null") << link;
    }

    std::vector<std::uint16_t> typed;
    // The player types only into an empty buffer, so each read here makes room for the next key.
    while (typed.size() < script.size()) {
        const auto k = readKey(5000);
        ASSERT_TRUE(k) << "after " << typed.size() << " keys";
        typed.push_back(*k);
    }
    EXPECT_EQ(typed, script);

    // After the end word the operator's keys reach the buffer again (until then the player
    // swallows them).
    std::optional<std::uint16_t> passed;
    // The test can't see the moment the script ends, so it presses Q until one gets through, for
    // about five seconds at most.
    for (int attempt = 0; attempt < 50 && !passed; ++attempt) {
        pressAndRelease(0x10, kKeyQ);
        passed = readKey(100);
    }
    EXPECT_EQ(passed, kKeyQ);

    unload();
    EXPECT_TRUE(vectorsAreBack());
    EXPECT_FALSE(block());
}

TEST_F(ResidentPlayer, OperatorKeysAreSwallowedWhilePlayingAndEscStopsForGood) {
    load(std::vector<std::uint16_t>(300, kKeyA), {"d=10", "p=9"});
    ASSERT_EQ(readKey(5000), kKeyA);
    ASSERT_EQ(readKey(5000), kKeyA);

    pressAndRelease(0x2C, kKeyZ);  // swallowed with a click
    pressAndRelease(0x01, 0x011B); // Esc: the end
    pressAndRelease(0x10, kKeyQ);  // now the program's own key

    std::vector<std::uint16_t> beforeQ;
    std::optional<std::uint16_t> k;
    while ((k = readKey(5000)) && *k != kKeyQ) beforeQ.push_back(*k);
    ASSERT_EQ(k, kKeyQ);
    for (std::uint16_t w : beforeQ) EXPECT_EQ(w, kKeyA); // z never arrived
    EXPECT_EQ(readKey(200), std::nullopt);               // 20 pace periods: nothing more

    unload();
}

TEST_F(ResidentPlayer, UnloadIsRefusedWhileAnotherProgramHookedItsVectors) {
    struct Case {
        int vector;
        const char* name;
    };
    load({kKeyA}, {});
    const auto b = block();
    ASSERT_TRUE(b);
    const machine::Vector other{machine::selfPid(), 77};
    for (const Case c : {Case{machine::kVectorKeyboard, "09h"}, Case{machine::kVectorUserTick, "1Ch"}}) {
        const machine::Vector theirs = machine::getVector(c.vector);
        machine::setVector(c.vector, other);
        const auto refused = rovel({"l-"});
        EXPECT_EQ(refused.out, std::string("Rovel can't be unloaded now: another program has hooked interrupt ") +
                                   c.name + " since. Unload that program first.\n");
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(machine::getVector(c.vector), other); // left in place
        EXPECT_EQ(rovel({"l+", "play.key"}).out, "Rovel already loading !\n");
        machine::setVector(c.vector, theirs);
    }
    // Found on the machine past a lost D7h, it is refused the same way.
    const machine::Vector d7 = machine::getVector(machine::kVectorResident);
    machine::setVector(machine::kVectorResident, {});
    const machine::Vector theirs = machine::getVector(machine::kVectorKeyboard);
    machine::setVector(machine::kVectorKeyboard, other);
    const auto refused = rovel({"l-"});
    EXPECT_EQ(refused.out, "Rovel can't be unloaded now: another program has hooked interrupt 09h since. Unload that "
                           "program first.\n");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(machine::getVector(machine::kVectorKeyboard), other);
    machine::setVector(machine::kVectorKeyboard, theirs);
    machine::setVector(machine::kVectorResident, d7);
    unload();
    EXPECT_TRUE(vectorsAreBack());
}

// Vectors that name a process that never was on the machine (pid 1, with no record of what it
// replaced) hold nothing of the copy's: they are healed, and the copy unloads.
TEST_F(ResidentPlayer, UnloadsPastVectorsOfAProcessThatNeverWasOnTheMachine) {
    load({kKeyA}, {});
    machine::setVector(machine::kVectorKeyboard, {1, 5});
    machine::setVector(machine::kVectorUserTick, {1, 6});
    unload();
    EXPECT_TRUE(vectorsAreBack());
    EXPECT_FALSE(block());
}

TEST_F(ResidentPlayer, ACopyWhoseProcessDiedIsCleanedUpByTheNextCopy) {
    auto killResident = [] {
        const auto b = block();
        ASSERT_TRUE(b);
        ASSERT_EQ(::kill(b->residentPid, SIGKILL), 0);
        for (int i = 0; i < 500 && ::kill(b->residentPid, 0) == 0; ++i) {
            const std::string stat = "/proc/" + std::to_string(b->residentPid) + "/stat";
            FILE* f = std::fopen(stat.c_str(), "r");
            if (!f) break;
            char buf[256] = {};
            const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            const char* p = n ? std::strrchr(buf, ')') : nullptr;
            if (p && (p[2] == 'Z' || p[2] == 'X')) break; // dead, waiting to be reaped
            ::usleep(10000);
        }
    };

    load({kKeyA}, {});
    killResident();
    load({kKeyA}, {}); // "l+" finds the dead copy, cleans up and loads
    killResident();
    const auto r = rovel({"l-"});
    EXPECT_EQ(r.out, "Rovel not been loading !\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(vectorsAreBack());
    EXPECT_FALSE(block());
}

// A process that stays alive and is on no machine: what a damaged block may name.
class Stranger {
public:
    Stranger() {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::alarm(120);
            for (;;) ::pause();
        }
    }
    ~Stranger() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // Still alive (it is this test's child: no reaping means it was not ended).
    bool alive() const {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    pid_t pid_;
};

void writeBlock(const ResidentBlock& b) {
    machine::InterruptGuard guard;
    std::memcpy(machine::residentArea() + kResidentBlockOffset, &b, sizeof b);
}

bool blockAreaEmpty() {
    machine::InterruptGuard guard;
    ResidentBlock b;
    std::memcpy(&b, machine::residentArea() + kResidentBlockOffset, sizeof b);
    return b.playerSignature != kPlayerSignature;
}

// The block or vector D7h damaged while the player is resident: no other process is ever sent
// a signal, "l+" does not load a second copy, and "l-" still finds the resident copy (it is on
// the machine and holds 09h and 1Ch) and unloads it, which puts back its vectors itself.
TEST_F(ResidentPlayer, ADamagedBlockNeitherSignalsAnotherProcessNorHidesTheResidentCopy) {
    struct Case {
        const char* what;
        void (*damage)(ResidentBlock& b, pid_t stranger);
    };
    const Case cases[] = {
        {"pid of a live stranger, no start time",
         [](ResidentBlock& b, pid_t s) {
             b.residentPid = s;
             b.startTime = 0;
         }},
        {"no start time", [](ResidentBlock& b, pid_t) { b.startTime = 0; }},
        {"one bit of the start time flipped", [](ResidentBlock& b, pid_t) { b.startTime ^= 1; }},
        {"one bit of the pid flipped", [](ResidentBlock& b, pid_t) { b.residentPid ^= 4; }},
        {"a program on the machine that is no rovel (this test)",
         [](ResidentBlock& b, pid_t) {
             b.residentPid = ::getpid();
             b.startTime = machine::processStartTime(::getpid());
         }},
        {"vector D7h zeroed", [](ResidentBlock&, pid_t) { machine::setVector(machine::kVectorResident, {}); }},
        {"vector D7h past the block",
         [](ResidentBlock& b, pid_t) {
             machine::setVector(machine::kVectorResident, {b.residentPid, 100});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stranger stranger;
        load({kKeyA}, {"d=3000"});
        const auto installed = block();
        ASSERT_TRUE(installed);
        ResidentBlock damaged = *installed;
        c.damage(damaged, stranger.pid());
        writeBlock(damaged);

        const auto again = rovel({"l+", "play.key"});
        EXPECT_EQ(again.out, "Rovel already loading !\n");
        EXPECT_EQ(again.exitCode, 2);
        unload();
        EXPECT_TRUE(stranger.alive());
        EXPECT_FALSE(machine::processRunning(installed->residentPid, installed->startTime));
        EXPECT_TRUE(vectorsAreBack());
        EXPECT_TRUE(blockAreaEmpty());
        if (machine::processRunning(installed->residentPid, installed->startTime)) {
            ::kill(installed->residentPid, SIGKILL);
            return;
        }
    }
}

// A block that names a live stranger while no resident copy is on the machine: nothing is
// sent to the stranger, the block goes, and the player counts as not loaded.
TEST_F(ResidentPlayer, ABlockNamingAStrangerWithNoResidentCopyLeftIsClearedWithoutASignal) {
    Stranger stranger;
    ResidentBlock b;
    b.playerSignature = kPlayerSignature;
    b.residentPid = stranger.pid();
    writeBlock(b);
    machine::setVector(machine::kVectorResident, {machine::selfPid(), kResidentBlockOffset});

    const auto r = rovel({"l-"});
    EXPECT_EQ(r.out, "Rovel not been loading !\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(stranger.alive());
    EXPECT_TRUE(vectorsAreBack());
    EXPECT_TRUE(blockAreaEmpty());
    load({kKeyA}, {});
    unload();
}

// The process whose command line is the resident copy's and whose environment names `machine`.
pid_t residentOf(const std::string& machineName) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(e.path() / "cmdline"), environment(e.path() / "environ");
        const std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        const std::string env((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
        if (command == std::string("rovel") + '\0' &&
            env.find(std::string("KALVAR_MACHINE=") + machineName + '\0') != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// A forged block that names a live process every check takes for a resident copy (a resident
// copy on another machine: its command line, its program, its start time, and an entry in
// this machine's table): "l-" asks it to leave and sends it nothing. Only the copy that holds
// the block's token would leave; this one stays, and "l-" says it did not end.
TEST_F(ResidentPlayer, AForgedBlockGetsNoProcessEnded) {
    const std::string other = testing::uniqueMachineName("forged");
    dir_.write("play.key", scriptBytes({kKeyA}));
    ASSERT_EQ(runRovel({"l+", "play.key"}, other, dir_.path()).out, "Rovel loaded !\n");
    const pid_t victim = residentOf(other);
    ASSERT_GT(victim, 0);
    const std::uint64_t started = machine::processStartTime(victim);
    {
        machine::InterruptGuard guard;
        for (auto& a : machine::detail::segment().attached)
            if (a.pid.load() == 0) {
                a.startTime.store(started);
                a.pid.store(victim);
                break;
            }
    }
    ResidentBlock forged;
    forged.playerSignature = kPlayerSignature;
    forged.residentPid = victim;
    forged.startTime = started;
    forged.token = 0x5EED;
    writeBlock(forged);
    machine::setVector(machine::kVectorResident, {victim, kResidentBlockOffset});

    const auto r = rovel({"l-"});
    EXPECT_EQ(r.out,
              "Rovel can't be unloaded: its resident copy, process " + std::to_string(victim) + ", did not end.\n");
    EXPECT_TRUE(machine::processRunning(victim, started)) << "the process the forged block names was ended";
    EXPECT_EQ(runRovel({"l-"}, other, dir_.path()).out, "Rovel unloaded !\n");
    {
        machine::InterruptGuard guard;
        for (auto& a : machine::detail::segment().attached)
            if (a.pid.load() == victim) a.pid.store(0);
    }
    machine::setVector(machine::kVectorResident, {});
    writeBlock(ResidentBlock{});
}

// Where /proc cannot be read nothing proves that the process the block names is the resident
// copy: "l-" refuses and sends nothing. (A mount namespace with an empty /proc, as root.)
TEST_F(ResidentPlayer, UnloadWithoutProcRefusesAndSendsNothing) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers read their options and the threads they watch from /proc: a program of a
    // sanitizer build cannot run without it.
    GTEST_SKIP() << "a sanitizer build's program needs /proc";
#endif
    const std::vector<std::string> noProc = {"unshare", "-m", "sh", "-c",
                                             "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};
    if (::geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and unshare to hide /proc";
    load({kKeyA}, {"d=3000"});
    const auto b = block();
    ASSERT_TRUE(b);
    const auto r = testing::runRovelVia(noProc, {"l-"}, machineName_, dir_.path());
    const std::string pid = std::to_string(b->residentPid);
    EXPECT_EQ(r.out, "Rovel can't be unloaded: process " + pid + " is named as its resident copy, but /proc/" + pid +
                         " cannot be read to make sure. Nothing was sent to it.\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(machine::processRunning(b->residentPid, b->startTime));
    unload();
}

// kalvar killed during a recording: its routine hooked over the player's on 1Ch and the timer
// on its fast divisor. The next rovel puts both back and unloads as usual.
TEST(ResidentPlayerAfterAKill, UnloadsAfterTheProgramThatHookedOverItWasKilled) {
    const std::string name = testing::uniqueMachineName("killed");
    machine::testing::Child recorder([name](int in, int out) {
        machine::testing::waitByte(in);
        if (!machine::machineStart({machine::Role::Detached, name}, nullptr)) return 1;
        machine::setVector(machine::kVectorUserTick, {machine::selfPid(), machine::registerRoutine([] {})});
        machine::outb(0x43, 0x36);
        machine::outb(0x40, 80);
        machine::outb(0x40, 0);
        machine::testing::sendByte(out, 'r');
        for (;;) pause();
    });
    std::string error;
    ASSERT_TRUE(machine::machineStart({machine::Role::Detached, name}, &error)) << error;
    ScratchFolder dir;
    dir.write("play.key", scriptBytes(std::vector<std::uint16_t>(500, kKeyA)));
    ASSERT_EQ(runRovel({"l+", "play.key", "d=3000"}, name, dir.path()).out, "Rovel loaded !\n");

    recorder.send('g');
    ASSERT_EQ(recorder.receive(), 'r');
    ASSERT_EQ(machine::timerDivisor(), 80);
    ::kill(recorder.pid(), SIGKILL);
    recorder.finish();

    const auto r = runRovel({"l-"}, name, dir.path());
    EXPECT_EQ(r.out, "Rovel unloaded !\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(machine::timerDivisor(), 0);
    EXPECT_TRUE(machine::getVector(machine::kVectorUserTick).isNull());
    EXPECT_TRUE(machine::getVector(machine::kVectorKeyboard).isNull());
    EXPECT_TRUE(machine::getVector(machine::kVectorResident).isNull());
    machine::machineStop();
}

} // namespace
} // namespace demoplayer
