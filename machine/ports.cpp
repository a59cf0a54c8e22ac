// I/O ports: the 8253/8254 interval timer (40h..43h), the keyboard data and control ports
// (60h, 61h), the interrupt controller's command port (20h) and the parallel ports' status
// registers (379h, 279h, 3BDh). Everything else reads 0FFh, the floating bus.
// A status read goes, in this order, to a replay file (KALVAR_PORT_REPLAY), a sound card's
// capture input (KALVAR_PORT_AUDIO, audio_port.h) or the real port through ppdev.
#include "machine/ports.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "machine/audio_port.h"
#include "machine/segment.h"
#include "machine/speaker.h"
#include "machine/timer.h"

namespace machine {
namespace {

// Turns inb and outb calls into timer, speaker, keyboard and parallel-port work, choosing the
// handler by port number under one mutex. Timer writes collect bytes into a reload value, and
// pitLoad passes it on to the tick timer or the speaker; timer reads compute the count from the
// time since that load, so no thread has to count down. Status reads pick their source anew at
// each call from the environment. The prepare functions do the slow opening early, and a source
// not prepared is opened at its first read.
constexpr std::uint8_t kFloatingBus = 0xFF;

// --- interval timer ----------------------------------------------------------------------
// Mode/command register 43h:
//   bits 7-6 channel (0..2; 3 = read-back, not emulated)
//   bits 5-4 access: 0 latch the count, 1 low byte, 2 high byte, 3 low then high
//   bits 3-1 mode 0..5, bit 0 BCD (ignored)
struct PitChannel {
    std::uint8_t access = 3;
    std::uint8_t mode = 3;
    bool highNext = false;     // low/high flip-flop for writes
    bool readHighNext = false; // ... and for reads
    std::uint8_t lowByte = 0;
    std::uint16_t reload = 0; // 0 = 65536
    // Monotonic time of the last load; currentCount measures the countdown from here.
    std::int64_t loadedNs = 0;
    // While set, reads return latch instead of the running count, until the value has been read in
    // full.
    bool latched = false;
    std::uint16_t latch = 0;
};

// Held by inb and outb for the whole access, including their calls into the timer, speaker,
// keyboard and audio code. It is not recursive, so nothing called from there may use inb or outb.
std::mutex g_portMutex;
PitChannel g_pit[3];
std::uint8_t g_port61 = 0;

// The count falls from the reload value to 1 and starts over: with a reload of 1000 and 2300
// clocks gone, 1000 - 300 = 700. A full count of 65536 becomes 0 in the 16-bit result, as the chip
// shows it.
std::uint16_t currentCount(const PitChannel& c) {
    std::uint32_t counts = c.reload == 0 ? 65536u : c.reload;
    std::int64_t elapsed = detail::monotonicNs() - c.loadedNs;
    auto done = static_cast<std::uint64_t>(static_cast<long double>(elapsed) * kPitClockHz / 1e9L);
    return static_cast<std::uint16_t>(counts - done % counts);
}

void speakerFollowsChannel2() {
    // Port 61h bit 0 gates channel 2, bit 1 connects it to the speaker.
    if ((g_port61 & 3) == 3) {
        std::uint32_t counts = g_pit[2].reload == 0 ? 65536u : g_pit[2].reload;
        // Adding 0.5 rounds to the nearest hertz: with a 1193182 Hz clock, a reload of 1193 gives
        // 1000.
        speakerOn(static_cast<std::uint32_t>(kPitClockHz / counts + 0.5));
    } else {
        speakerOff();
    }
}

// Restarts the countdown as well as changing the reload. A channel 2 load while the speaker is off
// is only stored; the port 61h write that switches it on picks it up.
void pitLoad(int ch, std::uint16_t value) {
    PitChannel& c = g_pit[ch];
    c.reload = value;
    c.loadedNs = detail::monotonicNs();
    if (ch == 0) setTimerDivisor(value);
    if (ch == 2 && (g_port61 & 3) == 3) speakerFollowsChannel2();
}

void pitWriteMode(std::uint8_t value) {
    int ch = value >> 6;
    if (ch == 3) return;
    PitChannel& c = g_pit[ch];
    std::uint8_t access = (value >> 4) & 3;
    if (access == 0) {
        c.latched = true;
        // Channel 0's divisor can also change without a load through this table. The start time
        // kept here then does not belong to it, so the divisor itself is latched in place of a
        // computed count.
        c.latch = ch == 0 && timerDivisor() != c.reload ? timerDivisor() : currentCount(c);
        c.readHighNext = false;
        return;
    }
    c.access = access;
    c.mode = (value >> 1) & 7;
    // A new command drops a half-finished pair, so the next byte in low-then-high access is a low
    // byte again.
    c.highNext = false;
    c.readHighNext = false;
}

void pitWriteData(int ch, std::uint8_t value) {
    PitChannel& c = g_pit[ch];
    switch (c.access) {
    // Single-byte access loads at once, with the other half of the reload zero.
    case 1: pitLoad(ch, value); break;
    case 2: pitLoad(ch, static_cast<std::uint16_t>(value << 8)); break;
    default:
        if (!c.highNext) {
            c.lowByte = value;
            c.highNext = true;
        } else {
            c.highNext = false;
            // Nothing is loaded until the high byte arrives: A9h, then 04h loads 04A9h = 1193.
            pitLoad(ch, static_cast<std::uint16_t>(value << 8 | c.lowByte));
        }
    }
}

std::uint8_t pitReadData(int ch) {
    PitChannel& c = g_pit[ch];
    std::uint16_t count = c.latched ? c.latch : currentCount(c);
    std::uint8_t out;
    if (c.access == 1) out = static_cast<std::uint8_t>(count);
    else if (c.access == 2) out = static_cast<std::uint8_t>(count >> 8);
    else {
        out = c.readHighNext ? static_cast<std::uint8_t>(count >> 8) : static_cast<std::uint8_t>(count);
        c.readHighNext = !c.readHighNext;
        // The low byte leaves the latch in place, so the high byte comes from the same count.
        // Without a latch each byte is computed afresh, and the two may belong to different
        // counts.
        if (c.readHighNext) return out;
    }
    c.latched = false;
    return out;
}

// --- parallel ports ----------------------------------------------------------------------
// Status register (base + 1): bit 7 BUSY (inverted), 6 ACK, 5 PAPER OUT, 4 SELECT, 3 ERROR.

struct ReplaySource {
    std::string path; // the file loaded (read once per name)
    bool loaded = false;
    // True only when bytes holds at least one sample; the modulo in readStatus depends on that.
    bool ok = false;
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
};
ReplaySource g_replay;

void loadReplay(const char* path) {
    g_replay = ReplaySource{};
    g_replay.path = path;
    // Set before the attempt, so a bad file is reported once and not reopened at every read. Only
    // a different path causes another load.
    g_replay.loaded = true;
    // Opened without waiting (a named pipe would hold the machine's start-up), and read only
    // when it is a regular file.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    const char* why = nullptr;
    if (fd < 0) {
        why = std::strerror(errno);
    } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
    }
    // From here the stream owns fd and fclose closes it; if fdopen fails, fd is closed below.
    FILE* f = why == nullptr ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr, "%s: KALVAR_PORT_REPLAY: cannot open %s (%s); the port reads 0FFh\n",
                     program_invocation_short_name, path, why != nullptr ? why : std::strerror(errno));
        return;
    }
    std::uint8_t header[4];
    std::size_t got = std::fread(header, 1, 4, f);
    // The first two header bytes are the sample count, low byte first: E8h 03h means 1000. A file
    // with fewer samples than that is rejected, and bytes beyond them are ignored.
    std::uint16_t count = static_cast<std::uint16_t>(header[0] | header[1] << 8);
    if (got == 4 && count > 0) {
        g_replay.bytes.resize(count);
        got = std::fread(g_replay.bytes.data(), 1, count, f);
        g_replay.ok = got == count;
    }
    std::fclose(f);
    if (!g_replay.ok) {
        g_replay.bytes.clear();
        std::fprintf(stderr, "%s: KALVAR_PORT_REPLAY: %s is not a signal file with samples; the port reads 0FFh\n",
                     program_invocation_short_name, path);
    }
}

