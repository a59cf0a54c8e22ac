/*
 * Declares the options of the sweep command and runs it: many simulated answers per point, decoded
 * on worker threads and written as a table, CSV, JSON or a plot. addSweepCommand binds the options
 * to a SweepOptions that parsing fills, and runSweep takes it from there. runSweep refuses bad
 * combinations first, then builds the plan, opens the outputs, runs the trials in chunks and
 * writes the figures last, so mistakes show before the long part. With --talk-off it hands over to
 * runTalkOffSweep after checking the numbers both share.
 */
#include "cli/sweep_command.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>

#include "cli/commands.h"
#include "cli/sweep_plan.h"
#include "cli/sweep_plot.h"
#include "cli/sweep_pool.h"
#include "cli/sweep_report.h"
#include "cli/talk_off_sweep.h"

namespace kalvar::cli {

namespace {

// Also keeps the count well inside 32 bits, to which runSweep narrows it.
constexpr long long kMaxTrials = 10'000'000;
constexpr long long kMaxJobs = 1024;

// A bar on standard error while the trials run, redrawn at every new percent.
class ProgressBar {
public:
    // A total of 0 switches the bar off, which keeps advance from dividing by it.
    ProgressBar(std::uint64_t total, bool shown) : total_(total), shown_(shown && total > 0) {}
    // Takes the trials finished since the last call, not the sum so far. Nothing is locked here,
    // so calls must not overlap.
    void advance(std::uint64_t trials) {
        done_ += trials;
        if (!shown_) return;
        const auto percent = static_cast<int>(100 * done_ / total_);
        // Small chunks often leave the percent unchanged, and redrawing then would only cost time.
        // As lastPercent_ starts at -1, the first call draws even at 0 %.
        if (percent == lastPercent_) return;
        lastPercent_ = percent;
        // The bar is 40 characters wide and rounds down: 50 of 400 trials are 12 %, which fills 4.
        const int filled = percent * 40 / 100;
        std::fprintf(stderr, "\rsweep [%s%s] %3d %%  %llu/%llu trials", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(40 - filled), '.').c_str(), percent,
                     static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_));
        // The line ends without a newline, so it is flushed to appear at once.
        std::fflush(stderr);
    }
    // Blanks the line and puts the cursor back at its start, so that what follows does not run
    // into the bar. Nothing is written if the bar was never drawn.
    ~ProgressBar() {
        if (shown_ && lastPercent_ >= 0) std::fprintf(stderr, "\r%78s\r", "");
    }
    // A copy would blank the line a second time when it is destroyed.
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

private:
    std::uint64_t total_, done_ = 0;
    bool shown_;
    int lastPercent_ = -1;
};

// Tells three cases apart: an option not given is no target at all and yields false, while one
// given without a file (empty text) or with a dash means standard output.
bool toStandardOutput(const std::optional<std::string>& target) {
    return target && (target->empty() || *target == "-");
}

} // namespace

