/*
 * Turns sweep options into a plan of points, runs the plan's trials on worker threads and writes
 * the figures. runSweep drives the whole path: refusals first, then the trials in chunks, then
 * either one shard's text or the outputs of writeSweepOutputs. Preparing, checking the outputs and
 * writing them are separate functions that take a command name or recorded arguments, so a
 * finished set of tallies can be written without running a trial. Errors travel as texts, empty
 * meaning accepted, and become exit statuses here. With talk-off material runSweep hands over to
 * runTalkOffSweep before a plan is built.
 */
#include "cli/sweep/sweep_command.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

#include "cli/common/output.h"
#include "cli/common/progress.h"
#include "cli/common/messages.h"
#include "cli/commands/commands.h"
#include "cli/parser/sweep_words.h"
#include "processing/reference/spandsp_receiver.h"
#include "cli/sweep/sweep_plan.h"
#include "cli/sweep/sweep_plot.h"
#include "cli/sweep/sweep_pool.h"
#include "cli/sweep/sweep_report.h"
#include "cli/sweep/sweep_shard.h"
#include "cli/sweep/talk_off_sweep.h"
#include "base/settings_fields.h"
#include "kalvar_version.h"
#include "storage/file_access.h"

namespace kalvar::cli {

namespace {

// A view, not a copy: the string must outlive the span and stay unchanged while it is in use, so a
// temporary must not be passed where the span is kept.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

// The words that determine a run's results, in one fixed order. prepareSweepFromArguments compares
// recorded arguments with this list word for word, so a changed order or a new word here changes
// which records are accepted. The number of jobs, the outputs and the shard are left out.
std::vector<std::string> sweepArguments(const SweepOptions& options) {
    std::vector<std::string> words{"sweep", "--seed", std::to_string(options.seed), "--trials",
                                   std::to_string(options.trials)};
    if (!options.preset.empty()) words.insert(words.end(), {"--preset", options.preset});
    if (options.randomNumbers) words.emplace_back("--random-numbers");
    if (options.number) words.insert(words.end(), {"--number", *options.number});
    if (options.category) words.insert(words.end(), {"--category", *options.category});
    if (options.stream) words.emplace_back("--stream");
    if (options.aligned) words.emplace_back("--aligned");
    // The plain "algorithms" is left out, so naming it and leaving the option away give the same
    // list; any other value is recorded as typed, commas included.
    if (options.receivers != "algorithms") words.insert(words.end(), {"--receiver", options.receivers});
    if (options.under) words.insert(words.end(), {"--under", *options.under});
    if (options.lineRate) words.insert(words.end(), {"--line-rate", std::to_string(*options.lineRate)});
    // One flag per value, in the order given: the order of --vary becomes the order of the plan's
    // axes.
    for (const std::string& v : options.vary) words.insert(words.end(), {"--vary", v});
    for (const std::string& a : options.assignments) words.insert(words.end(), {"--set", a});
    return words;
}

// The counterpart of sweepArguments for a talk-off run. options.talkOff must hold a value, as it
// is read without a test; an empty one is recorded as "all", the same default runSweep passes on.
std::vector<std::string> talkOffArguments(const SweepOptions& options) {
    char hours[32];
    // to_chars does not depend on the locale and writes no terminating zero, so the word is built
    // from the range up to `end`. If the conversion failed, the word is empty.
    const auto [end, ec] = std::to_chars(hours, hours + sizeof hours, options.hours);
    std::vector<std::string> words{"sweep",
                                   "--seed",
                                   std::to_string(options.seed),
                                   "--talk-off",
                                   options.talkOff->empty() ? "all" : *options.talkOff,
                                   "--hours",
                                   std::string(hours, ec == std::errc{} ? end : hours)};
    if (options.receivers != "algorithms") words.insert(words.end(), {"--receiver", options.receivers});
    for (const std::string& a : options.assignments) words.insert(words.end(), {"--set", a});
    return words;
}

// The trial count and the seed, checked before anything else of a run.
std::string trialsAndSeedRefusal(const SweepOptions& options) {
    // Callers must ask this before they cast the trials and the seed to 32 bits; of two bad values
    // the trials are the one reported.
    if (std::string refusal = trialsRefusal(options.trials); !refusal.empty()) return refusal;
    return seedRefusal(options.seed);
}

// Checks the options and fills `prepared`, giving kExitOk or the status of a refusal already
// written to `err`. After a refusal `prepared` may be half filled and must not be used. Warnings
// are collected, not printed, so the caller decides when they appear.
int prepareSweep(const SweepOptions& options, PreparedSweep& prepared, std::ostream& err) {
    const Refusal refuse{err, "sweep"};
    if (const std::string refusal = trialsAndSeedRefusal(options); !refusal.empty()) return refuse(refusal);
    std::vector<std::string> assignments = options.assignments;
    // True when exactly one of the two is given; both or neither pass.
    if (options.number.has_value() != options.category.has_value())
        return refuse("--number and --category go together");
    if (options.number) {
        if (options.randomNumbers || !options.preset.empty())
            return refuse("--number sends one answer; --random-numbers and --preset send their own");
        std::string text;
        if (const std::string why = answerStructureOfNumber(*options.category, *options.number, text); !why.empty())
            return refuse(why);
        // Goes into the local copy, behind the --set ones. The options stay untouched, so
        // sweepArguments still records --number and --category rather than the text derived from
        // them.
        assignments.push_back("answerStructureText=" + text);
    }

    SweepPlan& plan = prepared.plan;
    // Starts from an empty plan, since the axes below are appended and a `prepared` used before
    // would keep its old ones. The algorithms are then switched off, so that a receiver runs
    // because the list names it.
    plan = SweepPlan{};
    plan.algorithms = false;
    // Splits at commas. "5,all" gives "5" (at 0, comma 1), then "all" (at 2, comma 5), and ends
    // with at = 6. The <= matters: an empty list or a trailing comma, as in "5,", still yields one
    // empty item, which is refused below. Repeated items merely set a flag again.
    for (std::size_t at = 0; at <= options.receivers.size();) {
        std::size_t comma = options.receivers.find(',', at);
        if (comma == std::string::npos) comma = options.receivers.size();
        const std::string item = options.receivers.substr(at, comma - at);
        if (item == "algorithms" || item == "all") plan.algorithms = true;
        if (item == "spandsp" || item == "all") plan.spandsp = true;
        if (item == "5" || item == "all") plan.linear = true;
        if (item != "algorithms" && item != "spandsp" && item != "5" && item != "all")
            return refuse("--receiver \"" + item + "\": expected algorithms, spandsp, 5 or all");
        at = comma + 1;
    }
    // "all" counts as naming spandsp, so it is refused as well in a build without it.
    if (plan.spandsp && !spandspBuiltIn())
        return refuse(
            "--receiver spandsp: this build has no spandsp (libspandsp-dev was not found when it was configured)");
    plan.preset = options.preset;
    // A preset implies random numbers, whether or not the option was given.
    plan.randomNumbers = options.randomNumbers || !options.preset.empty();
    plan.stream = options.stream;
    plan.aligned = options.aligned;
    if (options.lineRate) {
        // Needs the receiver list read above: without receiver 5 the rate would have nothing to
        // act on.
        if (!plan.linear) return refuse("--line-rate is the rate receiver 5 reads the line at; --receiver names no 5");
        if (const std::string refusal = lineRateRefusal(*options.lineRate); !refusal.empty()) return refuse(refusal);
        plan.lineRate = static_cast<std::uint32_t>(*options.lineRate);
    }
    if (options.under) {
        if (const std::string refusal = parseUnder(*options.under, plan.underSource, plan.underLevelDb);
            !refusal.empty())
            return refuse(refusal);
    }
    if (!options.preset.empty()) {
        // The rows serve here just to test the name and are dropped; the plan carries the preset's
        // name.
        std::vector<PresetRow> rows;
        if (!presetRows(options.preset, rows)) {
            std::string names;
            // The separator goes before every name but the first, as `names` is still empty then.
            for (const std::string& n : presetNames()) names += (names.empty() ? "" : ", ") + n;
            return refuse("unknown preset \"" + options.preset + "\" (presets: " + names + ")");
        }
        if (!options.vary.empty()) return refuse("--preset and --vary do not go together");
        if (!options.plot.empty()) return refuse("--plot draws sweeps over --vary, not a preset's rows");
    }
    if (options.vary.size() > 2) return refuse("at most two settings vary at once");
    for (const std::string& v : options.vary) {
        SweepAxis axis;
        const std::string refusal = parseAxis(v, axis);
        if (!refusal.empty()) return refuse(refusal);
        // Each new axis is compared with those already accepted, so the same field cannot span
        // both directions of the sweep.
        for (const SweepAxis& other : plan.axes) {
            if (other.field == axis.field) return refuse(axis.field + " varies twice");
        }
        plan.axes.push_back(std::move(axis));
    }
    if (!options.plot.empty() && plan.axes.empty()) return refuse("--plot needs a setting to vary");
    // Comes after the receivers, preset and axes are in the plan, because the points are built
    // from it. It also checks the assignments, which the unchecked call below relies on.
    if (const std::string refusal = buildPoints(plan, assignments); !refusal.empty()) return refuse(refusal);
    prepared.warnings = switchedOffWarnings(plan, assignments);
    prepared.seed = static_cast<std::uint32_t>(options.seed);
    prepared.trials = static_cast<std::uint32_t>(options.trials);
    prepared.arguments = sweepArguments(options);
    Settings base;
    (void)settingsFromAssignments(assignments, base); // every assignment passed buildPoints
    // Compared on the assignments alone, the structure derived from --number included; values that
    // --vary supplies are not in `base`.
    prepared.changedSettings = settingsOtherThanDefaults(base);
    return kExitOk;
}

int prepareSweepFromArguments(const std::vector<std::string>& arguments, PreparedSweep& prepared, std::ostream& err) {
    SweepOptions options;
    if (const std::string why = parseSweepWords(arguments, options); !why.empty()) {
        err << "kalvar-cli: " << why << "\n";
        return kExitUsage;
    }
    // Writes the parsed options out again and demands the same words. "sweep --trials 100 --seed
    // 1" comes back with --seed first and is refused, and so is a list with a word that
    // sweepArguments does not write, such as an output option.
    if (sweepArguments(options) != arguments) {
        err << "kalvar-cli: the run's arguments are not in the order kalvar-cli sweep records them\n";
        return kExitUsage;
    }
    return prepareSweep(options, prepared, err);
}

// Meant to run before the work, so that a bad target costs no trials. Contradictory options give
// kExitUsage; a missing plotter or a target that cannot be written gives kExitOutput. `command`
// just names the caller in the messages.
int checkSweepOutputs(const SweepOutputs& outputs, const SweepPlan& plan, const std::string& command,
                      std::ostream& err) {
    const std::string prefix = "kalvar-cli: " + command + ": ";
    if (toStandardOutput(outputs.csv) && toStandardOutput(outputs.json)) {
        err << prefix << "--csv and --json cannot both go to standard output\n";
        return kExitUsage;
    }
    // Two outputs in one file would leave only the one written last.
    std::vector<std::pair<std::string, std::string>> files;
    if (outputs.csv && !toStandardOutput(outputs.csv)) files.emplace_back("--csv", *outputs.csv);
    if (outputs.json && !toStandardOutput(outputs.json)) files.emplace_back("--json", *outputs.json);
    if (!outputs.plot.empty()) files.emplace_back("--plot", outputs.plot);
    // Compares each pair once: with three files 0-1, 0-2 and 1-2. Outputs to standard output are
    // not in the list.
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            if (sameFile(files[i].second, files[j].second)) {
                err << prefix << files[i].first << " and " << files[j].first << " name the same file "
                    << files[j].second << "\n";
                return kExitUsage;
            }
        }
    }
    if (!outputs.plot.empty()) {
        if (!plan.preset.empty()) {
            err << prefix << "--plot draws sweeps over --vary, not a preset's rows\n";
            return kExitUsage;
        }
        if (plan.axes.empty()) {
            err << prefix << "--plot needs a setting to vary\n";
            return kExitUsage;
        }
        if (const std::string missing = plotAvailable(); !missing.empty()) {
            err << prefix << missing << "\n";
            return kExitOutput;
        }
    }
    // Last, so that contradictions between the options are reported before a target is tried.
    for (const auto& [option, file] : files) {
        if (const std::string refusal = outputTargetRefusal(file); !refusal.empty()) {
            err << prefix << refusal << "\n";
            return kExitOutput;
        }
    }
    return kExitOk;
}

