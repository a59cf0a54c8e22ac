// The capture stream behind the status register: the timeline of the frames on the host clock,
// the capture device that feeds it (opened through host/sound_input.h), and the figures a
// benchmark reads back.
#include "machine/audio_port.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

#include "host/sound_input.h"
#include "machine/ports.h"
#include "machine/segment.h"

namespace machine {

// --- the timeline --------------------------------------------------------------------------

void CaptureTimeline::reset(int rateHz, std::int64_t playoutDelayNs, float threshold) {
    rateHz_ = rateHz > 0 ? rateHz : 48000;
    delayNs_ = std::max<std::int64_t>(playoutDelayNs, 0);
    threshold_ = threshold;
    fitCount_ = 0;
    newestArrivalNs_.store(0, std::memory_order_relaxed);
    publish({0, 0, 1e9 / rateHz_});
    lastLine_ = {0, 0, 1e9 / rateHz_};
    written_.store(0, std::memory_order_release);
}

void CaptureTimeline::publish(const Line& l) {
    const std::uint32_t s = lineSeq_.load(std::memory_order_relaxed);
    lineSeq_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    lineBaseFrame_.store(l.baseFrame, std::memory_order_relaxed);
    lineBaseNs_.store(l.baseNs, std::memory_order_relaxed);
    linePeriodNs_.store(l.periodNs, std::memory_order_relaxed);
    lineSeq_.store(s + 2, std::memory_order_release);
}

CaptureTimeline::Line CaptureTimeline::line() const {
    // The writer changes the line in a few stores; a reader that keeps meeting it half-way
    // (the capture thread preempted in the middle) uses the line it had before.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::uint32_t s1 = lineSeq_.load(std::memory_order_acquire);
        if (s1 & 1u) continue;
        Line l{lineBaseFrame_.load(std::memory_order_relaxed), lineBaseNs_.load(std::memory_order_relaxed),
               linePeriodNs_.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (lineSeq_.load(std::memory_order_relaxed) == s1) {
            lastLine_ = l;
            return l;
        }
    }
    return lastLine_;
}

std::int64_t CaptureTimeline::push(const float* samples, int frames, int channels, std::int64_t arrivalNs) {
    if (frames <= 0 || channels <= 0) return 0;
    const std::uint64_t before = written_.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; ++i) {
        const bool high = samples[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels)] > threshold_;
        bits_[(before + static_cast<std::uint64_t>(i)) % kRingFrames].store(high ? 1 : 0, std::memory_order_relaxed);
    }
    const auto after = static_cast<std::int64_t>(before + static_cast<std::uint64_t>(frames));

    const std::size_t slot = fitCount_ % kFitBlocks;
    fitFrames_[slot] = after;
    fitNs_[slot] = arrivalNs;
    ++fitCount_;
    const std::size_t n = std::min(fitCount_, kFitBlocks);

    // The slope: least squares over the points, relative to the newest one. Until there are a
    // few points, or when the fit strays far from the nominal rate (blocks bunched at the start
    // of a stream), the nominal frame period.
    const double nominal = 1e9 / rateHz_;
    double period = nominal;
    if (n >= 8) {
        long double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const long double x = fitFrames_[i] - after;
            const long double y = fitNs_[i] - arrivalNs;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const long double var = sxx - sx * sx / n;
        if (var > 0) {
            const auto fitted = static_cast<double>((sxy - sx * sy / n) / var);
            if (fitted > 0.9 * nominal && fitted < 1.1 * nominal) period = fitted;
        }
    }
    // The offset: the line through the earliest point, so that every block lies on or above it.
    std::int64_t base = arrivalNs;
    for (std::size_t i = 0; i < n; ++i) {
        const auto onLine =
            fitNs_[i] - static_cast<std::int64_t>(std::llround(static_cast<double>(fitFrames_[i] - after) * period));
        base = std::min(base, onLine);
    }
    const std::int64_t jitter = arrivalNs - base;
    // Once the stream runs, the line moves towards the fit at a bounded pace: when the earliest
    // point leaves the window the fit may step by a millisecond or more, and a step would drop
    // or repeat that much of the line in the reads; at this pace the recorded waveform runs at
    // most kSlew faster or slower while the line catches up.
    if (fitCount_ > kSettleBlocks) {
        const std::int64_t wasAt =
            publishedBaseNs_ + std::llround(static_cast<double>(after - publishedBaseFrame_) * publishedPeriodNs_);
        const auto step = static_cast<std::int64_t>(kSlew * static_cast<double>(arrivalNs - previousArrivalNs_));
        base = wasAt + std::clamp(base - wasAt, -step, step);
    }
    previousArrivalNs_ = arrivalNs;
    publishedBaseFrame_ = after;
    publishedBaseNs_ = base;
    publishedPeriodNs_ = period;
    publish({after, base, period});
    newestArrivalNs_.store(arrivalNs, std::memory_order_relaxed);
    written_.store(static_cast<std::uint64_t>(after), std::memory_order_release);
    return jitter;
}

