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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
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

// Alive, not a zombie, and the same process that registered (a reused pid is not).
bool residentAlive(std::int32_t pid, std::uint64_t startTime) { return machine::processRunning(pid, startTime); }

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

// ---------------------------------------------------------------------------------------------
// The start channel between the copy that was called and the resident copy it starts

constexpr std::uint32_t kStartMagic = 0x524F5631;  // "ROV1"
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
    ::dup2(channel, 3);  // the duplicate does not close on exec
    closeDescriptorsFrom(4);
    ::execve(exe, argv, envp);
    ::_exit(127);
}

// ---------------------------------------------------------------------------------------------
// The resident copy

ResidentBlock g_block;                 // this copy's block, as installed
std::optional<Playback> g_playback;    // touched only with the interrupt lock held

// 1Ch: the previous routine first, then one tick of the playback.
void playerTickHandler() {
    machine::callVector(g_block.oldTickVector);
    if (!g_playback) return;
    const bool bufferEmpty =
        machine::bdaRead8(machine::bda::kKbdHead) == machine::bdaRead8(machine::bda::kKbdTail);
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

// Puts back what this copy installed, as far as it still leads here. Lock held.
void uninstallSelf() {
    const Vector d7 = machine::getVector(machine::kVectorResident);
    if (d7 == Vector{machine::selfPid(), kResidentBlockOffset}) {
        if (const auto b = blockBehindD7()) restoreVectorsOf(*b);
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

bool playerPresent() {
    machine::InterruptGuard guard;
    const auto b = blockBehindD7();
    if (!b) return false;
    if (residentAlive(b->residentPid, b->startTime)) return true;
    restoreVectorsOf(*b);
    return false;
}

UnloadResult unloadPlayer(std::string* hookedVectors) {
    ResidentBlock b;
    {
        machine::InterruptGuard guard;
        const auto found = blockBehindD7();
        if (!found) return UnloadResult::NotLoaded;
        b = *found;
        if (!residentAlive(b.residentPid, b.startTime)) {
            restoreVectorsOf(b);
            return UnloadResult::NotLoaded;
        }
        const bool keyboardOurs = machine::getVector(machine::kVectorKeyboard) == b.keyboardHook;
        const bool tickOurs = machine::getVector(machine::kVectorUserTick) == b.tickHook;
        if (!keyboardOurs || !tickOurs) {
            if (hookedVectors)
                *hookedVectors = !keyboardOurs && !tickOurs ? "09h and 1Ch" : !keyboardOurs ? "09h" : "1Ch";
            return UnloadResult::Hooked;
        }
        restoreVectorsOf(b);
    }
    // Its vectors are back, so none of its routines runs again; now end the process.
    ::kill(b.residentPid, SIGTERM);
    if (!waitUntilGone(b.residentPid, b.startTime, 3000)) {
        ::kill(b.residentPid, SIGKILL);
        waitUntilGone(b.residentPid, b.startTime, 1000);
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
    std::string arg0 = "rovel";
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

    int sig = 0;
    while (sigwait(&endSignals, &sig) != 0) {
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