// Builds every output in memory first, so a plot that fails leaves standard output and the files
// untouched. Standard output comes next and the files last; if standard output fails, no file is
// written.
int writeSweepOutputs(const SweepRun& run, const SweepOutputs& outputs, const std::string& command, std::ostream& out,
                      std::ostream& err) {
    const std::string prefix = "kalvar-cli: " + command + ": ";
    std::string csv, json;
    if (outputs.csv) {
        std::ostringstream text;
        writeCsv(run, text);
        csv = text.str();
    }
    if (outputs.json) {
        std::ostringstream text;
        writeJson(run, text);
        json = text.str();
    }
    std::vector<std::uint8_t> png;
    if (!outputs.plot.empty()) {
        if (const std::string failed = plotSweep(run, png); !failed.empty()) {
            err << prefix << failed << "\n";
            return kExitOutput;
        }
    }

    if (toStandardOutput(outputs.csv)) out << csv;
    if (toStandardOutput(outputs.json)) out << json;
    // The table appears when neither CSV nor JSON takes standard output, so the two kinds of text
    // do not mix; with both going to files it is still printed.
    if (!toStandardOutput(outputs.csv) && !toStandardOutput(outputs.json)) writeTable(run, out);
    // Buffered text may fail only when it is flushed, so the stream is tested after this.
    out.flush();
    if (!out) {
        err << prefix << "cannot write standard output\n";
        standardOutputFailureReported();
        return kExitOutput;
    }
    // The files as one set: a failure of any leaves every old one as it was.
    std::vector<WholeFile> files;
    // The entries view csv, json and png, which therefore must stay alive and unchanged until
    // writeWholeFiles returns.
    if (outputs.csv && !toStandardOutput(outputs.csv)) files.push_back({*outputs.csv, bytesOf(csv)});
    if (outputs.json && !toStandardOutput(outputs.json)) files.push_back({*outputs.json, bytesOf(json)});
    if (!outputs.plot.empty()) files.push_back({outputs.plot, png});
    std::size_t failed = 0;
    if (const FileOutcome written = writeWholeFiles(files, failed); !written) {
        // `failed` is the index in `files` of the one that could not be written.
        err << prefix << "cannot write " << files[failed].path << ": " << describeFileOutcome(written) << "\n";
        return kExitOutput;
    }
    // Tested after everything is written: a preset with a failing row still delivers its figures,
    // and the exit status alone tells of it.
    if (!run.plan->preset.empty() && !allRowsPass(run)) return kExitRowFails;
    return kExitOk;
}