CaptureTimeline::Read CaptureTimeline::read(std::int64_t nowNs) const {
    Read r;
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    if (w == 0) return r;
    r.haveFrames = true;
    const Line l = line();
    const auto newest = static_cast<std::int64_t>(w) - 1;
    // The frame due: the last one in at the latest by the read time less the playout delay.
    const long double steps = std::floor(static_cast<long double>(nowNs - delayNs_ - l.baseNs) / l.periodNs);
    std::int64_t f = l.baseFrame - 1 + static_cast<std::int64_t>(std::clamp<long double>(steps, -1e15L, 1e15L));
    if (f > newest) {
        f = newest;
        r.late = true;
    }
    // A frame the ring no longer holds safely (a playout delay longer than the ring) reads as
    // the oldest one that it does.
    f = std::max(f, static_cast<std::int64_t>(w) - static_cast<std::int64_t>(kRingFrames / 2));
    f = std::max<std::int64_t>(f, 0);
    r.frame = f;
    r.bit = bits_[static_cast<std::uint64_t>(f) % kRingFrames].load(std::memory_order_relaxed);
    r.lagNs = nowNs - (l.baseNs +
                       static_cast<std::int64_t>(std::llround(static_cast<double>(f + 1 - l.baseFrame) * l.periodNs)));
    r.newestAgeNs = nowNs - newestArrivalNs_.load(std::memory_order_relaxed);
    return r;
}

