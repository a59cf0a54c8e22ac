// Two processes on one machine: each test forks a child that joins the same named segment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <functional>

#include "machine/segment.h"
#include "child_process.h"
#include "machine_fixture.h"

namespace machine {
namespace {

using testing::uniqueMachineName;

using testing::Child;
using testing::sendByte;
using testing::waitByte;

TEST(SharedSegment, TwoProcessesSeeTheSameKeyboardBuffer) {
    std::string name = uniqueMachineName("buffer");
    Child child([&](int in, int out) {
        if (!machineStart({Role::Resident, name}, nullptr)) return 1;
        biosStoreKey(0x1C0D);
        sendByte(out, 'k');
        waitByte(in);
        bool gone = !biosKeyAvailable(); // the parent read it
        machineStop();
        return gone ? 0 : 2;
    });
    ASSERT_EQ(child.receive(), 'k');
    std::string error;
    ASSERT_TRUE(machineStart({Role::Detached, name}, &error)) << error;
    EXPECT_EQ(biosReadKey(), 0x1C0D);
    child.send('g');
    EXPECT_EQ(child.finish(), 0);
    machineStop();
}

// The inode of the shared memory this process maps at addr, from /proc/self/maps; 0 if none.
ino_t inodeMappedAt(const void* addr) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return 0;
    const auto at = reinterpret_cast<std::uintptr_t>(addr);
    char line[512];
    ino_t inode = 0;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from = 0, to = 0, ino = 0;
        if (std::sscanf(line, "%lx-%lx %*s %*s %*s %lu", &from, &to, &ino) == 3 && at >= from && at < to) {
            inode = static_cast<ino_t>(ino);
            break;
        }
    }
    std::fclose(maps);
    return inode;
}

// Two programs that join and leave one machine over and over: whenever one is on it, it is on
// the segment the machine's name leads to, never on one the other removed as it left.
TEST(SharedSegment, AProgramJoiningAsTheLastLeavesIsOnTheMachineOthersReach) {
    const std::string name = uniqueMachineName("leaving");
    constexpr int kRounds = 2000;
    Child child(
        [&](int in, int) {
            waitByte(in);
            for (int i = 0; i < kRounds; ++i) {
                if (!detail::segmentAttach(name.c_str(), false, false, nullptr)) return 1;
                detail::segmentDetach();
            }
            return 0;
        },
        120);
    child.send('g');
    int strays = 0;
    std::string error;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(detail::segmentAttach(name.c_str(), false, false, &error)) << error;
        struct stat st {};
        const int fd = shm_open(name.c_str(), O_RDONLY, 0);
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_ino != inodeMappedAt(&detail::segment())) ++strays;
        if (fd >= 0) close(fd);
        detail::segmentDetach();
    }
    EXPECT_EQ(child.finish(), 0) << child.stderrText();
    EXPECT_EQ(strays, 0) << "rounds on a segment nobody else could reach";
    shm_unlink(name.c_str());
}

// The name removed from outside while a program is on the machine, and made again by the next
// program: when the first leaves, the name stays with the new machine, whose programs need it.
TEST(SharedSegment, AProgramLeavingAMachineWhoseNameWasMadeAgainLeavesTheNewName) {
    const std::string name = uniqueMachineName("renamed");
    std::string error;
    ASSERT_TRUE(detail::segmentAttach(name.c_str(), false, false, &error)) << error;
    ASSERT_EQ(shm_unlink(name.c_str()), 0);
    Child child([&](int in, int out) {
        if (!detail::segmentAttach(name.c_str(), false, false, nullptr)) return 1;
        sendByte(out, 'j');
        waitByte(in);
        detail::segmentDetach();
        return 0;
    });
    ASSERT_EQ(child.receive(), 'j');
    detail::segmentDetach(); // the last on the old machine
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0) << "the new machine's name was removed";
    if (fd >= 0) close(fd);
    child.send('g');
    EXPECT_EQ(child.finish(), 0) << child.stderrText();
    EXPECT_LT(shm_open(name.c_str(), O_RDONLY, 0), 0); // its last program removed it
    shm_unlink(name.c_str());
}

