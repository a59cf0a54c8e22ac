#include "demoplayer/resident.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <time.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/speaker.h"
#include "machine/vectors.h"

extern char** environ;

namespace demoplayer {
namespace {

using machine::Vector;

// ---------------------------------------------------------------------------------------------
// Processes

// Alive, not a zombie, and the same process that registered (a reused pid is not; a start time
// of 0 proves nothing).
bool residentAlive(std::int32_t pid, std::uint64_t startTime) { return machine::processRunning(pid, startTime); }

// The name the resident copy is started under (its whole command line): the called copy never
// joins the machine with a command line of one word.
constexpr const char* kResidentArgv0 = "rovel";

enum class Identity { Resident, NotResident, Unknown };

// The whole of a small /proc file (at most a little over 8 KiB, more than the resident's
// command line ever holds); false when it cannot be read.
bool readProcFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[512];
    bool ok = true;
    while (out.size() <= 8192) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

std::string baseName(std::string path) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string linkText(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

// Whether the program file of process pid is this program's: the same file, or a file of the
// same name (another build of rovel, or this one's file replaced since that copy started: a
// new build, an upgrade). Where the link cannot be read (a program given capabilities cannot
// be looked into by its user), the process's name as the system keeps it decides.
Identity sameProgram(std::int32_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    struct stat theirs {};
    struct stat mine {};
    if (::stat((dir + "/exe").c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &mine) == 0 &&
        theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino)
        return Identity::Resident;
    const std::string link = linkText(dir + "/exe");
    const std::string own = linkText("/proc/self/exe");
    if (!link.empty() && !own.empty())
        return baseName(link) == baseName(own) ? Identity::Resident : Identity::NotResident;
    std::string theirName, ownName;
    if (!readProcFile(dir + "/comm", theirName) || !readProcFile("/proc/self/comm", ownName)) return Identity::Unknown;
    return theirName == ownName ? Identity::Resident : Identity::NotResident;
}

// Whether process pid, started at startTime, is the resident copy of rovel on this machine.
// Unknown when it is alive but /proc cannot tell.
Identity residentIdentity(std::int32_t pid, std::uint64_t startTime) {
    if (pid <= 0 || pid == machine::selfPid() || !machine::processAlive(pid)) return Identity::NotResident;
    if (startTime == 0) return Identity::NotResident;
    if (machine::processStartTime(pid) == 0)
        return machine::processAlive(pid) ? Identity::Unknown : Identity::NotResident;
    // On the machine's table with that start time, and still the process that started then.
    if (!machine::processOnMachine(pid, startTime)) return Identity::NotResident;
    std::string cmdline;
    if (!readProcFile("/proc/" + std::to_string(pid) + "/cmdline", cmdline)) return Identity::Unknown;
    if (cmdline != std::string(kResidentArgv0) + '\0') return Identity::NotResident;
    return sameProgram(pid);
}

// What was found on the machine: the resident copies that hold 09h, 1Ch or D7h (its routines
// on their chains, or D7h its own), and the first process holding one of them that cannot be
// checked. Lock held.
struct Residents {
    std::vector<machine::MachineProcess> found;
    std::int32_t unknownPid = 0;
};

Residents residentsOnMachine() {
    Residents r;
    for (const machine::MachineProcess& p : machine::otherProcessesOnMachine()) {
        const bool holdsVectors = machine::vectorChainReaches(machine::kVectorKeyboard, p.pid) ||
                                  machine::vectorChainReaches(machine::kVectorUserTick, p.pid) ||
                                  machine::getVector(machine::kVectorResident).ownerPid == p.pid;
        if (!holdsVectors) continue; // a copy that is still starting, or another program
        switch (residentIdentity(p.pid, p.startTime)) {
        case Identity::Resident: r.found.push_back(p); break;
        case Identity::Unknown:
            if (r.unknownPid == 0) r.unknownPid = p.pid;
            break;
        case Identity::NotResident: break;
        }
    }
    return r;
}

bool onMachineAtAll(std::int32_t pid) {
    if (pid == machine::selfPid()) return true;
    for (const machine::MachineProcess& p : machine::otherProcessesOnMachine())
        if (p.pid == pid) return true;
    return false;
}

void addNote(std::string* notes, const std::string& line) {
    if (!notes) return;
    if (!notes->empty()) *notes += '\n';
    *notes += line;
}

void sleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool waitUntilGone(std::int32_t pid, std::uint64_t startTime, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (!residentAlive(pid, startTime)) return true;
        sleepMs(10);
    }
    return !residentAlive(pid, startTime);
}

// ---------------------------------------------------------------------------------------------
// The block in the resident area (the interrupt lock held by the caller)

std::optional<ResidentBlock> blockBehindD7() {
    const Vector v = machine::getVector(machine::kVectorResident);
    if (v.isNull() || v.entry > machine::kResidentAreaSize - sizeof(ResidentBlock)) return std::nullopt;
    ResidentBlock b;
    std::memcpy(&b, machine::residentArea() + v.entry, sizeof b);
    if (b.playerSignature != kPlayerSignature) return std::nullopt;
    return b;
}

LeaveRequest readLeaveRequest() {
    LeaveRequest r;
    std::memcpy(&r, machine::residentArea() + kLeaveRequestOffset, sizeof r);
    return r;
}

void writeLeaveRequest(const LeaveRequest& r) {
    machine::InterruptGuard guard;
    std::memcpy(machine::residentArea() + kLeaveRequestOffset, &r, sizeof r);
}

void eraseBlock() {
    const Vector v = machine::getVector(machine::kVectorResident);
    if (v.entry <= machine::kResidentAreaSize - sizeof(ResidentBlock))
        std::memset(machine::residentArea() + v.entry, 0, sizeof(ResidentBlock));
}

// Puts back what a copy changed, as far as it still leads to that copy.
void restoreVectorsOf(const ResidentBlock& b) {
    if (machine::getVector(machine::kVectorKeyboard) == b.keyboardHook)
        machine::setVector(machine::kVectorKeyboard, b.oldKeyboardVector);
    if (machine::getVector(machine::kVectorUserTick) == b.tickHook)
        machine::setVector(machine::kVectorUserTick, b.oldTickVector);
    eraseBlock();
    machine::setVector(machine::kVectorResident, b.oldD7Vector);
}

// A block that names no resident copy: the copy died, or the block is damaged. Its vectors are
// put back where they still lead to it and their owner is no longer on the machine (a live
// program's vectors are its own, whatever a damaged block says); the block goes.
void clearDeadBlock(const ResidentBlock& b) {
    for (const auto& [number, hook, old] : {std::tuple{machine::kVectorKeyboard, b.keyboardHook, b.oldKeyboardVector},
                                            std::tuple{machine::kVectorUserTick, b.tickHook, b.oldTickVector}}) {
        if (machine::getVector(number) == hook && !onMachineAtAll(hook.ownerPid)) machine::setVector(number, old);
    }
    eraseBlock();
    machine::setVector(machine::kVectorResident, b.oldD7Vector);
}

std::string describeBlock(const ResidentBlock& b) {
    return "the resident block behind vector D7h names process " + std::to_string(b.residentPid) +
           (b.startTime == 0 ? " with no start time" : " (start time " + std::to_string(b.startTime) + ")") +
           ", which is no resident copy of " + std::string(kResidentArgv0) + " on this machine";
}

// The vectors another program hooked over the player's: "09h", "1Ch" or "09h and 1Ch".
std::string hookedNames(bool keyboard, bool tick) {
    return keyboard && tick ? "09h and 1Ch" : keyboard ? "09h" : "1Ch";
}

std::string pidList(const std::vector<machine::MachineProcess>& ps) {
    std::string t;
    for (std::size_t i = 0; i < ps.size(); ++i) {
        if (i > 0) t += i + 1 == ps.size() ? " and " : ", ";
        t += std::to_string(ps[i].pid);
    }
    return t;
}

// ---------------------------------------------------------------------------------------------
// The start channel between the copy that was called and the resident copy it starts

constexpr std::uint32_t kStartMagic = 0x524F5631; // "ROV1"
constexpr std::size_t kStartRecordBytes = 4 + 2 + 1 + 1 + kScriptBytes;

enum class Reply : char { Loaded = 'L', AlreadyLoaded = 'P', Failed = 'E' };

std::vector<std::uint8_t> encodeStart(const KeyScript& script, const PlayerOptions& options) {
    std::vector<std::uint8_t> r;
    r.reserve(kStartRecordBytes);
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<std::uint8_t>(kStartMagic >> (8 * i)));
    r.push_back(static_cast<std::uint8_t>(options.startDelay));
    r.push_back(static_cast<std::uint8_t>(options.startDelay >> 8));
    r.push_back(options.pace);
    r.push_back(options.clickOn ? 1 : 0);
    for (std::uint16_t w : script) {
        r.push_back(static_cast<std::uint8_t>(w));
        r.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return r;
}

bool decodeStart(const std::uint8_t* r, KeyScript& script, PlayerOptions& options) {
    std::uint32_t magic = 0;
    for (int i = 0; i < 4; ++i) magic |= static_cast<std::uint32_t>(r[i]) << (8 * i);
    if (magic != kStartMagic) return false;
    options.startDelay = static_cast<std::uint16_t>(r[4] | r[5] << 8);
    options.pace = r[6];
    options.clickOn = r[7] != 0;
    script = keyScriptFromBytes(std::span(r + 8, kScriptBytes));
    return true;
}

bool writeAll(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Reads until n bytes or the end of the stream; stops waiting after timeoutMs without data.
std::size_t readFor(int fd, void* data, std::size_t n, int timeoutMs) {
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t got = 0;
    while (got < n) {
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        const ssize_t k = ::read(fd, p + got, n - got);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += static_cast<std::size_t>(k);
    }
    return got;
}

std::string executablePath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return buf;
}

void closeDescriptorsFrom(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
#endif
    for (int fd = first; fd < 1024; ++fd) ::close(fd);
}

// In the child of fork: a session of its own, a grandchild that no terminal can reach, the
// standard streams on /dev/null, the channel as descriptor 3, then exec. Only async-signal-
// safe calls.
[[noreturn]] void becomeResident(const char* exe, int channel, char* const* argv, char* const* envp) {
    if (::setsid() < 0) ::_exit(1);
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(1);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup2(channel, 3); // the duplicate does not close on exec
    closeDescriptorsFrom(4);
    ::execve(exe, argv, envp);
    ::_exit(127);
}

// ---------------------------------------------------------------------------------------------
// The resident copy

ResidentBlock g_block;              // this copy's block, as installed
std::optional<Playback> g_playback; // touched only with the interrupt lock held

// 1Ch: the previous routine first, then one tick of the playback.
void playerTickHandler() {
    machine::callVector(g_block.oldTickVector);
    if (!g_playback) return;
    const bool bufferEmpty = machine::bdaRead8(machine::bda::kKbdHead) == machine::bdaRead8(machine::bda::kKbdTail);
    const TickAction a = g_playback->tick(bufferEmpty);
    if (a.tone) tone(*a.tone);
    if (a.keyWord) machine::biosStoreKey(*a.keyWord);
}

// 09h: while the script plays the stroke is the player's; otherwise it goes down the chain.
void playerKeyboardHandler() {
    machine::KeyStroke s;
    if (!machine::takeHookedStroke(s)) return;
    if (!g_playback) {
        machine::chainKeyboard(g_block.oldKeyboardVector);
        return;
    }
    const KeyAction a = g_playback->key(s.scanCode);
    if (!a.consumed) {
        machine::chainKeyboard(g_block.oldKeyboardVector);
        return;
    }
    if (a.tone) tone(*a.tone);
}

std::uint64_t ownStartTime() { return machine::processStartTime(::getpid()); }

// False when the caller is no longer there to hear it.
bool replyAndClose(int channel, Reply r, const std::string& text = {}) {
    const char c = static_cast<char>(r);
    bool heard = writeAll(channel, &c, 1);
    if (heard && !text.empty()) heard = writeAll(channel, text.data(), text.size());
    ::close(channel);
    return heard;
}

// A number nobody can guess, for the block's token (never 0).
std::uint64_t drawToken() {
    std::uint64_t t = 0;
    while (t == 0) {
        if (::getrandom(&t, sizeof t, 0) != static_cast<ssize_t>(sizeof t)) {
            timespec ts{};
            clock_gettime(CLOCK_REALTIME, &ts);
            t = (static_cast<std::uint64_t>(ts.tv_nsec) << 32) ^ static_cast<std::uint64_t>(ts.tv_sec) ^
                static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull;
        }
    }
    return t;
}

// Whether the leave request is meant for this copy: it names this process and its start time,
// and gives back the token, or this copy's block is no longer intact behind D7h (a copy found
// on the machine past a damaged block). Lock held.
bool askedToLeave() {
    const LeaveRequest r = readLeaveRequest();
    if (r.pid != machine::selfPid() || r.startTime != g_block.startTime || r.startTime == 0) return false;
    if (r.token == g_block.token) return true;
    const machine::Vector d7 = machine::getVector(machine::kVectorResident);
    ResidentBlock inArea;
    std::memcpy(&inArea, machine::residentArea() + kResidentBlockOffset, sizeof inArea);
    const bool intact = d7.ownerPid == machine::selfPid() && d7.entry == kResidentBlockOffset &&
                        std::memcmp(&inArea, &g_block, sizeof inArea) == 0;
    return !intact && r.token == 0;
}

// Puts back what this copy installed, as far as it still leads here, from this process's own
// copy of its block (the one in the segment may be damaged). Lock held.
void uninstallSelf() {
    const std::int32_t self = machine::selfPid();
    if (g_block.playerSignature == kPlayerSignature) {
        if (machine::getVector(machine::kVectorKeyboard) == g_block.keyboardHook)
            machine::setVector(machine::kVectorKeyboard, g_block.oldKeyboardVector);
        if (machine::getVector(machine::kVectorUserTick) == g_block.tickHook)
            machine::setVector(machine::kVectorUserTick, g_block.oldTickVector);
        const bool d7Here = machine::getVector(machine::kVectorResident).ownerPid == self;
        ResidentBlock inArea;
        std::memcpy(&inArea, machine::residentArea() + kResidentBlockOffset, sizeof inArea);
        if (d7Here || (inArea.playerSignature == kPlayerSignature && inArea.residentPid == self))
            std::memset(machine::residentArea() + kResidentBlockOffset, 0, sizeof inArea);
        if (d7Here) machine::setVector(machine::kVectorResident, g_block.oldD7Vector);
    }
    g_playback.reset();
}

} // namespace

void tone(const Tone& t) {
    machine::speakerOn(t.frequencyHz);
    machine::delayMs(t.durationMs);
    machine::speakerOff();
}

bool readResidentBlock(ResidentBlock& out) {
    machine::InterruptGuard guard;
    const auto b = blockBehindD7();
    if (!b) return false;
    out = *b;
    return true;
}

bool playerPresent(std::string* notes) {
    machine::InterruptGuard guard;
    const auto b = blockBehindD7();
    if (b) {
        const Identity id = residentIdentity(b->residentPid, b->startTime);
        if (id != Identity::NotResident) return true;
    }
    const Residents r = residentsOnMachine();
    if (!r.found.empty() || r.unknownPid != 0) {
        if (!r.found.empty())
            addNote(notes, (b ? describeBlock(*b) : std::string("vector D7h leads to no resident block")) +
                               "; the resident copy on the machine is process " + pidList(r.found));
        return true;
    }
    if (b) {
        if (machine::processAlive(b->residentPid)) addNote(notes, describeBlock(*b) + "; the block was cleared");
        clearDeadBlock(*b);
    }
    return false;
}

UnloadResult unloadPlayer(UnloadReport* report) {
    UnloadReport ignored;
    UnloadReport& rep = report ? *report : ignored;
    struct ToEnd {
        std::int32_t pid;
        std::uint64_t startTime;
        std::uint64_t token;
    };
    std::vector<ToEnd> toEnd;
    {
        machine::InterruptGuard guard;
        const auto b = blockBehindD7();
        if (b) {
            switch (residentIdentity(b->residentPid, b->startTime)) {
            case Identity::Unknown: rep.pid = b->residentPid; return UnloadResult::Unprovable;
            case Identity::NotResident: break;
            case Identity::Resident: {
                // Hooked over only where the vector's chain still leads to the copy's routine
                // through another program's. A vector that does not lead to the copy at all (its
                // owner was never on the machine and was healed when we joined, or left no record
                // of what it replaced) holds nothing of the copy's: it stays as it is.
                const bool keyboardHooked = machine::getVector(machine::kVectorKeyboard) != b->keyboardHook &&
                                            machine::vectorChainReaches(machine::kVectorKeyboard, b->residentPid);
                const bool tickHooked = machine::getVector(machine::kVectorUserTick) != b->tickHook &&
                                        machine::vectorChainReaches(machine::kVectorUserTick, b->residentPid);
                if (keyboardHooked || tickHooked) {
                    rep.hookedVectors = hookedNames(keyboardHooked, tickHooked);
                    return UnloadResult::Hooked;
                }
                restoreVectorsOf(*b);
                toEnd.push_back({b->residentPid, b->startTime, b->token});
                break;
            }
            }
        }
        if (toEnd.empty()) {
            // The block names no resident copy: look for one on the machine before taking the
            // block for one left by a copy that died.
            const Residents r = residentsOnMachine();
            if (r.found.empty()) {
                if (r.unknownPid != 0) {
                    rep.pid = r.unknownPid;
                    return UnloadResult::Unprovable;
                }
                if (b) {
                    if (machine::processAlive(b->residentPid))
                        addNote(&rep.notes, describeBlock(*b) + "; nothing was sent to it, the block was cleared");
                    clearDeadBlock(*b);
                }
                return UnloadResult::NotLoaded;
            }
            addNote(&rep.notes, (b ? describeBlock(*b) : std::string("vector D7h leads to no resident block")) +
                                    "; the resident copy on the machine is process " + pidList(r.found));
            // Its routines under another program's: putting them back would cut that chain.
            bool keyboardHooked = false, tickHooked = false;
            for (const machine::MachineProcess& p : r.found) {
                keyboardHooked |= machine::vectorChainReaches(machine::kVectorKeyboard, p.pid) &&
                                  machine::getVector(machine::kVectorKeyboard).ownerPid != p.pid;
                tickHooked |= machine::vectorChainReaches(machine::kVectorUserTick, p.pid) &&
                              machine::getVector(machine::kVectorUserTick).ownerPid != p.pid;
            }
            if (keyboardHooked || tickHooked) {
                rep.hookedVectors = hookedNames(keyboardHooked, tickHooked);
                return UnloadResult::Hooked;
            }
            // Each puts back its own vectors as it ends, from its own copy of the block.
            for (const machine::MachineProcess& p : r.found) toEnd.push_back({p.pid, p.startTime, 0});
        }
    }
    // The vectors are back (or the copies put them back as they end); now each copy is asked to
    // leave, and leaves by itself: a process a forged block names is asked, never signalled.
    for (const ToEnd& p : toEnd) {
        if (!residentAlive(p.pid, p.startTime)) continue;
        writeLeaveRequest({p.pid, 0, p.startTime, p.token});
        const bool gone = waitUntilGone(p.pid, p.startTime, 3000);
        {
            machine::InterruptGuard guard;
            if (readLeaveRequest().pid == p.pid) writeLeaveRequest({});
        }
        if (!gone) {
            rep.pid = p.pid;
            return UnloadResult::Stuck;
        }
    }
    return UnloadResult::Unloaded;
}

LoadResult goResident(const KeyScript& script, const PlayerOptions& options, std::string* reason) {
    auto fail = [reason](std::string why) {
        if (reason) *reason = std::move(why);
        return LoadResult::Failed;
    };
    const std::string exe = executablePath();
    if (exe.empty()) return fail("cannot find the program's own file");

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return fail(std::string("cannot open the start channel: ") + std::strerror(errno));
    // Out of the way of descriptors 0..3, which the child rearranges.
    const int childEnd = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    ::close(sv[1]);
    if (childEnd < 0) {
        ::close(sv[0]);
        return fail(std::string("cannot open the start channel: ") + std::strerror(errno));
    }

    // Everything the child needs, prepared before fork.
    std::vector<std::string> envStrings;
    for (char** e = environ; e && *e; ++e) {
        if (std::string_view(*e).starts_with(std::string(kResidentChannelVariable) + "=")) continue;
        envStrings.emplace_back(*e);
    }
    envStrings.push_back(std::string(kResidentChannelVariable) + "=3");
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = kResidentArgv0;
    char* argv[] = {arg0.data(), nullptr};

    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(sv[0]);
        ::close(childEnd);
        return fail(std::string("cannot start the resident copy: ") + std::strerror(errno));
    }
    if (child == 0) becomeResident(exe.c_str(), childEnd, argv, envp.data());
    ::close(childEnd);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    const std::vector<std::uint8_t> record = encodeStart(script, options);
    if (!writeAll(sv[0], record.data(), record.size())) {
        ::close(sv[0]);
        return fail("the resident copy did not start");
    }
    char answer[256];
    const std::size_t n = readFor(sv[0], answer, sizeof answer - 1, 10000);
    ::close(sv[0]);
    if (n == 0) return fail("the resident copy did not answer");
    answer[n] = '\0';
    switch (static_cast<Reply>(answer[0])) {
    case Reply::Loaded: return LoadResult::Loaded;
    case Reply::AlreadyLoaded: return LoadResult::AlreadyLoaded;
    default: return fail(n > 1 ? std::string(answer + 1) : "the resident copy failed");
    }
}

