#include "cli/stream/scan.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>

#include "cli/common/folder_files.h"
#include "cli/common/messages.h"
#include "cli/common/progress.h"
#include "cli/common/text_formats.h"
#include "base/settings.h"
#include "base/settings_fields.h"
#include "base/text_utils.h"
#include "cli/commands/commands.h"
#include "cli/sweep/sweep_pool.h"
#include "processing/receiver_by_options.h"
#include "signal/sample_array.h"
#include "storage/line_stream.h"
#include "storage/file_kinds.h"

namespace kalvar::cli {

namespace {

// Samples handed to the receiver at a time.
constexpr std::size_t kPieceSamples = 65536;

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

// Seconds to the millisecond, as the text shows them (the same rounding: a time half-way between
// two milliseconds, 180 samples at 8 kHz, would otherwise be 0.022 in the text and 0.023 here).
double milliseconds(double s) { return std::strtod(seconds(s).c_str(), nullptr); }

struct FileResult {
    bool found = false;          // a complete and consistent answer
    bool refused = false;        // refused, or broke off
    std::size_t answers = 0;     // every answer, incomplete and inconsistent ones too
    std::size_t goodAnswers = 0; // the complete and consistent ones
    double secondsRead = 0.0;    // of line
};

// The progress line: files done of all, how far the file last heard from is, answers so far.
// Workers report from their threads; everything printed goes through `say`, which blanks the
// line first so that no output lands in the middle of it.
class ScanProgress {
public:
    ScanProgress(std::size_t files, bool shown) : files_(files), line_(shown) {}