TEST(SharedSegment, RefusesASegmentOfAnotherUserOrOpenToOthers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the segment away";
    std::string name = uniqueMachineName("owner");
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The segment gets its proper size, so that the size gives no ground for refusal and the owner
    // is what the message names.
    ASSERT_EQ(ftruncate(fd, sizeof(detail::Segment)), 0);
    ASSERT_EQ(fchown(fd, 4242, 4242), 0);
    std::string error;
    EXPECT_FALSE(machineStart({Role::Resident, name}, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;

    // The owner is right again, but mode 0644 lets group and others read the segment.
    ASSERT_EQ(fchown(fd, 0, 0), 0);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    error.clear();
    EXPECT_FALSE(machineStart({Role::Resident, name}, &error));
    EXPECT_FALSE(error.empty());
    close(fd);
    shm_unlink(name.c_str());
}

// A segment made under `name` by another user (uid 4242, in a child), with `mode`.
bool squat(const std::string& name, mode_t mode) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(4242) != 0 || setuid(4242) != 0) _exit(1);
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        _exit(fd >= 0 && fchmod(fd, mode) == 0 ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another user who makes a machine's name first: a named machine is refused with the owner and
// the way out; the user's own machine, named with a random part kept in the user's runtime
// folder, draws a new name and starts.
TEST(SharedSegment, AMachineNameAnotherUserMadeFirstIsNamedOrLeftBehind) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    for (const mode_t mode : {mode_t{0600}, mode_t{0666}}) {
        SCOPED_TRACE(mode);
        const std::string name = uniqueMachineName("squat");
        ASSERT_TRUE(squat(name, mode));
        std::string error;
        EXPECT_FALSE(machineStart({Role::Resident, name}, &error));
        EXPECT_NE(error.find("/dev/shm" + name + " belongs to user "), std::string::npos) << error;
        EXPECT_NE(error.find("4242"), std::string::npos) << error;
        EXPECT_NE(error.find("KALVAR_MACHINE=NAME"), std::string::npos) << error;
        shm_unlink(name.c_str());
    }

    char folder[] = "/tmp/kalvar-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string restoreRuntime = savedRuntime ? savedRuntime : "";
    const char* savedMachine = std::getenv("KALVAR_MACHINE");
    const std::string restoreMachine = savedMachine ? savedMachine : "";
    setenv("XDG_RUNTIME_DIR", folder, 1);
    unsetenv("KALVAR_MACHINE");
    const auto nameInFile = [&folder] {
        std::ifstream in(std::string(folder) + "/kalvar-machine");
        std::string line;
        std::getline(in, line);
        return line;
    };
    std::string error;
    ASSERT_TRUE(machineStart({Role::Resident, ""}, &error)) << error;
    machineStop();
    const std::string first = nameInFile();
    EXPECT_EQ(first.rfind("/kalvar-machine-0-", 0), 0u) << first;
    ASSERT_TRUE(squat(first, 0600));
    EXPECT_TRUE(machineStart({Role::Resident, ""}, &error)) << error;
    const std::string second = nameInFile();
    EXPECT_NE(second, first);
    const int fd = shm_open(second.c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0) << "the machine runs under the new name";
    if (fd >= 0) close(fd);
    machineStop();

    shm_unlink(first.c_str());
    shm_unlink(second.c_str());
    std::filesystem::remove_all(folder);
    if (savedRuntime) setenv("XDG_RUNTIME_DIR", restoreRuntime.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    if (savedMachine) setenv("KALVAR_MACHINE", restoreMachine.c_str(), 1);
}

// A segment of the right size that holds no machine's mark is called corrupted, and the refusal
// says how to start afresh; one with another version's layout says so.
TEST(SharedSegment, ACorruptedSegmentIsCalledSoAndAnotherVersionsIsToldApart) {
    const std::string name = uniqueMachineName("corrupt");
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, sizeof(detail::Segment)), 0); // all zeros: no mark
    std::string error;
    EXPECT_FALSE(machineStart({Role::Detached, name}, &error));
    EXPECT_NE(error.find("is corrupted"), std::string::npos) << error;
    EXPECT_NE(error.find("KALVAR_MACHINE"), std::string::npos) << error;

    auto* s = static_cast<detail::Segment*>(
        mmap(nullptr, sizeof(detail::Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(s, MAP_FAILED);
    s->magic.store(detail::kSegmentMagic);
    s->version = detail::kSegmentVersion + 1;
    s->size = sizeof(detail::Segment);
    munmap(s, sizeof(detail::Segment));
    error.clear();
    EXPECT_FALSE(machineStart({Role::Detached, name}, &error));
    EXPECT_NE(error.find("another version"), std::string::npos) << error;
    close(fd);
    shm_unlink(name.c_str());
}

TEST(SharedSegment, SecondForegroundIsRefusedUntilTheFirstLeaves) {
    std::string name = uniqueMachineName("fg");
    Child child([&](int in, int out) {
        if (!machineStart({Role::Foreground, name}, nullptr)) return 1;
        sendByte(out, 'r');
        waitByte(in);
        // The child leaves the machine but its process lives on, waiting for another byte. The
        // parent's second attempt therefore succeeds because the place was given up, not because
        // its holder died.
        machineStop();
        sendByte(out, 's');
        waitByte(in);
        return 0;
    });
    ASSERT_EQ(child.receive(), 'r');
    std::string error;
    EXPECT_FALSE(machineStart({Role::Foreground, name}, &error));
    EXPECT_NE(error.find("already running"), std::string::npos) << error;
    // The refusal has to name the pid of the process that holds the foreground.
    EXPECT_NE(error.find(std::to_string(child.pid())), std::string::npos) << error;
    // A resident program may join beside it.
    EXPECT_TRUE(machineStart({Role::Detached, name}, &error)) << error;
    machineStop();

    child.send('x');
    ASSERT_EQ(child.receive(), 's');
    EXPECT_TRUE(machineStart({Role::Foreground, name}, &error)) << error;
    machineStop();
    child.send('x');
    EXPECT_EQ(child.finish(), 0);
}

TEST(SharedSegment, ForegroundOfADeadProcessIsTakenOver) {
    std::string name = uniqueMachineName("dead");
    Child child([&](int, int out) {
        if (!machineStart({Role::Foreground, name}, nullptr)) return 1;
        sendByte(out, 'r');
        _exit(0); // dies without leaving the machine
    });
    ASSERT_EQ(child.receive(), 'r');
    child.finish();
    std::string error;
    EXPECT_TRUE(machineStart({Role::Foreground, name}, &error)) << error;
    machineStop();
    // The last one out removed the name.
    EXPECT_LT(shm_open(name.c_str(), O_RDWR, 0), 0);
}

TEST(SharedSegment, InterruptLockOfADeadHolderIsRecovered) {
    std::string name = uniqueMachineName("lock");
    Child child([&](int, int out) {
        if (!machineStart({Role::Resident, name}, nullptr)) return 1;
        interruptsOff();
        sendByte(out, 'l');
        _exit(0); // dies holding the lock
    });
    ASSERT_EQ(child.receive(), 'l');
    child.finish();
    std::string error;
    ASSERT_TRUE(machineStart({Role::Detached, name}, &error)) << error;
    {
        InterruptGuard g; // must not hang
        EXPECT_EQ(bdaRead8(bda::kKbdHead), 0x1E);
    }
    machineStop();
}

// --- 09h hooked by another process -----------------------------------------------------------
int g_reportFd = -1;
void childKeyboardHook() {
    KeyStroke s;
    if (!takeHookedStroke(s)) return;
    if (s.keyWord == 0x1E61) chainKeyboard(Vector{}); // 'a' goes on to the BIOS buffer
    std::uint16_t w = s.keyWord;
    if (write(g_reportFd, &w, 2) != 2) _exit(91);
}

TEST(KeyboardChain, StrokesForAHookInAnotherProcessGoThroughItsMailbox) {
    std::string name = uniqueMachineName("hook");
    Child child([&](int in, int out) {
        if (!machineStart({Role::Resident, name}, nullptr)) return 1;
        g_reportFd = out;
        setVector(kVectorKeyboard, {selfPid(), registerRoutine(childKeyboardHook)});
        sendByte(out, 'h');
        sendByte(out, 'h');
        waitByte(in);
        _exit(0); // dies with 09h still pointing at it
    });
    ASSERT_EQ(child.receive(), 'h');
    ASSERT_EQ(child.receive(), 'h');
    std::string error;
    ASSERT_TRUE(machineStart({Role::Detached, name}, &error)) << error;

    keyboardDeliver({0x2D, 0x2D78}); // x: taken by the hook
    char bytes[2] = {child.receive(), child.receive()};
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]) | static_cast<std::uint8_t>(bytes[1]) << 8, 0x2D78);
    EXPECT_FALSE(biosKeyAvailable());

    keyboardDeliver({0x1E, 0x1E61}); // a: the hook chains it to the BIOS
    bytes[0] = child.receive();
    bytes[1] = child.receive();
    EXPECT_EQ(biosReadKey(), 0x1E61);

    child.send('q');
    child.finish();
    keyboardDeliver({0x30, 0x3062}); // the hook's process is gone: treated as not hooked
    EXPECT_EQ(biosReadKey(), 0x3062);
    machineStop();
}

TEST(KeyboardChain, TakeHookedStrokeWithoutARoutineSeesTheMailbox) {
    std::string name = uniqueMachineName("mail");
    Child child([&](int in, int out) {
        if (!machineStart({Role::Detached, name}, nullptr)) return 1;
        setVector(kVectorKeyboard, {selfPid(), 0x1234}); // not a routine: it polls itself
        sendByte(out, 'h');
        waitByte(in);
        KeyStroke s;
        bool got = takeHookedStroke(s) && s.keyWord == 0x011B && s.scanCode == 0x01;
        KeyStroke release;
        bool second = takeHookedStroke(release) && release.scanCode == 0x81;
        bool none = !takeHookedStroke(release);
        return got && second && none ? 0 : 3;
    });
    ASSERT_EQ(child.receive(), 'h');
    std::string error;
    ASSERT_TRUE(machineStart({Role::Detached, name}, &error)) << error;
    typeKeyWord(0x011B);
    EXPECT_FALSE(biosKeyAvailable());
    child.send('g');
    EXPECT_EQ(child.finish(), 0);
    machineStop();
}

} // namespace
} // namespace machine
