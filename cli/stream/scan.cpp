#include "cli/stream/scan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <ostream>
#include <thread>

#include "cli/common/text_formats.h"
#include "cli/common/messages.h"
#include "base/settings.h"
#include "base/settings_fields.h"
#include "base/text_utils.h"
#include "cli/commands/commands.h"
#include "cli/sweep/sweep_pool.h"
#include "processing/stream_receiver.h"
#include "signal/sample_array.h"
#include "storage/line_stream.h"

namespace kalvar::cli {

namespace {

// Samples handed to the receiver at a time.
constexpr std::size_t kPieceSamples = 65536;

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

// Seconds to the millisecond, as the text shows them.
double milliseconds(double s) { return std::round(s * 1000.0) / 1000.0; }

struct FileResult {
    bool found = false;   // a complete and consistent answer
    bool refused = false; // refused, or broke off
};

// Scans one file. `emit` takes the output lines as they come, `refuse` the lines for standard
// error (a refusal, or a warning about the file).
FileResult scanFile(const std::string& file, const Settings& base, const LineStreamOptions& lineOptions,
                    AnswerFormat shape, const std::function<void(const std::string&)>& emit,
                    const std::function<void(const std::string&)>& refuse) {
    FileResult result;
    LineStreamOpening opening = openLineStream(file, lineOptions);
    if (!opening) {
        refuse("kalvar-cli: " + file + ": " + describeFileOutcome(opening.outcome) + "\n");
        result.refused = true;
        return result;
    }
    LineStream& line = *opening.stream;
    if (line.source().kind == LineSourceKind::signalFile && line.source().fileFrames.value_or(0) == 0) {
        refuse("kalvar-cli: " + file + ": empty (the header counts no sample)\n");
        result.refused = true;
        return result;
    }
    if (const std::string warning = missingAudioWarning(file, line.source().missingDataBytes, 0, "scanned");
        !warning.empty())
        refuse(warning);
    const Settings settings = settingsAtRate(base, line.source());
    StreamReceiver receiver(settings);
    std::string lines;
    const StreamReceiver::AnswerSink sink = [&](const StreamAnswer& a) {
        lines += answerLine(shape, file, a);
        if (a.complete && a.consistent) result.found = true;
    };
    std::vector<std::uint8_t> piece(kPieceSamples);
    for (;;) {
        const std::size_t n = line.read(piece);
        if (n == 0) break;
        receiver.feed(std::span<const std::uint8_t>(piece.data(), n), sink);
        if (!lines.empty()) {
            emit(lines);
            lines.clear();
        }
    }
    receiver.finish(sink);
    if (!lines.empty()) emit(lines);
    if (line.failure().fault != FileFault::none) {
        refuse("kalvar-cli: " + file + ": " + describeFileOutcome(line.failure()) + " after " +
               seconds(static_cast<double>(line.samplesRead()) / line.source().rate) + " s\n");
        result.refused = true;
    }
    return result;
}

// A file's output between the worker scanning it and the printer.
struct Pending {
    std::string lines;
    std::string refusal;
    bool done = false;
    FileResult result;
};

// Files on `jobs` threads; the calling thread prints each file's lines in the order of the
// files, a file's lines as soon as every file before it is printed.
std::vector<FileResult> scanOnThreads(const ScanOptions& options, const Settings& base,
                                      const LineStreamOptions& lineOptions, AnswerFormat shape, unsigned jobs,
                                      std::ostream& out, std::ostream& err) {
    const std::size_t count = options.files.size();
    std::vector<Pending> pending(count);
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<std::size_t> next{0};

    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            auto emit = [&](const std::string& text) {
                const std::lock_guard<std::mutex> hold(lock);
                pending[i].lines += text;
                changed.notify_all();
            };
            auto refuse = [&](const std::string& text) {
                const std::lock_guard<std::mutex> hold(lock);
                pending[i].refusal += text;
            };
            FileResult r;
            try {
                r = scanFile(options.files[i], base, lineOptions, shape, emit, refuse);
            } catch (const std::exception& e) {
                refuse("kalvar-cli: " + options.files[i] + ": " + e.what() + "\n");
                r.refused = true;
            }
            const std::lock_guard<std::mutex> hold(lock);
            pending[i].result = r;
            pending[i].done = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < jobs; ++w) workers.emplace_back(work);

    std::vector<FileResult> results(count);
    for (std::size_t i = 0; i < count; ++i) {
        for (;;) {
            std::string lines;
            bool done = false;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return pending[i].done || !pending[i].lines.empty(); });
                lines.swap(pending[i].lines);
                done = pending[i].done;
                if (done) {
                    results[i] = pending[i].result;
                    err << pending[i].refusal << std::flush;
                }
            }
            if (!lines.empty()) out << lines << std::flush;
            if (done) break;
        }
    }
    for (std::thread& t : workers) t.join();
    return results;
}

} // namespace

