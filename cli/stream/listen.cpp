/*
 * Decodes a capture device live and prints answers until a signal arrives or the asked length of
 * line has been fed. After the options are checked and the device is open, frames take one of two
 * paths: straight to receiver 5 at the card's rate, or through a converter to the settings' rate
 * and then to the algorithms as bits. Both loops poll the same stop flag, count their limit in
 * samples fed, and call finish at the end so that an answer still going on reaches the sink.
 */
#include "cli/stream/listen.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <ostream>
#include <utility>

#include "cli/common/messages.h"
#include "base/settings_fields.h"
#include "base/text_utils.h"
#include "cli/commands/commands.h"
#include "cli/stream/scan.h"
#include "host/audio_capture.h"
#include "processing/receiver_by_options.h"
#include "storage/line_stream.h"

namespace kalvar::cli {

namespace {

// The handler does nothing but set this flag, since little else is permitted inside a signal
// handler; the loops test it between waits.
std::atomic<bool> stopRequested{false};

extern "C" void onStopSignal(int) { stopRequested.store(true); }

// SIGINT, SIGTERM and SIGHUP (the terminal closed) end the listening loop instead of the process,
// so that the answer going on is still reported; the previous handlers come back afterwards.
class StopSignals {
public:
    StopSignals() {
        // Cleared before the handlers go in: a stop left from an earlier run must not end this
        // one, and clearing later could lose a signal that has just come.
        stopRequested.store(false);
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
        sigaction(SIGHUP, &action, &previousHup_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
        sigaction(SIGHUP, &previousHup_, nullptr);
    }
    // A copy's destructor would put the previous handlers back while listening still goes on.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    struct sigaction previousHup_ {};
};

// How long one wait for captured frames may take: short, so that a stop is seen at once.
constexpr int kWaitMs = 20;

// The card's own float samples at its own rate through receiver 5.
int listenWithLineReceiver(const ListenOptions& options, host::AudioCapture& capture, std::ostream& out,
                           std::ostream& err) {
    const double rate = capture.rateHz();
    if (rate < 4000) {
        err << "kalvar-cli: listen: " << capture.deviceName() << ": " << capture.rateHz()
            << " Hz: receiver 5 reads 4000 Hz and up\n";
        return kExitFile;
    }
    const LevelUnit unit; // a card's samples: dBFS
    ReceiverChoice choice;
    choice.line = lineReceiverOptions(unit, options.minLevel);
    ReceiverByOptions receiver(rate, std::move(choice));
    const AnswerFormat shape = options.json ? AnswerFormat::json : AnswerFormat::text;
    bool found = false;
    const ReceiverByOptions::AnswerSink sink = [&](const ReceivedAnswer& a) {
        const LineAnswerFigures figures = lineAnswerFigures(a, unit);
        // Flushed per answer, so that a reader at the other end of a pipe gets it at once.
        out << answerLine(shape, capture.deviceName(), asStreamAnswer(a), false, &figures) << std::flush;
        found = found || (a.complete && a.consistent);
    };
    std::vector<float> frames;
    // 2.5 s at 48000 Hz gives 120000 samples; 0 s gives 0, which the loop takes as no limit.
    const auto limit = static_cast<std::uint64_t>(std::llround(options.seconds * rate));
    while (!stopRequested.load()) {
        frames.clear();
        capture.take(frames, kWaitMs);
        if (frames.empty()) continue;
        // Cuts the last piece to the exact length: with a limit of 120000, 119500 fed and 960 new
        // frames, 500 are kept. The loop breaks as soon as the limit is reached, so the
        // subtraction cannot go below zero.
        if (limit > 0 && receiver.samplesFed() + frames.size() >= limit) {
            frames.resize(static_cast<std::size_t>(limit - receiver.samplesFed()));
            receiver.feed(std::span<const float>(frames), sink);
            break;
        }
        receiver.feed(std::span<const float>(frames), sink);
    }
    receiver.finish(sink);
    return found ? kExitOk : kExitNoAnswer;
}

} // namespace

int runListen(const ListenOptions& options, std::ostream& out, std::ostream& err) {
    const Refusal refuse{err, "listen"};
    Settings base;
    if (const std::string refusal = settingsFromAssignments(options.assignments, base); !refusal.empty())
        return refuse(refusal);
    keepQuiet(base);
    if (const std::string refusal = thresholdRefusal(options.threshold); !refusal.empty()) return refuse(refusal);
    if (!std::isfinite(options.seconds) || options.seconds < 0.0)
        return refuse("--seconds " + numberText(options.seconds, "s") + ": expected 0 (until Ctrl+C) or more");
    if (options.minLevel && !std::isfinite(*options.minLevel)) return refuse("--min-level: expected a number of dB");

    // Installed before the device is opened, so Ctrl+C during a slow opening ends in the normal
    // way at the loop's first test. Being declared before the capture, it is also destroyed after
    // it, and the handlers stay in place while the device closes.
    const StopSignals signals;
    std::string error;
    const std::unique_ptr<host::AudioCapture> capture = host::AudioCapture::open(options.device, &error);
    if (!capture) {
        return refuse(error, kExitFile);
    }
    // On this path the assignments and the threshold have only been checked; receiver 5 uses
    // neither.
    if (options.lineReceiver) return listenWithLineReceiver(options, *capture, out, err);
    LineSource source;
    source.kind = LineSourceKind::audio;
    // The converter's output rate, not the card's; as an audio source it also gets a
    // signalInterval of at least estimateInterval.
    source.rate = base.sampleRate;
    const Settings settings = settingsAtRate(base, source);
    // The conversion import-wav uses: the line band-limited to the signal's rate, then the
    // comparator.
    LineConverter converter(capture->rateHz(), settings.sampleRate, options.threshold, RateConversion::bandLimited);
    if (const std::string refusal = converter.start(); !refusal.empty()) {
        err << "kalvar-cli: listen: " << capture->deviceName() << ": " << refusal << "\n";
        return kExitFile;
    }
    // Every algorithm the settings switch on.
    ReceiverChoice choice;
    choice.receiver = 0;
    choice.settings = settings;
    ReceiverByOptions receiver(settings.sampleRate, std::move(choice));
    const AnswerFormat shape = options.json ? AnswerFormat::json : AnswerFormat::text;
    bool found = false;
    const ReceiverByOptions::AnswerSink sink = [&](const ReceivedAnswer& a) {
        out << answerLine(shape, capture->deviceName(), asStreamAnswer(a)) << std::flush;
        found = found || (a.complete && a.consistent);
    };

    std::vector<float> frames;
    std::vector<std::uint8_t> samples;
    // Counted in converted samples, unlike the receiver 5 path: 10 s at a settings rate of 8000 Hz
    // is 80000, whatever rate the card runs at.
    const auto limit = static_cast<std::uint64_t>(std::llround(options.seconds * settings.sampleRate));
    while (!stopRequested.load()) {
        frames.clear();
        capture->take(frames, kWaitMs);
        if (frames.empty()) continue;
        samples.clear();
        if (const std::string failure = converter.push(frames, false, samples); !failure.empty()) {
            err << "kalvar-cli: listen: " << capture->deviceName() << ": " << failure << "\n";
            return kExitFile;
        }
        if (limit > 0 && receiver.samplesFed() + samples.size() >= limit) {
            samples.resize(static_cast<std::size_t>(limit - receiver.samplesFed()));
            receiver.feedBits(samples, sink);
            break;
        }
        receiver.feedBits(samples, sink);
    }
    receiver.finish(sink);
    return found ? kExitOk : kExitNoAnswer;
}

} // namespace kalvar::cli