struct RealPort {
    std::uint16_t base;
    bool tried = false;
    int fd = -1;
};
// In the order of the indexes that statusPortIndex returns.
RealPort g_real[3] = {{0x378}, {0x278}, {0x3BC}};

// /dev/parportN for the port whose base address the kernel lists under /proc/sys/dev/parport.
std::string deviceForBase(std::uint16_t base) {
    DIR* d = opendir("/proc/sys/dev/parport");
    if (!d) return {};
    std::string found;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind("parport", 0) != 0) continue;
        std::string p = "/proc/sys/dev/parport/" + name + "/base-addr";
        FILE* f = std::fopen(p.c_str(), "r");
        if (!f) continue;
        unsigned long addr = 0;
        // The kernel writes the address in decimal, so 378h is found as 888.
        if (std::fscanf(f, "%lu", &addr) == 1 && addr == base) found = "/dev/" + name;
        std::fclose(f);
        if (!found.empty()) break;
    }
    closedir(d);
    return found;
}

void openReal(RealPort& p) {
    // Marks failures too: the reason is printed once, and later reads return 0FFh without another
    // attempt.
    p.tried = true;
    std::string dev = deviceForBase(p.base);
    const char* why = nullptr;
    std::string reason;
    if (dev.empty()) {
        why = "no parallel port with this base address is known to the kernel (module parport_pc?)";
    } else {
        int fd = open(dev.c_str(), O_RDWR);
        if (fd < 0) {
            reason = dev + ": " + std::strerror(errno);
        } else if (ioctl(fd, PPCLAIM) != 0) {
            reason = dev + ": cannot claim it: " + std::strerror(errno);
            close(fd);
        } else {
            p.fd = fd;
            return;
        }
        why = reason.c_str();
    }
    std::fprintf(stderr, "%s: parallel port %Xh: %s; its status reads 0FFh\n", program_invocation_short_name,
                 p.base + 1, why);
}