int runSweep(const SweepOptions& options, std::ostream& out, std::ostream& err) {
    const Refusal refuse{err, "sweep"};

    // prepareSweep checks this again, but the talk-off branch does not reach it and the shard's
    // share is parsed from the trials before it.
    if (const std::string refusal = trialsAndSeedRefusal(options); !refusal.empty()) return refuse(refusal);
    const long long jobs = options.jobs ? *options.jobs : availableProcessors();
    if (const std::string refusal = jobsRefusal(jobs); !refusal.empty()) return refuse(refusal);
    // This branch ends in its own return. Options that concern sent answers, shards or the sweep's
    // own outputs are refused rather than ignored.
    if (options.talkOff) {
        if (!options.vary.empty() || !options.preset.empty())
            return refuse("--talk-off does not go with --vary or --preset");
        if (options.shard || options.shardFile) return refuse("--talk-off does not go with --shard");
        if (options.aligned)
            return refuse(
                "--aligned places answers; the talk-off material holds none (its events come at drawn times)");
        bool algorithms = false, linear = false;
        // Splits as prepareSweep does, empty items refused likewise, but here "all" means the
        // algorithms and receiver 5, and spandsp is refused.
        for (std::size_t at = 0; at <= options.receivers.size();) {
            std::size_t comma = options.receivers.find(',', at);
            if (comma == std::string::npos) comma = options.receivers.size();
            const std::string item = options.receivers.substr(at, comma - at);
            if (item == "algorithms" || item == "all") algorithms = true;
            if (item == "5" || item == "all") linear = true;
            if (item != "algorithms" && item != "5" && item != "all")
                return refuse("--talk-off scans with the algorithms and receiver 5, not --receiver " + item);
            at = comma + 1;
        }
        if (options.under) return refuse("--under lies under answers; --talk-off material holds none");
        if (options.lineRate)
            return refuse("--line-rate is the rate of an answer's line; the talk-off material is read at sampleRate");
        if (options.csv || !options.plot.empty())
            return refuse("--talk-off writes a table or --json, not --csv or --plot");
        if (options.json && !toStandardOutput(options.json)) {
            if (const std::string refusal = outputTargetRefusal(*options.json); !refusal.empty()) {
                return refuse(refusal, kExitOutput);
            }
        }
        TalkOffSweepOptions t;
        t.assignments = options.assignments;
        t.kinds = options.talkOff->empty() ? "all" : *options.talkOff;
        t.algorithms = algorithms;
        t.linear = linear;
        t.hours = options.hours;
        t.seed = static_cast<std::uint32_t>(options.seed);
        t.jobs = static_cast<unsigned>(jobs);
        t.json = options.json.has_value();
        // The file name is set for a real file alone; for standard output `json` is true and
        // jsonFile keeps its default.
        if (options.json && !toStandardOutput(options.json)) t.jsonFile = *options.json;
        t.version = kVersion;
        t.arguments = talkOffArguments(options);
        return runTalkOffSweep(t, out, err);
    }
    const SweepOutputs outputs{options.csv, options.json, options.plot};
    // Without --shard this default share stands and passes through shardTrials below like a given
    // one.
    ShardShare shard;
    if (options.shard.has_value() != options.shardFile.has_value())
        return refuse("--shard and --shard-file go together");
    if (options.shard) {
        if (options.csv || options.json || !options.plot.empty())
            return refuse("a shard writes only its tallies to --shard-file; kalvar-cli merge writes the figures");
        if (const std::string refusal =
                parseShardShare(*options.shard, static_cast<std::uint32_t>(options.trials), shard);
            !refusal.empty())
            return refuse(refusal);
    } else if (toStandardOutput(options.csv) && toStandardOutput(options.json)) {
        return refuse("--csv and --json cannot both go to standard output");
    }

    PreparedSweep prepared;
    if (const int status = prepareSweep(options, prepared, err); status != kExitOk) return status;
    // The background is read here, not in prepareSweep: a merge of shards needs no file.
    if (const std::string refusal = loadUnder(prepared.plan); !refusal.empty()) return refuse(refusal);
    // Refers into `prepared`, which must outlive the run: run.plan and the workers point to the
    // same plan. The background is loaded before this, so the workers see it complete.
    const SweepPlan& plan = prepared.plan;
    if (options.shard) {
        if (*options.shardFile != "-") {
            if (const std::string refusal = outputTargetRefusal(*options.shardFile); !refusal.empty()) {
                return refuse(refusal, kExitOutput);
            }
        }
    } else if (const int status = checkSweepOutputs(outputs, plan, "sweep", err); status != kExitOk) {
        return status;
    }
    // Held back until every refusal above is past, so a refused run prints its reason without
    // warnings around it.
    for (const std::string& warning : prepared.warnings) err << "kalvar-cli: sweep: " << warning << "\n";

    const std::uint32_t trials = prepared.trials;
    const std::uint32_t seed = prepared.seed;
    // Half open, from `first` up to but not including `end`.
    const TrialRange range = shardTrials(trials, shard);
    std::vector<ChunkTask> tasks = chunkTasks(static_cast<std::uint32_t>(plan.points.size()), range.end - range.first,
                                              static_cast<unsigned>(jobs));
    // chunkTasks counts from 0 within the share. For a share of trials 250 to 499 a chunk starting
    // at 0 becomes one at 250, so runTrial gets the trial's number in the whole sweep, not in the
    // shard.
    for (ChunkTask& t : tasks) t.firstTrial += range.first;
    SweepRun run;
    run.plan = &plan;
    run.seed = seed;
    // The count of the whole sweep, also when this run does one shard of it.
    run.trials = trials;
    // No more workers than chunks: 16 jobs with 3 chunks give 3.
    run.jobs = static_cast<unsigned>(std::min<std::size_t>(static_cast<std::size_t>(jobs), tasks.size()));
    // One tally per point, since the results below are added by the point's index.
    run.tallies.assign(plan.points.size(), TrialTally{});
    run.version = kVersion;
    run.arguments = prepared.arguments;
    run.changedSettings = prepared.changedSettings;
    // One set (settings, sample array, synthesizer, receiver) per worker thread: workers share
    // nothing but the plan, which they only read.
    std::vector<std::unique_ptr<Workbench>> sets;
    std::vector<std::unique_ptr<StreamReceiver>> streams;
    // At least one set, even if there are no chunks. `sets` and, with plan.stream, `streams` are
    // both indexed by the worker's number, so they must be filled in step.
    for (unsigned w = 0; w < std::max(1u, run.jobs); ++w) {
        sets.push_back(std::make_unique<Workbench>());
        // Built from the first point's settings, so the plan must hold at least one point.
        if (plan.stream) streams.push_back(std::make_unique<StreamReceiver>(plan.points.front().settings));
    }

    const auto started = std::chrono::steady_clock::now();
    std::string failure;
    {
        // Widened before multiplying: 100000 trials at 50000 points are 5000000000, more than 32
        // bits hold. The enclosing block ends the bar's life before any message or figure is
        // written.
        ProgressBar bar("sweep", "trials", static_cast<std::uint64_t>(range.end - range.first) * plan.points.size(),
                        progressShown(options.noProgress));
        failure = runChunks(
            tasks, run.jobs,
            [&plan, seed, &sets, &streams](unsigned worker, const ChunkTask& t, TrialTally& tally) {
                // A worker uses the set of its own number and the tally handed to it, so this
                // function needs no lock.
                Workbench& set = *sets[worker];
                StreamReceiver* stream = plan.stream ? streams[worker].get() : nullptr;
                for (std::uint32_t k = 0; k < t.count; ++k)
                    runTrial(set, plan, t.point, t.firstTrial + k, seed, tally, stream);
            },
            [&run, &bar](const ChunkResult& r) {
                // Adds a chunk to its point's tally. It writes to run.tallies and the bar without
                // a lock, so it relies on runChunks not calling it from two threads at once.
                for (std::size_t a = 0; a < r.tally.size(); ++a) run.tallies[r.task.point][a].add(r.tally[a]);
                bar.advance(r.task.count);
            });
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The tallies may be incomplete after a failure, so nothing is written from them.
    if (!failure.empty()) {
        return refuse(failure, kExitWorker);
    }

    if (options.shard) {
        const std::string text = sweepShardText(run, shard);
        // With "-" the shard's text itself takes standard output, so the closing message further
        // down is left out.
        if (*options.shardFile == "-") {
            out << text;
            out.flush();
            if (!out) {
                err << "kalvar-cli: sweep: cannot write standard output\n";
                standardOutputFailureReported();
                return kExitOutput;
            }
            return kExitOk;
        }
        if (const FileOutcome written = writeWholeFile(*options.shardFile, bytesOf(text)); !written) {
            err << "kalvar-cli: sweep: cannot write " << *options.shardFile << ": " << describeFileOutcome(written)
                << "\n";
            return kExitOutput;
        }
        // The range is half open, so the last trial is end - 1: 250 up to 500 reads "trials 250 to
        // 499".
        out << "Shard " << shard.index << " of " << shard.count << ": trials " << range.first << " to " << range.end - 1
            << " of each of " << plan.points.size() << " point" << (plan.points.size() == 1 ? "" : "s")
            << ", written to " << *options.shardFile << "\n";
        return kExitOk;
    }
    return writeSweepOutputs(run, outputs, "sweep", out, err);
}

} // namespace kalvar::cli