// --- the device ----------------------------------------------------------------------------
namespace {

constexpr int kWantRateHz = 48000;
constexpr int kWantBlockFrames = 256; // 5.3 ms at 48 kHz
constexpr int kDefaultDelayBlocks = 3;
constexpr double kMaxDelayMs = 200;

std::atomic<std::uint8_t> g_comparatorBit{7};

CaptureTimeline& timeline() {
    static auto* t = new CaptureTimeline(); // 64 KiB of ring; lives as long as the process
    return *t;
}

struct Device {
    bool tried = false;
    std::string name;                        // as asked for
    std::unique_ptr<host::SoundInput> input; // null while not open
    int blockFrames = 0;
};
// The device is opened and closed by the port read (under the port lock) or machineStop, and
// looked at by the figures: this lock keeps those apart. The capture callback never takes it.
// The record is never destroyed: a device still open at the exit (a program that ends without
// machineStop) is left to the system rather than closed by a destructor during the exit.
std::mutex g_deviceMutex;
Device& g_device = *new Device();
std::atomic<int> g_channels{1};

// Figures: the newest blocks (written by the capture callback) and reads (by the port read).
constexpr std::size_t kBlockTrace = 8192;
constexpr std::size_t kReadTrace = 65536;
struct Trace {
    std::atomic<std::int64_t> intervalNs[kBlockTrace];
    std::atomic<std::int64_t> jitterNs[kBlockTrace];
    std::atomic<std::uint64_t> blocks{0};
    std::int64_t lastArrivalNs = 0; // capture callback only
    std::atomic<std::int64_t> lagNs[kReadTrace];
    std::atomic<std::int64_t> ageNs[kReadTrace];
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::uint64_t> late{0};
};
Trace& trace() {
    static auto* t = new Trace();
    return *t;
}

// Device lock held.
void resetTrace() {
    Trace& t = trace();
    if (g_device.input) g_device.input->lock(); // between two blocks
    t.blocks.store(0);
    if (g_device.input) g_device.input->unlock();
    t.reads.store(0);
    t.late.store(0);
}

void onCapture(void*, std::uint8_t* stream, int len) {
    const std::int64_t now = detail::monotonicNs();
    const int channels = g_channels.load(std::memory_order_relaxed);
    const int frames = len / static_cast<int>(sizeof(float)) / channels;
    const std::int64_t jitter = timeline().push(reinterpret_cast<const float*>(stream), frames, channels, now);
    Trace& t = trace();
    const std::uint64_t k = t.blocks.load(std::memory_order_relaxed);
    if (k > 0) {
        t.intervalNs[(k - 1) % kBlockTrace].store(now - t.lastArrivalNs, std::memory_order_relaxed);
        t.jitterNs[(k - 1) % kBlockTrace].store(jitter, std::memory_order_relaxed);
    }
    t.lastArrivalNs = now;
    t.blocks.store(k + 1, std::memory_order_release);
}

const char* program() { return program_invocation_short_name; }

// A number from the environment within [low, high]; the fallback (with one line on standard
// error) for anything else.
double environmentNumber(const char* variable, double low, double high, double fallback, const char* what) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno == 0 && end != text && *end == '\0' && std::isfinite(v) && v >= low && v <= high) return v;
    std::fprintf(stderr, "%s: %s: \"%s\" is not %s; using the default\n", program(), variable, text, what);
    return fallback;
}

void closeDevice() { g_device.input.reset(); }

void openDevice(const char* name) {
    closeDevice();
    g_device = Device{};
    g_device.tried = true;
    g_device.name = name;
    host::SoundInputRequest request;
    request.rateHz = kWantRateHz;
    request.blockFrames = kWantBlockFrames;
    request.blockMayChange = true;
    request.handler = onCapture;
    host::SoundInputFailure failure;
    std::unique_ptr<host::SoundInput> input = host::SoundInput::open(g_device.name, request, &failure);
    if (!input) {
        if (failure.noAudio)
            std::fprintf(stderr, "%s: KALVAR_PORT_AUDIO: no audio (%s); the port reads 0FFh\n", program(),
                         failure.reason.c_str());
        else
            std::fprintf(stderr, "%s: KALVAR_PORT_AUDIO: %s; the port reads 0FFh\n", program(),
                         failure.describe().c_str());
        return;
    }
    const double blockMs = 1000.0 * input->blockFrames() / input->rateHz();
    const double delayMs = environmentNumber("KALVAR_PORT_AUDIO_DELAY_MS", 0, kMaxDelayMs,
                                             kDefaultDelayBlocks * blockMs, "a delay from 0 to 200 ms");
    const double threshold =
        environmentNumber("KALVAR_PORT_AUDIO_THRESHOLD", -1, 1, 0, "a fraction of full scale from -1 to 1");
    g_channels.store(input->channels());
    g_device.blockFrames = input->blockFrames();
    timeline().reset(input->rateHz(), std::llround(delayMs * 1e6), static_cast<float>(threshold));
    resetTrace();
    g_device.input = std::move(input);
    g_device.input->start();
}

struct Figures {
    double mean = 0, p99 = 0, max = 0;
};
Figures figures(std::vector<std::int64_t> v) {
    Figures f;
    if (v.empty()) return f;
    long double sum = 0;
    for (std::int64_t x : v) sum += x;
    std::sort(v.begin(), v.end());
    f.mean = static_cast<double>(sum / v.size()) / 1e3;
    f.p99 =
        static_cast<double>(
            v[std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(v.size()))) - 1)]) /
        1e3;
    f.max = static_cast<double>(v.back()) / 1e3;
    return f;
}