std::uint8_t readStatus(int index) {
    if (const char* path = std::getenv("KALVAR_PORT_REPLAY"); path && *path) {
        if (!g_replay.loaded || g_replay.path != path) loadReplay(path);
        // A replay that failed to load does not fall through to the sound card or the real port.
        if (!g_replay.ok) return kFloatingBus;
        std::uint8_t b = g_replay.bytes[g_replay.pos];
        // All three status ports draw on this one position, so reading two of them in turn splits
        // the samples between them.
        g_replay.pos = (g_replay.pos + 1) % g_replay.bytes.size();
        return b;
    }
    if (const char* device = std::getenv("KALVAR_PORT_AUDIO"); device && *device) {
        detail::audioPortUse(device);
        return detail::audioPortRead();
    }
    RealPort& p = g_real[index];
    if (!p.tried) openReal(p);
    if (p.fd < 0) return kFloatingBus;
    unsigned char status = 0;
    if (ioctl(p.fd, PPRSTATUS, &status) != 0) return kFloatingBus;
    return status;
}

int statusPortIndex(std::uint16_t port) {
    switch (port) {
    case 0x379: return 0;
    case 0x279: return 1;
    case 0x3BD: return 2;
    default: return -1;
    }
}

} // namespace

// Uses the same test as readStatus, so a file loaded here is not loaded again. It takes no lock
// and so belongs before other threads read the ports.
void preparePortReplay() {
    if (const char* path = std::getenv("KALVAR_PORT_REPLAY"); path && *path) {
        if (!g_replay.loaded || g_replay.path != path) loadReplay(path);
    }
}

void preparePortAudio() {
    // Follows the order in readStatus: a replay path that is set keeps the capture device closed,
    // even if that file could not be loaded.
    if (const char* path = std::getenv("KALVAR_PORT_REPLAY"); path && *path) return;
    if (const char* device = std::getenv("KALVAR_PORT_AUDIO"); device && *device) detail::audioPortUse(device);
}

std::uint8_t inb(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(g_portMutex);
    if (port >= 0x40 && port <= 0x42) return pitReadData(port - 0x40);
    if (port == 0x60) return detail::keyboardDataPort();
    if (port == 0x61) return g_port61;
    if (int i = statusPortIndex(port); i >= 0) return readStatus(i);
    return kFloatingBus;
}

void outb(std::uint16_t port, std::uint8_t value) {
    std::lock_guard<std::mutex> lock(g_portMutex);
    if (port >= 0x40 && port <= 0x42) pitWriteData(port - 0x40, value);
    else if (port == 0x43) pitWriteMode(value);
    else if (port == 0x61) {
        bool was = (g_port61 & 3) == 3;
        g_port61 = value;
        // Only a change of the "both bits set" condition reaches the speaker: 0 to 3 starts the
        // tone and 3 to 1 stops it, while 1 to 2 or a flip of a higher bit leaves it alone.
        if (was != ((value & 3) == 3)) speakerFollowsChannel2();
    }
    // 20h (end of interrupt) and the rest: nothing to do.
}

} // namespace machine
