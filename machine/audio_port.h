// A sound card's capture input as the comparator behind a parallel port's status register.
//
// With KALVAR_PORT_AUDIO=DEVICE ("default" for the default capture device, otherwise a capture
// device's name as SDL lists it) a status-register read gives the comparator bit of the line
// tapped into the card: 1 when the input lies above the threshold (KALVAR_PORT_AUDIO_THRESHOLD,
// a fraction of full scale, default 0), at the bit set by portSetComparatorBit (default 7); the
// other bits read 0. A device that cannot be opened says so once on standard error and the
// port reads 0FFh, as a port without hardware does.
//
// The card hands over its samples in blocks of a few milliseconds while the port is read once
// per timer tick. So that a recording sees the line's waveform rather than one value per block,
// the frames are laid out on the machine's monotonic clock (the clock the tick thread keeps
// its deadlines on) and a read gives the frame captured a fixed playout delay before the read
// (KALVAR_PORT_AUDIO_DELAY_MS, default three blocks). With a delay of 0, or when a block comes
// later than the delay allows, a read gives the newest frame there is.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace machine {

// The capture stream on the host clock. One writer (the capture callback) and one reader (the
// port read, on the tick thread); neither ever waits for the other.
//
// Every block's arrival gives a point (frames so far, arrival time). A least-squares line
// through the last kFitBlocks points gives the stream's frame period on the host clock; moved
// down onto the earliest of those points, it says when each frame was in at the latest, and
// late blocks (scheduling jitter) lie above it without moving it. Once the stream runs, the
// published line follows that fit at a bounded pace rather than in steps.
class CaptureTimeline {
public:
    static constexpr std::size_t kRingFrames = std::size_t{1} << 16;
    static constexpr std::size_t kFitBlocks = 128;
    // The first blocks set the line at once; after them it moves by at most kSlew of the time
    // between two blocks.
    static constexpr std::size_t kSettleBlocks = 8;
    static constexpr double kSlew = 0.005;

    // Starts an empty stream: nominal rate, playout delay, comparator threshold.
    void reset(int rateHz, std::int64_t playoutDelayNs, float threshold);

    // Writer: `frames` frames of `channels` interleaved samples (the first channel is the line)
    // that arrived at arrivalNs. Gives how far the arrival lies above the fitted line (ns).
    std::int64_t push(const float* samples, int frames, int channels, std::int64_t arrivalNs);

    struct Read {
        std::uint8_t bit = 0;         // the comparator's output for the frame read
        std::int64_t frame = 0;       // which frame that is, counted from the stream's start
        bool haveFrames = false;      // false before the first block: bit is 0
        bool late = false;            // the frame due was not in yet; bit is the newest frame's
        std::int64_t lagNs = 0;       // read time minus the time the frame read was in at the latest
        std::int64_t newestAgeNs = 0; // read time minus the arrival of the newest block
    };
    // Reader: the frame due at nowNs.
    Read read(std::int64_t nowNs) const;

    int rateHz() const { return rateHz_; }
    std::int64_t playoutDelayNs() const { return delayNs_; }
    // The fitted frame period (ns).
    double framePeriodNs() const { return linePeriodNs_.load(std::memory_order_relaxed); }
    std::uint64_t framesIn() const { return written_.load(std::memory_order_acquire); }

private:
    struct Line { // frame f is in at the latest at baseNs + (f + 1 - baseFrame) * periodNs
        std::int64_t baseFrame;
        std::int64_t baseNs;
        double periodNs;
    };
    void publish(const Line& line);
    Line line() const; // reader: the line as last published

    int rateHz_ = 48000;
    std::int64_t delayNs_ = 0;
    float threshold_ = 0;

    std::atomic<std::uint8_t> bits_[kRingFrames] = {};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::int64_t> newestArrivalNs_{0};

    // The line, published under a sequence count (odd while the writer changes it).
    std::atomic<std::uint32_t> lineSeq_{0};
    std::atomic<std::int64_t> lineBaseFrame_{0};
    std::atomic<std::int64_t> lineBaseNs_{0};
    std::atomic<double> linePeriodNs_{0};
    mutable Line lastLine_{0, 0, 0}; // reader only: the line of the previous read

    // Writer only: the last kFitBlocks points, and the line as last published.
    std::int64_t fitFrames_[kFitBlocks] = {};
    std::int64_t fitNs_[kFitBlocks] = {};
    std::size_t fitCount_ = 0;
    std::int64_t previousArrivalNs_ = 0;
    std::int64_t publishedBaseFrame_ = 0;
    std::int64_t publishedBaseNs_ = 0;
    double publishedPeriodNs_ = 0;
};

// What the port's capture stream did, for benchmarks and for a user checking a card.
struct AudioPortStats {
    bool open = false;
    std::string device;  // the name asked for
    int rateHz = 0;      // as the card runs
    int blockFrames = 0; // frames per block the card delivers
    int channels = 0;
    double playoutDelayMs = 0;
    double framePeriodNs = 0; // fitted on the host clock (nominal 1e9 / rateHz)
    // Blocks: arrivals seen, interval mean and its deviation from the mean (mean, p99, max, us),
    // and each arrival above the fitted line (mean, p99, max, us).
    std::uint64_t blocks = 0;
    double intervalMeanUs = 0, intervalDevMeanUs = 0, intervalDevP99Us = 0, intervalDevMaxUs = 0;
    double arrivalJitterMeanUs = 0, arrivalJitterP99Us = 0, arrivalJitterMaxUs = 0;
    // Port reads: how many, how many found their frame not yet in, the lag of the bit read
    // (mean, p99, max, us) and the age of the newest block at the read (mean, p99, us).
    std::uint64_t reads = 0, lateReads = 0;
    double lagMeanUs = 0, lagP99Us = 0, lagMaxUs = 0;
    double newestAgeMeanUs = 0, newestAgeP99Us = 0;
};
AudioPortStats audioPortStats();
void resetAudioPortStats();

namespace detail {
// The port back-end (ports.cpp, under its lock). audioPortUse opens the device when the name
// differs from the one tried last (a failure is reported once per name); audioPortRead gives
// the status byte, 0FFh when the device is not open.
void audioPortUse(const char* device);
std::uint8_t audioPortRead();
// Closes the device (machineStop; tests).
void audioPortClose();
} // namespace detail

} // namespace machine