int residentMain(const char* channelText) {
    const int channel = std::atoi(channelText);
    ::unsetenv(kResidentChannelVariable);
    if (channel < 3) return 1;

    // The end comes as a signal; every thread of this process leaves them to sigwait.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&endSignals, s);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::uint8_t> record(kStartRecordBytes);
    KeyScript script{};
    PlayerOptions options;
    if (readFor(channel, record.data(), record.size(), 10000) != record.size() ||
        !decodeStart(record.data(), script, options)) {
        ::close(channel);
        return 1;
    }

    std::string error;
    machine::StartOptions start;
    start.role = machine::Role::Resident;
    if (!machine::machineStart(start, &error)) {
        replyAndClose(channel, Reply::Failed, error);
        return 1;
    }

    bool installed = false;
    {
        machine::InterruptGuard guard;
        if (!playerPresent()) {
            const std::int32_t self = machine::selfPid();
            g_block.playerSignature = kPlayerSignature;
            g_block.residentPid = self;
            g_block.startTime = ownStartTime();
            g_block.token = drawToken();
            g_block.oldD7Vector = machine::getVector(machine::kVectorResident);
            g_block.oldKeyboardVector = machine::getVector(machine::kVectorKeyboard);
            g_block.oldTickVector = machine::getVector(machine::kVectorUserTick);
            g_block.keyboardHook = {self, machine::registerRoutine(&playerKeyboardHandler)};
            g_block.tickHook = {self, machine::registerRoutine(&playerTickHandler)};
            g_playback.emplace(script, options);
            std::memcpy(machine::residentArea() + kResidentBlockOffset, &g_block, sizeof g_block);
            machine::setVector(machine::kVectorResident, {self, kResidentBlockOffset});
            machine::setVector(machine::kVectorKeyboard, g_block.keyboardHook);
            machine::setVector(machine::kVectorUserTick, g_block.tickHook);
            installed = true;
        }
    }
    if (!installed) {
        replyAndClose(channel, Reply::AlreadyLoaded);
        machine::machineStop();
        return 0;
    }
    // The machine's threads run the routines from here on. If the copy that started this one
    // gave up waiting (or was interrupted), it has told its user the load failed: leave again.
    if (!replyAndClose(channel, Reply::Loaded)) {
        {
            machine::InterruptGuard guard;
            uninstallSelf();
        }
        machine::machineStop();
        return 1;
    }
    if (::chdir("/") != 0) {
        // Only keeps the folder it was started in busy; nothing else depends on it.
    }

    // Until a signal ends it, or "l-" asks it to leave (looked at every 20 ms).
    for (;;) {
        const timespec slice{0, 20'000'000};
        if (sigtimedwait(&endSignals, nullptr, &slice) > 0) break;
        machine::InterruptGuard guard;
        if (askedToLeave()) {
            writeLeaveRequest({});
            break;
        }
    }

    // Ended by "l-", the vectors are back already. Ended any other way, put back what still
    // leads here, so the keyboard and the tick do not point at a process that is gone.
    {
        machine::InterruptGuard guard;
        uninstallSelf();
    }
    machine::machineStop();
    return 0;
}

} // namespace demoplayer