    void advance(const std::string& file, double seconds, std::size_t answers) {
        const std::lock_guard<std::mutex> hold(lock_);
        answers_ += answers;
        if (!line_.shown()) return;
        // A redraw a few times a second is enough for the eye and costs nothing.
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
        drawn_ = true;
        lastDraw_ = now;
        std::string at = hoursMinutesSeconds(seconds);
        at.resize(at.size() - 4); // whole seconds are enough here
        // A line wider than the terminal would wrap, and "\r" would no longer go back over it.
        const std::string name = file.size() <= 40 ? file : "..." + file.substr(file.size() - 37);
        line_.draw("scan: " + std::to_string(done_) + " of " + std::to_string(files_) + " files done, " + at +
                   " into " + name + ", " + std::to_string(answers_) + (answers_ == 1 ? " answer" : " answers"));
    }
    void fileDone() {
        const std::lock_guard<std::mutex> hold(lock_);
        ++done_;
    }
    void say(std::ostream& stream, const std::string& text) {
        const std::lock_guard<std::mutex> hold(lock_);
        line_.clear();
        drawn_ = false;
        stream << text << std::flush;
    }

private:
    std::mutex lock_;
    std::size_t files_, done_ = 0, answers_ = 0;
    ProgressLine line_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_;
};

// "(--channel 2, --mix)" for the first of two channels: the other channels and the mix.
std::string otherChannels(unsigned read, unsigned channels) {
    if (channels == 2) return "--channel " + std::to_string(read == 1 ? 2 : 1) + ", --mix";
    return "--channel 1 to " + std::to_string(channels) + ", --mix";
}

// A file to scan, or a folder refused in its place among them (`refusal`, its line).
struct ScanItem {
    std::string file;
    std::string refusal;
};

// What is told of an input once it is scanned to its end: audio a piped header announced that
// never came, a partial last frame, samples that are no numbers, the other channels when the one
// read held no answer, and a fault met while reading (the input is then refused).
void tellTheEnd(const std::string& file, const LineStream& line, const LineStreamOptions& lineOptions,
                std::uint64_t missingAtStart, double rate, const std::function<void(const std::string&)>& refuse,
                FileResult& result) {
    // From a pipe, audio data the header announces is known to be missing once the stream ends.
    if (missingAtStart == 0)
        if (const std::string warning = missingAudioWarning(file, line.source().missingDataBytes, 0, "scanned");
            !warning.empty())
            refuse(warning);
    if (const std::string warning = partialFrameWarning(file, line.source().partialFrameBytes, "scanned");
        !warning.empty())
        refuse(warning);
    if (const std::string warning = nonFiniteWarning(file, line.source().nonFiniteSamples); !warning.empty())
        refuse(warning);
    const unsigned channels = line.source().fileChannels;
    if (!result.found && !lineOptions.mix && line.source().kind == LineSourceKind::audio && channels > 1)
        refuse("kalvar-cli: " + file + ": no answer on channel " + std::to_string(lineOptions.channel) + " of " +
               std::to_string(channels) + " (" + otherChannels(lineOptions.channel, channels) + ")\n");
    if (line.failure().fault != FileFault::none) {
        refuse("kalvar-cli: " + file + ": " + describeFileOutcome(line.failure()) + " after " +
               seconds(static_cast<double>(line.samplesRead()) / rate) + " s\n");
        result.refused = true;
    }
}

// The input piece by piece through the receiver to its end: the lines of the answers as they
// come, the progress after every piece, the seconds read. `read` fills a piece (0 at the end),
// `feed` hands one to the receiver.
template <class Sample, class Sink, class Read, class Feed>
void scanPieces(const std::string& file, const LineStream& line, ReceiverByOptions& receiver, const Sink& sink,
                double rate, std::string& lines, const std::function<void(const std::string&)>& emit,
                ScanProgress& progress, FileResult& result, const Read& read, const Feed& feed) {
    std::size_t answersTold = 0;
    std::vector<Sample> piece(kPieceSamples);
    for (;;) {
        const std::size_t n = read(std::span<Sample>(piece));
        if (n == 0) break;
        feed(std::span<const Sample>(piece.data(), n), sink);
        if (!lines.empty()) {
            emit(lines);
            lines.clear();
        }
        progress.advance(file, static_cast<double>(line.samplesRead()) / rate, result.answers - answersTold);
        answersTold = result.answers;
    }
    receiver.finish(sink);
    if (!lines.empty()) emit(lines);
    progress.advance(file, static_cast<double>(line.samplesRead()) / rate, result.answers - answersTold);
    result.secondsRead = static_cast<double>(line.samplesRead()) / rate;
}

// Audio through receiver 5: its own values at its own rate.
FileResult scanLineValues(const std::string& file, LineStream& line, const LineStreamOptions& lineOptions,
                          std::uint64_t missingAtStart, std::optional<double> minLevel, AnswerFormat shape, bool hms,
                          const std::function<void(const std::string&)>& emit,
                          const std::function<void(const std::string&)>& refuse, ScanProgress& progress) {
    FileResult result;
    const double rate = line.source().fileRate;
    if (rate < 4000) {
        refuse("kalvar-cli: " + file + ": audio at " + std::to_string(line.source().fileRate) +
               " Hz: receiver 5 reads 4000 Hz and up\n");
        result.refused = true;
        return result;
    }
    const LevelUnit unit = levelUnit(line.source());
    ReceiverChoice choice;
    choice.line = lineReceiverOptions(unit, minLevel);
    ReceiverByOptions receiver(rate, std::move(choice));
    std::string lines;
    const ReceiverByOptions::AnswerSink sink = [&](const ReceivedAnswer& a) {
        const LineAnswerFigures figures = lineAnswerFigures(a, unit);
        lines += answerLine(shape, file, asStreamAnswer(a), hms, &figures);
        ++result.answers;
        if (a.complete && a.consistent) {
            result.found = true;
            ++result.goodAnswers;
        }
    };
    scanPieces<float>(
        file, line, receiver, sink, rate, lines, emit, progress, result,
        [&line](std::span<float> piece) { return line.readValues(piece); },
        [&receiver](std::span<const float> piece, const auto& to) { receiver.feed(piece, to); });
    tellTheEnd(file, line, lineOptions, missingAtStart, rate, refuse, result);
    return result;
}

// Scans one file. `emit` takes the output lines as they come, `refuse` the lines for standard
// error (a refusal, or a warning about the file); `progress` hears of every piece read.
FileResult scanFile(const ScanItem& item, const Settings& base, const LineStreamOptions& lineOptions,
                    std::optional<double> minLevel, AnswerFormat shape, bool hms,
                    const std::function<void(const std::string&)>& emit,
                    const std::function<void(const std::string&)>& refuse, ScanProgress& progress) {
    FileResult result;
    const std::string& file = item.file;
    if (!item.refusal.empty()) {
        refuse(item.refusal);
        result.refused = true;
        return result;
    }
    LineStreamOpening opening = openLineStream(file, lineOptions);
    if (!opening) {
        refuse("kalvar-cli: " + describeRefusedFile(file, opening.outcome) + "\n");
        result.refused = true;
        return result;
    }
    LineStream& line = *opening.stream;
    if (line.source().kind == LineSourceKind::signalFile && line.source().fileFrames.value_or(0) == 0) {
        refuse("kalvar-cli: " + file + ": empty (the header counts no sample)\n");
        result.refused = true;
        return result;
    }
    const std::uint64_t missingAtStart = line.source().missingDataBytes;
    if (const std::string warning = missingAudioWarning(file, missingAtStart, 0, "scanned"); !warning.empty())
        refuse(warning);
    if (lineOptions.lineValues && line.source().kind == LineSourceKind::audio)
        return scanLineValues(file, line, lineOptions, missingAtStart, minLevel, shape, hms, emit, refuse, progress);
    const Settings settings = settingsAtRate(base, line.source());
    // Every algorithm the settings switch on.
    ReceiverChoice choice;
    choice.receiver = 0;
    choice.settings = settings;
    ReceiverByOptions receiver(settings.sampleRate, std::move(choice));
    std::string lines;
    const ReceiverByOptions::AnswerSink sink = [&](const ReceivedAnswer& a) {
        std::string row = answerLine(shape, file, asStreamAnswer(a), hms);
        // Under csvHeader(true) an algorithm's row gives its packets_agreed in receiver 5's
        // column and leaves the others empty.
        if (shape == AnswerFormat::csv && lineOptions.lineValues)
            row = row.substr(0, row.rfind(',')) + ",," + std::to_string(a.packetsAgreed) + ",,,\n";
        lines += row;
        ++result.answers;
        if (a.complete && a.consistent) {
            result.found = true;
            ++result.goodAnswers;
        }
    };
    const double rate = line.source().rate;
    scanPieces<std::uint8_t>(
        file, line, receiver, sink, rate, lines, emit, progress, result,
        [&line](std::span<std::uint8_t> piece) { return line.read(piece); },
        [&receiver](std::span<const std::uint8_t> piece, const auto& to) { receiver.feedBits(piece, to); });
    tellTheEnd(file, line, lineOptions, missingAtStart, line.source().rate, refuse, result);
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
std::vector<FileResult> scanOnThreads(const std::vector<ScanItem>& files, const ScanOptions& options,
                                      const Settings& base, const LineStreamOptions& lineOptions, AnswerFormat shape,
                                      unsigned jobs, ScanProgress& progress, std::ostream& out, std::ostream& err) {
    const std::size_t count = files.size();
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
                r = scanFile(files[i], base, lineOptions, options.minLevel, shape, options.hms, emit, refuse, progress);
            } catch (const std::exception& e) {
                refuse("kalvar-cli: " + files[i].file + ": " + e.what() + "\n");
                r.refused = true;
            }
            progress.fileDone();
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
                    if (!pending[i].refusal.empty()) progress.say(err, pending[i].refusal);
                }
            }
            if (!lines.empty()) progress.say(out, lines);
            if (done) break;
        }
    }
    for (std::thread& t : workers) t.join();
    return results;
}

} // namespace