// The options are bound by reference and filled while the application parses its arguments, so the
// SweepOptions must outlive that parsing and holds its defaults until then.
CLI::App* addSweepCommand(CLI::App& app, SweepOptions& options) {
    CLI::App* sweep = app.add_subcommand(
        "sweep",
        "Characterize the receiver: simulate and decode many answers per point over varied settings, "
        "and report the packets read, digit errors and their 95 % intervals");
    // Without allow_extra_args(false) an option that fills a list would go on taking the words
    // after its first value; here each value needs its own --vary.
    sweep->add_option("--vary", options.vary,
                      "A setting to vary: FIELD=FROM:TO:STEP (TO included) or FIELD=V1,V2,...; once for a curve, "
                      "twice for a grid (the first varies slowest); at most 1000 values an axis and 10000 points")
        ->type_name("FIELD=RANGE")
        ->allow_extra_args(false);
    sweep->add_option("--set", options.assignments,
                      "Sets a settings field for every point before the varied one (repeatable, in order); the "
                      "switches devNoiseOn etc., deviationRandom, algorithm1On and algorithm2On set their group's bit")
        ->type_name("FIELD=VALUE")
        ->allow_extra_args(false);
    sweep->add_option("--trials", options.trials, "Trials per point (default 100)");
    sweep->add_option("--seed", options.seed,
                      "Base seed; every trial's seed is mixed from it and the trial's point and number (default 1)");
    // Set through a function, so that jobs stays empty unless given and runSweep can then ask for
    // the number of processors.
    sweep->add_option_function<long long>(
        "-j,--jobs", [&options](const long long& n) { options.jobs = n; },
        "Worker threads running the trials (default: one per processor this process may use). The figures do "
        "not depend on it");
    sweep->add_flag("--random-numbers", options.randomNumbers,
                    "Every trial sends its own random category and number (two packets, \"R\" for a repeated digit)");
    sweep->add_option("--number", options.number,
                      "Every trial sends the answer for this seven-digit number as an exchange sends it (with "
                      "--category; instead of the answer Structure)");
    sweep->add_option("--category", options.category, "The caller's category for --number, one digit");
    sweep->add_flag("--stream", options.stream,
                    "Decode every answer with the stream receiver (as scan and listen do) instead of a serial run "
                    "over the block: a packet counts as read when it is found as a complete, consistent answer");
    sweep->add_option("--preset", options.preset,
                      "A must-accept table instead of --vary: r1 (tones within +-(1.5 % + 5 Hz), twist +-6 dB, "
                      "30 ms, noise); implies --random-numbers; exit status 1 when a row fails")
        ->type_name("NAME");
    // With no FILE the function receives empty text, which toStandardOutput reads as standard
    // output. Not giving the option leaves options.csv without a value.
    sweep->add_option_function<std::string>(
              "--csv", [&options](const std::string& f) { options.csv = f; },
              "Write the figures as CSV to FILE (without FILE or with -: to standard output, instead of the table)")
        ->expected(0, 1)
        ->type_name("[FILE]");
    sweep->add_option_function<std::string>(
              "--json", [&options](const std::string& f) { options.json = f; },
              "Write the figures, confusion matrices included, as JSON to FILE (without FILE or with -: to "
              "standard output)")
        ->expected(0, 1)
        ->type_name("[FILE]");
    sweep->add_option("--plot", options.plot,
                      "Draw the packets read as PNG: a curve with its interval band per algorithm over one varied "
                      "setting, a heat map over two")
        ->type_name("FILE");
    sweep->add_flag("--no-progress", options.noProgress, "No progress bar on standard error");
    // Empty text, from --talk-off without names, still marks the option as given; runSweep turns
    // it into all.
    sweep->add_option_function<std::string>(
              "--talk-off", [&options](const std::string& kinds) { options.talkOff = kinds; },
              "The false-answer figure instead of --vary: material that holds no answer (all, or a list of "
              "white-noise, pink-noise, silence, dial-tone, busy-tone, ringing-tone, dtmf, speech, clicks), scanned "
              "by the stream receiver; answers per hour with their 95 % interval; exit status 1 when one was "
              "complete and consistent")
        ->expected(0, 1)
        ->type_name("[KINDS]");
    sweep->add_option("--hours", options.hours, "Hours of talk-off material per row and level (default 0.1)");
    return sweep;
}