std::vector<std::int64_t> copyTrace(const std::atomic<std::int64_t>* ring, std::size_t size, std::uint64_t count) {
    std::vector<std::int64_t> v(std::min<std::uint64_t>(count, size));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = ring[i].load(std::memory_order_relaxed);
    return v;
}

} // namespace

void portSetComparatorBit(std::uint8_t bit) { g_comparatorBit.store(bit, std::memory_order_relaxed); }

std::uint8_t portComparatorBit() { return g_comparatorBit.load(std::memory_order_relaxed); }

AudioPortStats audioPortStats() {
    AudioPortStats s;
    {
        std::lock_guard<std::mutex> lock(g_deviceMutex);
        s.open = g_device.input != nullptr;
        s.device = g_device.name;
        s.blockFrames = g_device.blockFrames;
    }
    if (!s.open) return s;
    const CaptureTimeline& t = timeline();
    s.rateHz = t.rateHz();
    s.channels = g_channels.load();
    s.playoutDelayMs = static_cast<double>(t.playoutDelayNs()) / 1e6;
    s.framePeriodNs = t.framePeriodNs();

    Trace& tr = trace();
    s.blocks = tr.blocks.load(std::memory_order_acquire);
    const std::uint64_t intervals = s.blocks > 0 ? s.blocks - 1 : 0;
    std::vector<std::int64_t> interval = copyTrace(tr.intervalNs, kBlockTrace, intervals);
    if (!interval.empty()) {
        long double sum = 0;
        for (std::int64_t x : interval) sum += x;
        const long double mean = sum / interval.size();
        s.intervalMeanUs = static_cast<double>(mean / 1e3);
        std::vector<std::int64_t> deviation;
        for (std::int64_t x : interval) deviation.push_back(std::llround(std::fabs(static_cast<double>(x - mean))));
        const Figures d = figures(deviation);
        s.intervalDevMeanUs = d.mean;
        s.intervalDevP99Us = d.p99;
        s.intervalDevMaxUs = d.max;
    }
    const Figures j = figures(copyTrace(tr.jitterNs, kBlockTrace, intervals));
    s.arrivalJitterMeanUs = j.mean;
    s.arrivalJitterP99Us = j.p99;
    s.arrivalJitterMaxUs = j.max;

    s.reads = tr.reads.load(std::memory_order_acquire);
    s.lateReads = tr.late.load(std::memory_order_relaxed);
    const Figures lag = figures(copyTrace(tr.lagNs, kReadTrace, s.reads));
    s.lagMeanUs = lag.mean;
    s.lagP99Us = lag.p99;
    s.lagMaxUs = lag.max;
    const Figures age = figures(copyTrace(tr.ageNs, kReadTrace, s.reads));
    s.newestAgeMeanUs = age.mean;
    s.newestAgeP99Us = age.p99;
    return s;
}

void resetAudioPortStats() {
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    resetTrace();
}

namespace detail {

void audioPortUse(const char* device) {
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    if (!g_device.tried || g_device.name != device) openDevice(device);
}

std::uint8_t audioPortRead() {
    {
        std::lock_guard<std::mutex> lock(g_deviceMutex);
        if (!g_device.input) return 0xFF;
    }
    const CaptureTimeline::Read r = timeline().read(monotonicNs());
    if (r.haveFrames) {
        Trace& t = trace();
        const std::uint64_t k = t.reads.load(std::memory_order_relaxed);
        t.lagNs[k % kReadTrace].store(r.lagNs, std::memory_order_relaxed);
        t.ageNs[k % kReadTrace].store(r.newestAgeNs, std::memory_order_relaxed);
        if (r.late) t.late.fetch_add(1, std::memory_order_relaxed);
        t.reads.store(k + 1, std::memory_order_release);
    }
    const std::uint8_t bit = g_comparatorBit.load(std::memory_order_relaxed);
    return bit < 8 && r.bit ? static_cast<std::uint8_t>(1u << bit) : 0;
}

void audioPortClose() {
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    closeDevice();
    g_device = Device{};
}

} // namespace detail

} // namespace machine