std::string answerLine(AnswerFormat shape, const std::string& file, const StreamAnswer& a) {
    switch (shape) {
    case AnswerFormat::json: {
        nlohmann::ordered_json line;
        line["file"] = file;
        line["start"] = milliseconds(a.startSeconds);
        line["end"] = milliseconds(a.endSeconds);
        line["algorithm"] = a.algorithm;
        line["category"] = a.category;
        line["number"] = a.number;
        line["complete"] = a.complete;
        line["consistent"] = a.consistent;
        // A file name need not be UTF-8: its bytes go out as replacement characters.
        return jsonLine(line) + "\n";
    }
    case AnswerFormat::csv:
        return csvField(file) + "," + seconds(a.startSeconds) + "," + seconds(a.endSeconds) + "," +
               std::to_string(a.algorithm) + "," + a.category + "," + a.number + "," + (a.complete ? "true" : "false") +
               "," + (a.consistent ? "true" : "false") + "\n";
    case AnswerFormat::text: break;
    }
    std::string line = file + "  " + seconds(a.startSeconds) + "-" + seconds(a.endSeconds) + "  Algorithm " +
                       std::to_string(a.algorithm) + "  Category " + a.category + "  Number " + a.number;
    if (!a.complete) line += " (incomplete)";
    if (!a.consistent) line += " (inconsistent)";
    return line + "\n";
}

// The settings a file is scanned with: those of the command line at the stream's rate. A signal
// file's header is taken as decode takes it; audio is as long as it is, so its window is
// never shortened to the signal.
Settings settingsAtRate(const Settings& base, const LineSource& source) {
    Settings s = base;
    s.sampleRate = source.rate;
    if (source.kind == LineSourceKind::signalFile) {
        s.sampleCount = static_cast<std::uint16_t>(source.fileFrames.value_or(0));
        s.signalInterval = static_cast<double>(static_cast<long double>(s.sampleCount) / source.rate);
    } else {
        s.signalInterval = std::max(s.signalInterval, static_cast<double>(s.estimateInterval));
    }
    updateDerivedValues(s);
    return s;
}

int runScan(const ScanOptions& options, std::ostream& out, std::ostream& err) {
    const Refusal refuse{err, "scan"};
    if (std::count(options.files.begin(), options.files.end(), "-") > 1)
        return refuse("standard input (-) can be read only once");
    Settings base;
    if (const std::string refusal = settingsFromAssignments(options.assignments, base); !refusal.empty())
        return refuse(refusal);
    keepQuiet(base);

    const long long rate = options.rate.value_or(base.sampleRate);
    if (const std::string refusal = signalRateRefusal(rate); !refusal.empty()) return refuse(refusal);
    if (const std::string refusal = thresholdRefusal(options.threshold); !refusal.empty()) return refuse(refusal);
    if (options.channel < 1) return refuse("--channel " + std::to_string(options.channel) + ": channels count from 1");
    const long long jobs = options.jobs.value_or(availableProcessors());
    if (const std::string refusal = jobsRefusal(jobs); !refusal.empty()) return refuse(refusal);

    LineStreamOptions lineOptions;
    lineOptions.rate = static_cast<std::uint16_t>(rate);
    lineOptions.threshold = options.threshold;
    lineOptions.channel =
        static_cast<unsigned>(std::min<long long>(options.channel, std::numeric_limits<unsigned>::max()));
    lineOptions.mix = options.mix;
    lineOptions.conversion = options.bandLimited ? RateConversion::bandLimited : RateConversion::linear;
    {
        // The window of audio at that rate must fit the receiver's block.
        LineSource audio;
        audio.kind = LineSourceKind::audio;
        audio.rate = lineOptions.rate;
        const Settings s = settingsAtRate(base, audio);
        if (s.windowLength > kMaxSamples)
            return refuse("a window of " + std::to_string(s.windowLength) + " samples at " + std::to_string(rate) +
                          " Hz is more than the " + std::to_string(kMaxSamples) + " a block holds (estimateInterval)");
    }

    const AnswerFormat shape = options.json ? AnswerFormat::json : options.csv ? AnswerFormat::csv : AnswerFormat::text;
    if (shape == AnswerFormat::csv) out << "file,start,end,algorithm,category,number,complete,consistent\n";

    std::vector<FileResult> results;
    const auto threads = static_cast<unsigned>(std::min<long long>(jobs, static_cast<long long>(options.files.size())));
    if (threads <= 1) {
        for (const std::string& file : options.files) {
            results.push_back(scanFile(
                file, base, lineOptions, shape, [&out](const std::string& text) { out << text << std::flush; },
                [&err](const std::string& text) { err << text << std::flush; }));
        }
    } else {
        results = scanOnThreads(options, base, lineOptions, shape, threads, out, err);
    }
    out << std::flush;

    const bool refused = std::any_of(results.begin(), results.end(), [](const FileResult& r) { return r.refused; });
    const bool found = std::any_of(results.begin(), results.end(), [](const FileResult& r) { return r.found; });
    return refused ? kExitFile : found ? kExitOk : kExitNoAnswer;
}

} // namespace kalvar::cli