std::string hoursMinutesSeconds(double seconds) {
    const auto ms = static_cast<long long>(std::llround(std::fabs(seconds) * 1000.0));
    char text[48];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld.%03lld", seconds < 0 && ms > 0 ? "-" : "", ms / 3600000,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

std::string lineLength(double seconds) {
    char text[48];
    if (seconds < 60.0) std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (seconds < 3600.0) std::snprintf(text, sizeof text, "%.1f min", seconds / 60.0);
    else std::snprintf(text, sizeof text, "%.2f h", seconds / 3600.0);
    return text;
}

LevelUnit levelUnit(const LineSource& source) {
    switch (source.companding) {
    case LineCompanding::ulaw: return {"dBm0", 3.17};
    case LineCompanding::alaw: return {"dBm0", 3.14};
    case LineCompanding::none: break;
    }
    return {};
}

LinearOptions lineReceiverOptions(const LevelUnit& unit, std::optional<double> minLevel) {
    LinearOptions o;
    // Longer than Bell's 68 ms between packets and the 10 ms gaps of a gapped answer; short
    // enough that an answer is told within 0.2 s of its last tone.
    o.settledPauseSeconds = 0.1;
    // The default: -35 dBm0 as a level against a full-scale sine, 3.17 dB lower on mu-law and
    // 3.14 dB on A-law; on other audio 3.14 dB as A-law places it.
    constexpr double kLinearDbm0Offset = 3.14;
    const double dbm0Offset = unit.offsetDb > 0.0 ? unit.offsetDb : kLinearDbm0Offset;
    o.minimumLevelDb = minLevel ? *minLevel - unit.offsetDb : kDefaultMinimumLevelDbm0 - dbm0Offset;
    return o;
}

LineAnswerFigures lineAnswerFigures(const ReceivedAnswer& a, const LevelUnit& unit) {
    LineAnswerFigures f;
    f.packetsAgreed = a.packetsAgreed;
    f.level = a.levelDb + unit.offsetDb;
    f.unit = unit;
    f.snrDb = a.snrDb;
    return f;
}

StreamAnswer asStreamAnswer(const ReceivedAnswer& a) {
    StreamAnswer s;
    s.startSeconds = a.startSeconds;
    s.endSeconds = a.endSeconds;
    s.algorithm = a.receiver;
    s.result = a.result;
    s.category = a.category;
    s.number = a.number;
    s.packets = a.packets;
    s.wholePackets = a.wholePackets;
    s.packetsAgreed = a.packetsAgreed;
    s.complete = a.complete;
    s.consistent = a.consistent;
    return s;
}

std::string csvHeader(bool lineReceiver) {
    return std::string("file,start,end,algorithm,category,number,complete,consistent") +
           (lineReceiver ? ",receiver,packets_agreed,level,level_unit,snr" : ",packets_agreed") + "\n";
}

std::string answerLine(AnswerFormat shape, const std::string& file, const StreamAnswer& a, bool hms,
                       const LineAnswerFigures* figures) {
    // Levels and S/N to a tenth of a dB in JSON and CSV, to the dB in the text.
    const auto tenths = [](double db) { return std::round(db * 10.0) / 10.0; };
    const auto decibelText = [](double db, const char* format) {
        char text[32];
        std::snprintf(text, sizeof text, format, db);
        return std::string(text);
    };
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
        if (figures != nullptr) {
            line["receiver"] = 5;
            line["packetsAgreed"] = figures->packetsAgreed;
            line["level"] = tenths(figures->level);
            line["levelUnit"] = figures->unit.name;
            line["snr"] = tenths(figures->snrDb);
        } else {
            line["packetsAgreed"] = a.packetsAgreed;
        }
        // A file name need not be UTF-8: its bytes go out as replacement characters.
        return jsonLine(line) + "\n";
    }
    case AnswerFormat::csv: {
        std::string row = csvField(file) + "," + seconds(a.startSeconds) + "," + seconds(a.endSeconds) + "," +
                          std::to_string(a.algorithm) + "," + a.category + "," + a.number + "," +
                          (a.complete ? "true" : "false") + "," + (a.consistent ? "true" : "false");
        if (figures != nullptr)
            row += ",5," + std::to_string(figures->packetsAgreed) + "," + decibelText(figures->level, "%.1f") + "," +
                   figures->unit.name + "," + decibelText(figures->snrDb, "%.1f");
        else row += "," + std::to_string(a.packetsAgreed);
        return row + "\n";
    }
    case AnswerFormat::text: break;
    }
    const auto time = [hms](double s) { return hms ? hoursMinutesSeconds(s) : seconds(s); };
    std::string line = file + "  " + time(a.startSeconds) + "-" + time(a.endSeconds) + "  Algorithm " +
                       std::to_string(a.algorithm) + "  Category " + a.category + "  Number " + a.number;
    if (!a.complete) line += " (incomplete)";
    if (!a.consistent) line += " (inconsistent)";
    if (figures != nullptr)
        line += "  " + decibelText(figures->level, "%.0f") + " " + figures->unit.name + "  S/N " +
                decibelText(figures->snrDb, "%.0f") + " dB";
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
    if (options.minLevel && !std::isfinite(*options.minLevel)) return refuse("--min-level: expected a number of dB");
    const long long jobs = options.jobs.value_or(availableProcessors());
    if (const std::string refusal = jobsRefusal(jobs); !refusal.empty()) return refuse(refusal);

    LineStreamOptions lineOptions;
    if (const std::string refusal = rawInputRefusal(options.raw, static_cast<std::uint32_t>(rate), lineOptions.raw);
        !refusal.empty())
        return refuse(refusal);
    lineOptions.rate = static_cast<std::uint16_t>(rate);
    lineOptions.threshold = options.threshold;
    lineOptions.channel =
        static_cast<unsigned>(std::min<long long>(options.channel, std::numeric_limits<unsigned>::max()));
    lineOptions.mix = options.mix;
    lineOptions.conversion = options.bandLimited ? RateConversion::bandLimited : RateConversion::linear;
    lineOptions.lineValues = options.lineReceiver;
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

    // The folders' files in their place among the files named; a folder that cannot be read, or
    // holds no file, is refused there as decode refuses it, and the rest are scanned.
    std::vector<ScanItem> files;
    for (const std::string& operand : options.files) {
        if (!isFolder(operand)) {
            files.push_back({operand, {}});
            continue;
        }
        std::error_code error;
        const std::vector<std::string> inFolder = folderFiles(operand, options.recursive, error);
        if (error) files.push_back({operand, "kalvar-cli: " + operand + ": unreadable (" + error.message() + ")\n"});
        else if (inFolder.empty())
            files.push_back({operand, "kalvar-cli: " + operand + ": a folder without a file in it\n"});
        for (const std::string& file : inFolder) files.push_back({file, {}});
    }

    const AnswerFormat shape = options.json ? AnswerFormat::json : options.csv ? AnswerFormat::csv : AnswerFormat::text;
    if (shape == AnswerFormat::csv) out << csvHeader(options.lineReceiver);

    std::vector<FileResult> results;
    {
        ScanProgress progress(files.size(), progressShown(options.noProgress));
        const auto threads = static_cast<unsigned>(std::min<long long>(jobs, static_cast<long long>(files.size())));
        if (threads <= 1) {
            for (const ScanItem& file : files) {
                results.push_back(scanFile(
                    file, base, lineOptions, options.minLevel, shape, options.hms,
                    [&](const std::string& text) { progress.say(out, text); },
                    [&](const std::string& text) { progress.say(err, text); }, progress));
                progress.fileDone();
            }
        } else {
            results = scanOnThreads(files, options, base, lineOptions, shape, threads, progress, out, err);
        }
    }
    out << std::flush;

    FileResult all;
    for (const FileResult& r : results) {
        all.answers += r.answers;
        all.goodAnswers += r.goodAnswers;
        all.secondsRead += r.secondsRead;
        all.refused = all.refused || r.refused;
        all.found = all.found || r.found;
    }
    // The summary goes to standard error, so standard output stays the answers alone. With text
    // it always comes; with JSON or CSV only when standard error is a terminal: a person watching
    // wants it, while a script that keeps standard error as its log of what went wrong would
    // find it there after every run that went right.
    if (shape == AnswerFormat::text || ::isatty(STDERR_FILENO) == 1) {
        const std::size_t refusedFiles = static_cast<std::size_t>(
            std::count_if(results.begin(), results.end(), [](const FileResult& r) { return r.refused; }));
        err << "scan: " << files.size() << (files.size() == 1 ? " file" : " files");
        if (refusedFiles > 0) err << " (" << refusedFiles << " refused)";
        err << ", " << lineLength(all.secondsRead) << " of line, " << all.answers
            << (all.answers == 1 ? " answer, " : " answers, ") << all.goodAnswers << " complete and consistent\n"
            << std::flush;
    }
    return all.refused ? kExitFile : all.found ? kExitOk : kExitNoAnswer;
}

} // namespace kalvar::cli