int runSweep(const SweepOptions& options, std::ostream& out, std::ostream& err) {
    // Prints the reason and returns the status, so each check below can refuse in a single return.
    auto usage = [&err](const std::string& reason) {
        err << "kalvar-cli: sweep: " << reason << "\n";
        return kExitUsage;
    };

    if (options.trials < 1 || options.trials > kMaxTrials) {
        return usage("--trials " + std::to_string(options.trials) + ": expected 1.." + std::to_string(kMaxTrials));
    }
    // The seed is checked in its wider type, as a value out of range would silently wrap in the
    // 32-bit cast further down.
    if (options.seed < 0 || options.seed > std::numeric_limits<std::uint32_t>::max()) {
        return usage("--seed " + std::to_string(options.seed) + ": expected 0..4294967295");
    }
    const long long jobs = options.jobs ? *options.jobs : availableProcessors();
    if (jobs < 1 || jobs > kMaxJobs) {
        return usage("--jobs " + std::to_string(jobs) + ": expected 1.." + std::to_string(kMaxJobs));
    }
    // Placed after the checks of seed and jobs, because both are narrowed for the talk-off sweep
    // too.
    if (options.talkOff) {
        if (!options.vary.empty() || !options.preset.empty())
            return usage("--talk-off does not go with --vary or --preset");
        TalkOffSweepOptions t;
        t.assignments = options.assignments;
        t.kinds = options.talkOff->empty() ? "all" : *options.talkOff;
        t.hours = options.hours;
        t.seed = static_cast<std::uint32_t>(options.seed);
        t.jobs = static_cast<unsigned>(jobs);
        t.json = options.json.has_value();
        return runTalkOffSweep(t, out, err);
    }
    // The two texts would be mixed in one stream, which no reader could parse.
    if (toStandardOutput(options.csv) && toStandardOutput(options.json)) {
        return usage("--csv and --json cannot both go to standard output");
    }
    {
        // Two outputs in one file would leave only the one written last.
        std::vector<std::pair<std::string, std::string>> outputs;
        if (options.csv && !toStandardOutput(options.csv)) outputs.emplace_back("--csv", *options.csv);
        if (options.json && !toStandardOutput(options.json)) outputs.emplace_back("--json", *options.json);
        if (!options.plot.empty()) outputs.emplace_back("--plot", options.plot);
        // Compares each pair once. Outputs that go to standard output were left out of the list,
        // as they name no file.
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            for (std::size_t j = i + 1; j < outputs.size(); ++j) {
                if (sameFile(outputs[i].second, outputs[j].second))
                    return usage(outputs[i].first + " and " + outputs[j].first + " name the same file " +
                                 outputs[j].second);
            }
        }
    }

    // A copy, because the answer made from --number is added at its end. Assignments apply in
    // order, so it comes after an answerStructureText given with --set.
    std::vector<std::string> assignments = options.assignments;
    // True when exactly one of the two was given; both or neither pass.
    if (options.number.has_value() != options.category.has_value())
        return usage("--number and --category go together");
    if (options.number) {
        if (options.randomNumbers || !options.preset.empty())
            return usage("--number sends one answer; --random-numbers and --preset send their own");
        std::string text;
        if (const std::string why = answerStructureOfNumber(*options.category, *options.number, text); !why.empty())
            return usage(why);
        assignments.push_back("answerStructureText=" + text);
    }

    SweepPlan plan;
    plan.preset = options.preset;
    // A preset sends random numbers whether or not the flag was given.
    plan.randomNumbers = options.randomNumbers || !options.preset.empty();
    plan.stream = options.stream;
    if (!options.preset.empty()) {
        // Looked up here just to refuse an unknown name with the list of known ones. The rows are
        // dropped again, and the plan carries the preset by its name.
        std::vector<PresetRow> rows;
        if (!presetRows(options.preset, rows)) {
            std::string names;
            for (const std::string& n : presetNames()) names += (names.empty() ? "" : ", ") + n;
            return usage("unknown preset \"" + options.preset + "\" (presets: " + names + ")");
        }
        if (!options.vary.empty()) return usage("--preset and --vary do not go together");
        if (!options.plot.empty()) return usage("--plot draws sweeps over --vary, not a preset's rows");
    }
    if (options.vary.size() > 2) return usage("at most two settings vary at once");
    for (const std::string& v : options.vary) {
        SweepAxis axis;
        const std::string refusal = parseAxis(v, axis);
        if (!refusal.empty()) return usage(refusal);
        // An axis joins the plan after this comparison with the earlier ones, so a second --vary
        // of the same field is refused instead of overriding the first.
        for (const SweepAxis& other : plan.axes) {
            if (other.field == axis.field) return usage(axis.field + " varies twice");
        }
        plan.axes.push_back(std::move(axis));
    }
    if (!options.plot.empty() && plan.axes.empty()) return usage("--plot needs a setting to vary");
    // Fills plan.points from the axes or the preset on top of the assignments. The tasks, tallies
    // and receivers below are sized by these points, so the plan must not change after this.
    if (const std::string refusal = buildPoints(plan, assignments); !refusal.empty()) return usage(refusal);
    // Warnings go to standard error and do not stop the sweep.
    for (const std::string& warning : switchedOffWarnings(plan, assignments)) err << "kalvar-cli: sweep: " << warning << "\n";

    // The files are opened before the trials, so that a bad name costs no waiting.
    std::ofstream csvFile, jsonFile;
    // An option that was not given or goes to standard output counts as success with the file left
    // closed, and the closing loop at the end tells the two apart by is_open. Opening empties an
    // existing file, even if the sweep fails later.
    auto openFile = [&err](const std::optional<std::string>& target, std::ofstream& file) {
        if (!target || toStandardOutput(target)) return true;
        file.open(*target, std::ios::binary | std::ios::trunc);
        if (!file) err << "kalvar-cli: sweep: cannot write " << *target << "\n";
        return static_cast<bool>(file);
    };
    if (!openFile(options.csv, csvFile) || !openFile(options.json, jsonFile)) return kExitOutput;
    if (!options.plot.empty()) {
        if (const std::string missing = plotAvailable(); !missing.empty()) {
            err << "kalvar-cli: sweep: " << missing << "\n";
            return kExitOutput;
        }
        // A trial opening that creates or empties the file and closes it again; plotSweep gets the
        // name after the trials.
        if (std::FILE* probe = std::fopen(options.plot.c_str(), "wb")) {
            std::fclose(probe);
        } else {
            err << "kalvar-cli: sweep: cannot write " << options.plot << ": " << std::strerror(errno) << "\n";
            return kExitOutput;
        }
    }

    // Both fit in 32 bits, as their ranges were checked at the top.
    const auto trials = static_cast<std::uint32_t>(options.trials);
    const auto seed = static_cast<std::uint32_t>(options.seed);
    const std::vector<ChunkTask> tasks =
        chunkTasks(static_cast<std::uint32_t>(plan.points.size()), trials, static_cast<unsigned>(jobs));
    SweepRun run;
    run.plan = &plan;
    run.seed = seed;
    run.trials = trials;
    // With 64 jobs and 10 chunks, 10 workers run.
    run.jobs = static_cast<unsigned>(std::min<std::size_t>(static_cast<std::size_t>(jobs), tasks.size()));
    // One entry per point, found by the point number a chunk carries.
    run.tallies.assign(plan.points.size(), TrialTally{});
    // One set (settings, sample array, synthesizer, receiver) per worker thread: workers share
    // nothing but the plan, which they only read.
    std::vector<std::unique_ptr<Workbench>> sets;
    std::vector<std::unique_ptr<StreamReceiver>> streams;
    for (unsigned w = 0; w < std::max(1u, run.jobs); ++w) {
        sets.push_back(std::make_unique<Workbench>());
        // Receivers exist only with --stream, so streams is empty otherwise and must not be
        // indexed. Each starts with the settings of the first point, which needs at least one
        // point in the plan.
        if (plan.stream) streams.push_back(std::make_unique<StreamReceiver>(plan.points.front().settings));
    }

    const auto started = std::chrono::steady_clock::now();
    std::string failure;
    {
        // The surrounding braces end the bar before a failure is reported or the table written. It
        // is shown on a terminal only, so a redirected standard error gets no control characters.
        // Its total counts the trials of all points: 100 trials at 21 points are 2100.
        ProgressBar bar(static_cast<std::uint64_t>(trials) * plan.points.size(),
                        !options.noProgress && ::isatty(STDERR_FILENO) == 1);
        failure = runChunks(
            tasks, run.jobs,
            [&plan, seed, &sets, &streams](unsigned worker, const ChunkTask& t, TrialTally& tally) {
                // The worker number picks the set, so a set is used by one worker alone.
                Workbench& set = *sets[worker];
                StreamReceiver* stream = plan.stream ? streams[worker].get() : nullptr;
                for (std::uint32_t k = 0; k < t.count; ++k)
                    runTrial(set, plan, t.point, t.firstTrial + k, seed, tally, stream);
            },
            [&run, &bar](const ChunkResult& r) {
                // Adds the finished chunk to its point, algorithm by algorithm. run.tallies is
                // shared and not locked, so the pool must deliver results one at a time.
                for (std::size_t a = 0; a < kAlgorithmCount; ++a) run.tallies[r.task.point][a].add(r.tally[a]);
                bar.advance(r.task.count);
            });
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Returns before any figures are written, as an incomplete run would give misleading ones.
    if (!failure.empty()) {
        err << "kalvar-cli: sweep: " << failure << "\n";
        return kExitWorker;
    }

    if (options.csv) {
        if (toStandardOutput(options.csv)) writeCsv(run, out);
        else writeCsv(run, csvFile);
    }
    if (options.json) {
        if (toStandardOutput(options.json)) writeJson(run, out);
        else writeJson(run, jsonFile);
    }
    // The table gives way when CSV or JSON takes standard output, so that a program reading it
    // gets one format. With both in files the table is still printed.
    if (!toStandardOutput(options.csv) && !toStandardOutput(options.json)) {
        writeTable(run, out);
    }
    for (auto* f : {&csvFile, &jsonFile}) {
        if (f->is_open()) {
            f->close();
            // Tested after close, because buffered text may reach the disk only then; an error
            // from an earlier write is still set in the stream as well.
            if (!*f) {
                err << "kalvar-cli: sweep: cannot finish writing " << (f == &csvFile ? *options.csv : *options.json)
                    << "\n";
                return kExitOutput;
            }
        }
    }
    // Drawn last, so a failed plot leaves the CSV and JSON files complete.
    if (!options.plot.empty()) {
        if (const std::string failed = plotSweep(run, options.plot); !failed.empty()) {
            err << "kalvar-cli: sweep: " << failed << "\n";
            return kExitOutput;
        }
    }
    // Rows pass or fail for a preset alone; a sweep over --vary that gets this far returns success
    // whatever its figures are.
    if (!plan.preset.empty() && !allRowsPass(run)) return kExitRowFails;
    return kExitOk;
}

} // namespace kalvar::cli
