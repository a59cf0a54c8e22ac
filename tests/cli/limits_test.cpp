// Limit searches: the losses a step may have, the bisection, the rounds of trials on worker
// threads, and kalvar-cli limits driven as a program (its figures, its shards and their merge).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../storage/scratch_folder.h"
#include "cli/limits/limit_search.h"
#include "cli/limits/limits_command.h"
#include "cli/sweep/sweep_shard.h"
#include "program_run.h"

namespace kalvar::cli {
namespace {

// A limits shard with its digests computed again for its lines as they are now: an edit made
// on purpose.
std::string limitShardResealed(const std::string& text) {
    // The first pass gathers the lines for both digests before the second writes anything, so it
    // does not matter where the digest lines stand. The record is what remains without the first
    // line, the search lines, the old digest lines and "end". The test lines.size() > 1 skips the
    // first line, since the current line is already in the list by then.
    std::vector<std::string> record, searches, lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (line.rfind("search ", 0) == 0) searches.push_back(line);
        else if (lines.size() > 1 && line.rfind("digest ", 0) != 0 && line != "end") record.push_back(line);
    }
    std::string out;
    for (const std::string& line : lines) {
        if (line.rfind("digest record ", 0) == 0)
            out += "digest record " + shardDigest({record.begin(), record.end()}) + "\n";
        else if (line.rfind("digest searches ", 0) == 0)
            out += "digest searches " + shardDigest({searches.begin(), searches.end()}) + "\n";
        else out += line + "\n";
    }
    return out;
}

TEST(LimitSearch, FailuresAllowedFollowTheWilsonLowerBound) {
    struct Case {
        std::uint64_t trials;
        double criterion;
        // -1 means that not even a step without a loss passes. With no loss the bound is n / (n +
        // z*z), where z*z is about 3.8415: 380 trials give 0.98999 and 381 give 0.99002, so 0.99
        // needs 381. Zero trials prove nothing, hence -1 again.
        std::int64_t allowed;
    };
    // Worked out apart from the code: the largest loss with a lower bound (z = 1.959964) still
    // at or above the criterion.
    const std::vector<Case> cases = {
        {380, 0.99, -1}, {381, 0.99, 0}, {500, 0.99, 0},    {1000, 0.99, 3},  {2000, 0.99, 11},
        {100, 0.9, 4},   {50, 0.5, 18},  {3837, 0.999, -1}, {3838, 0.999, 0}, {0, 0.5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.trials) + " trials, criterion " + std::to_string(c.criterion));
        EXPECT_EQ(failuresAllowed(c.trials, c.criterion), c.allowed);
    }
}

TEST(LimitSearch, BisectionFindsTheLastPassingIndex) {
    struct Case {
        std::int64_t last, threshold; // passes at every index up to the threshold
        LimitOutcome outcome;
        // Found puts beyond right after limit, as in 79 and 80. BeyondRange gives last itself as
        // the limit and None leaves the limit at 0; both set beyond to -1, so the outcome has to
        // be read before the two numbers.
        std::int64_t limit, beyond;
    };
    const std::vector<Case> cases = {
        {120, 79, LimitOutcome::Found, 79, 80},   {10, 0, LimitOutcome::Found, 0, 1},
        {10, 9, LimitOutcome::Found, 9, 10},      {1, 0, LimitOutcome::Found, 0, 1},
        {1, 1, LimitOutcome::BeyondRange, 1, -1}, {40, 400, LimitOutcome::BeyondRange, 40, -1},
        {40, -1, LimitOutcome::None, 0, -1},      {1'000'000, 123'456, LimitOutcome::Found, 123'456, 123'457},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("last " + std::to_string(c.last) + ", threshold " + std::to_string(c.threshold));
        Bisection b(c.last);
        int steps = 0;
        std::vector<std::int64_t> tried;
        // next() hands out the index to try, record() takes its result, and an empty optional ends
        // the search. The ASSERT on steps also stops a search that would go on for ever: log2 of
        // 1,000,000 is just under 20, so with the two ends 22 steps must do.
        while (const auto next = b.next()) {
            tried.push_back(*next);
            b.record(*next <= c.threshold);
            ASSERT_LE(++steps, 2 + 20) << "two ends and at most log2(last) halvings";
        }
        EXPECT_EQ(tried.front(), c.last) << "the hard end first";
        EXPECT_EQ(b.outcome(), c.outcome);
        EXPECT_EQ(b.limit(), c.limit);
        EXPECT_EQ(b.beyond(), c.beyond);
    }
}

// A fake receiver: every trial read at or below the search's threshold, one in nine lost above.
SearchCounts fakeTrials(const std::vector<std::int64_t>& thresholds, std::size_t search, std::int64_t index,
                        std::uint32_t first, std::uint32_t count) {
    SearchCounts c;
    for (std::uint32_t t = first; t < first + count; ++t) {
        c.trials += 1;
        // The loss depends on the trial and the index, so neither the worker nor the split into
        // rounds can change it. As 7 and 9 share no factor, nine trials in a row beyond the
        // threshold hold exactly one loss. With a threshold of 81, index 82 loses trial 3, since
        // (21 + 82) % 9 = 4, and a first round of 50 trials is sure to show it.
        const bool lost = index > thresholds[search] && (t * 7 + static_cast<std::uint32_t>(index)) % 9 == 4;
        c.read += lost ? 0 : 1;
    }
    return c;
}

TEST(LimitSearch, RoundsOnWorkerThreadsFindEveryThresholdWhateverRunsBeside) {
    // The two lists are read in pairs: 81 of 120 and 12 of 39 lie inside the range, 100 of 100
    // passes throughout, -1 fails even at index 0, and 0 of 60 passes at index 0 alone. The sixth
    // pair holds a place, since its outline is replaced by the talk-off search.
    const std::vector<std::int64_t> lasts = {120, 39, 100, 1, 60, 0};
    const std::vector<std::int64_t> thresholds = {81, 12, 100, -1, 0, 0};
    std::vector<SearchOutline> outlines;
    for (std::size_t s = 0; s < lasts.size(); ++s) outlines.push_back({false, lasts[s], 0});
    outlines.back() = {true, 0, 30}; // and one talk-off search of 30 units
    const auto runner = [&](unsigned, std::size_t s, std::int64_t index, std::uint32_t first, std::uint32_t count) {
        if (outlines[s].talkOff) {
            SearchCounts c;
            c.minutes = count;
            // The test looks at first and not at count, so the three answers expected at the end
            // come from units 3, 13 and 23, and each of these has to begin a call of its own.
            c.answers = first % 10 == 3 ? 1 : 0;
            return c;
        }
        return fakeTrials(thresholds, s, index, first, count);
    };
    std::vector<std::pair<std::size_t, std::int64_t>> prepared;
    // This appends to a plain vector without a lock, so runSearches must not call it from two
    // threads at the same time. The runner above changes nothing shared and may run on several
    // workers at once.
    const auto prepare = [&prepared](std::size_t s, std::int64_t index) {
        prepared.emplace_back(s, index);
        return std::string();
    };
    SearchSettings settings;
    // 400 trials at 0.99 allow no loss, as they lie between the 381 and 500 of the failuresAllowed
    // test. A step takes at most 400 / 50 = 8 rounds, and the round with its first loss decides
    // it.
    settings.trialsPerStep = 400;
    settings.criterion = 0.99;
    settings.round = 50;

    std::vector<SearchResult> one, many;
    settings.jobs = 1;
    ASSERT_EQ(runSearches(outlines, settings, runner, prepare, {}, one), "");
    // The count is taken now because the run on four workers adds to the same list.
    const std::size_t preparedSteps = prepared.size();
    settings.jobs = 4;
    ASSERT_EQ(runSearches(outlines, settings, runner, prepare, {}, many), "");

    // The bound leaves out the last entry, the talk-off search, which counts answers instead of
    // looking for a limit and is checked after the loop.
    for (std::size_t s = 0; s + 1 < outlines.size(); ++s) {
        SCOPED_TRACE("search " + std::to_string(s));
        const SearchResult& r = one[s];
        if (thresholds[s] >= lasts[s]) {
            EXPECT_EQ(r.outcome, LimitOutcome::BeyondRange);
        } else if (thresholds[s] < 0) {
            EXPECT_EQ(r.outcome, LimitOutcome::None);
        } else {
            EXPECT_EQ(r.outcome, LimitOutcome::Found);
            EXPECT_EQ(r.limit, thresholds[s]);
            EXPECT_EQ(r.beyond, thresholds[s] + 1);
        }
        for (const LimitStep& step : r.steps) {
            EXPECT_EQ(step.passed, step.index <= thresholds[s]);
            // A passing step ran all its trials; a failing one stopped at the round that lost one.
            if (step.passed) EXPECT_EQ(step.trials, 400u);
            else EXPECT_TRUE(step.trials % 50 == 0 && step.trials < 400 && step.read < step.trials) << step.trials;
        }
        // The same steps on four workers, and for the search run alone.
        ASSERT_EQ(many[s].steps.size(), r.steps.size());
        std::vector<SearchResult> alone;
        settings.jobs = 3;
        ASSERT_EQ(runSearches(
                      {outlines[s]}, settings,
                      [&](unsigned w, std::size_t, std::int64_t i, std::uint32_t f, std::uint32_t n) {
                          // Run alone, the search has number 0, which would pick the threshold of
                          // another search; the wrapper drops that number and passes s on.
                          return runner(w, s, i, f, n);
                      },
                      [](std::size_t, std::int64_t) { return std::string(); }, {}, alone),
                  "");
        ASSERT_EQ(alone[0].steps.size(), r.steps.size());
        for (std::size_t k = 0; k < r.steps.size(); ++k) {
            for (const SearchResult* other : {&many[s], &alone[0]}) {
                EXPECT_EQ(other->steps[k].index, r.steps[k].index);
                EXPECT_EQ(other->steps[k].read, r.steps[k].read);
                // A failing step has to stop after the same round on one, three or four workers.
                // Trials that another worker ran beyond that round must not enter the counts, or
                // the figures would depend on timing.
                EXPECT_EQ(other->steps[k].trials, r.steps[k].trials);
            }
        }
    }
    EXPECT_EQ(one.back().talkOff.minutes, 30u);
    EXPECT_EQ(one.back().talkOff.answers, 3u);
    std::size_t steps = 0;
    for (std::size_t s = 0; s + 1 < outlines.size(); ++s) steps += one[s].steps.size();
    EXPECT_EQ(preparedSteps, steps) << "every step prepared once, before its trials";
}

TEST(LimitSearch, AWorkerThatThrowsEndsTheRunWithItsCause) {
    SearchSettings settings;
    settings.trialsPerStep = 400;
    settings.jobs = 2;
    std::vector<SearchResult> results;
    const std::string failure = runSearches(
        {{false, 10, 0}}, settings,
        [](unsigned, std::size_t, std::int64_t index, std::uint32_t, std::uint32_t) -> SearchCounts {
            // Index 10 comes first and returns empty counts, so the exception is thrown at a later
            // step, with the search under way. An exception that leaves the function of a
            // std::thread ends the whole process, so it has to be caught in the worker and its
            // text handed back as the failure.
            if (index == 0) throw std::runtime_error("no receiver");
            return {};
        },
        [](std::size_t, std::int64_t) { return std::string(); }, {}, results);
    EXPECT_NE(failure.find("failed: no receiver"), std::string::npos) << failure;
}

// --- kalvar-cli limits -------------------------------------------------------------------

using Outcome = kalvar::testing::Finished;
using kalvar::testing::slurp;

// Tests give the options alone, and invoke puts the command word in front. Unlike in the KalvarCli
// fixture, the captures have bare names and land in the working directory among the test's own
// files, so a test must not use stdout.txt or stderr.txt for anything else.
class LimitsCli : public kalvar::testing::ScratchFolder {
protected:
    Outcome invoke(std::vector<std::string> args) {
        args.insert(args.begin(), "limits");
        return kalvar::testing::runProgram(KALVAR_CLI_PATH, std::move(args), "stdout.txt", "stderr.txt");
    }
};

TEST_F(LimitsCli, AShortRunGivesOrderedPlausibleLimits) {
    const Outcome r = invoke({"--receiver",
                              "1",
                              "--quantity",
                              "snr,twist-up,twist-down,deviation-up,deviation-down,shortest",
                              "--trials",
                              "400",
                              "--resolution",
                              "snr=1",
                              "--resolution",
                              "twist-up=1",
                              "--resolution",
                              "twist-down=1",
                              "--resolution",
                              "deviation-up=0.5",
                              "--resolution",
                              "deviation-down=0.5",
                              "--resolution",
                              "shortest=2",
                              "--json",
                              "-j",
                              "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    std::map<std::string, double> limit;
    for (const auto& l : doc["limits"]) {
        SCOPED_TRACE(l["quantity"].get<std::string>());
        ASSERT_EQ(l["outcome"], "found");
        limit[l["quantity"]] = l["limit"].get<double>();
        // The limit passed with every one of its trials; the step beyond it failed.
        EXPECT_EQ(l["atLimit"]["trials"], 400);
        EXPECT_TRUE(l["atLimit"]["pass"].get<bool>());
        // With all 400 trials read the lower bound is 400 / (400 + 3.8415) = 0.9905, just above
        // the criterion.
        EXPECT_GE(l["atLimit"]["low"].get<double>(), 0.99);
        EXPECT_FALSE(l["beyond"]["pass"].get<bool>());
        // The failing value lies exactly one step from the limit. The absolute difference is
        // needed because some quantities get harder as they rise and others as they fall: twist-up
        // runs upwards from 0, twist-down below it.
        EXPECT_NEAR(std::fabs(l["beyond"]["value"].get<double>() - l["limit"].get<double>()),
                    l["resolution"].get<double>(), 1e-9);
    }
    // These bounds check signs and rough size, not exact figures, so a small change in a receiver
    // may move a limit without failing here.
    EXPECT_GT(limit["snr"], -10.0);
    EXPECT_LT(limit["snr"], 20.0);
    EXPECT_GT(limit["twist-up"], 0.0);
    EXPECT_LT(limit["twist-up"], 10.0) << "6 dB of twist already costs a fifth of the packets";
    EXPECT_LT(limit["twist-down"], 0.0);
    EXPECT_GT(limit["twist-down"], -10.0);
    EXPECT_GT(limit["deviation-up"], 0.5);
    EXPECT_LT(limit["deviation-down"], -0.5);
    EXPECT_GT(limit["shortest"], 10.0) << "a combination needs windows enough for the construction's filter";
    EXPECT_LT(limit["shortest"], 40.0);
}

TEST_F(LimitsCli, SameSeedGivesTheSameFiguresOnAnyNumberOfThreads) {
    const std::vector<std::string> run = {"--receiver", "1,2",          "--quantity", "snr,talk-off", "--trials",
                                          "400",        "--resolution", "snr=2",      "--hours",      "0.05",
                                          "--talk-off", "speech",       "--csv"};
    // run is copied for each call, so the options of one run do not reach the next. --csv can take
    // a file name, but what follows it here begins with a dash, so the rows go to standard output,
    // where r.out picks them up.
    auto csv = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = run;
        args.insert(args.end(), extra.begin(), extra.end());
        const Outcome r = invoke(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string one = csv({"-j", "1"});
    EXPECT_EQ(one, csv({"-j", "3"}));
    // Another seed must change the figures; otherwise the equality above would also hold for a
    // program that ignored its seed.
    EXPECT_NE(one, csv({"-j", "3", "--seed", "2"}));
    // Five lines are one heading and four rows, two receivers times two quantities.
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 5) << one;
}

TEST_F(LimitsCli, ShardsMergeIntoExactlyWhatTheSingleRunWrites) {
    const std::vector<std::string> run = {"--receiver",   "1,2",        "--quantity",   "snr,shortest,talk-off",
                                          "--trials",     "400",        "--resolution", "snr=2",
                                          "--resolution", "shortest=3", "--hours",      "0.05",
                                          "--talk-off",   "speech",     "--set",        "devPhaseOn=0",
                                          "-j",           "2"};
    auto with = [&run](std::vector<std::string> extra) {
        std::vector<std::string> args = run;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // One run yields the three expected forms: with --csv and --json sent to files, the table is
    // left for standard output.
    const Outcome single = invoke(with({"--csv", "single.csv", "--json", "single.json"}));
    ASSERT_EQ(single.status, 0) << single.err;
    std::vector<std::string> shards;
    // The shards are made out of order, and the edits below count by place: shards[0] is 1/4,
    // shards[1] is 3/4, shards[2] is 0/4 and shards[3] is 2/4. The first character of k also names
    // the file, which works as long as the share has one digit.
    for (const char* k : {"1/4", "3/4", "0/4", "2/4"}) {
        const Outcome r = invoke(with({"--shard", k, "-o", std::string("shard") + k[0] + ".txt"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        shards.push_back(slurp(std::string("shard") + k[0] + ".txt"));
        // Its kind, the program that made it, its share.
        const std::string& text = shards.back();
        EXPECT_EQ(text.rfind(std::string(kLimitShardMark) + "\nversion ", 0), 0u) << text;
        EXPECT_NE(text.find("\nshard " + std::string(k) + "\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("\nshard "), text.find('\n', text.find('\n') + 1)) << "the share is the third line";
    }
    const std::vector<std::pair<LimitsForm, std::string>> forms = {
        {LimitsForm::Table, single.out},
        {LimitsForm::Csv, slurp("single.csv")},
        {LimitsForm::Json, slurp("single.json")},
    };
    for (const auto& [form, expected] : forms) {
        std::string refusal;
        EXPECT_EQ(mergeLimitShards(shards, form, refusal), expected);
        EXPECT_EQ(refusal, "");
    }

    // What cannot be merged is named.
    const std::string other = invoke(with({"--seed", "5", "--shard", "2/4"})).out;
    std::string cut = shards[0].substr(0, shards[0].rfind("end\n"));
    std::string tampered = shards[2];
    // A step with 400 of 400 read becomes 399 of 400. That is one loss where none is allowed, so
    // the step no longer passes and the recorded search does not fit its own results. The refusal
    // expected below speaks of the bisection, so this check has to come before that of the
    // digests.
    tampered.replace(tampered.find(":400:400"), 8, ":399:400");
    // A step's false-sure or partial trials beyond its trials, and a step of the older format
    // (index:read:trials, without the two counts).
    const auto stepEdited = [&shards](std::size_t count, const char* to) {
        std::string text = shards[2];
        const std::size_t at = text.find(":400:400:");
        // A fatal ASSERT returns without a value, which a lambda that returns a string cannot do.
        // So the check is an EXPECT, and the next line leaves by hand.
        EXPECT_NE(at, std::string::npos) << text;
        if (at == std::string::npos) return text;
        // The match is nine characters long, so from stands on the fourth part of the step. Count
        // 0 ends at the next colon; count 1 skips past that colon and ends at the space or line
        // end. With "401", a step 79:400:400:0:0 becomes 79:400:400:401:0 or 79:400:400:0:401.
        std::size_t from = at + 9;
        if (count == 1) from = text.find(':', from) + 1;
        const std::size_t end = text.find_first_of(count == 0 ? ":" : " \n", from);
        return text.replace(from, end - from, to);
    };
    const std::string falseSure = stepEdited(0, "401"), partial = stepEdited(1, "401");
    std::string threeParts = shards[2];
    {
        // Eight characters on stands the colon behind the trials. Erasing from there to the end of
        // the step drops the last two counts, so 79:400:400:0:0 becomes 79:400:400.
        const std::size_t at = threeParts.find(":400:400:") + 8;
        threeParts.erase(at, threeParts.find_first_of(" \n", at) - at);
    }
    // Shard "K/4" with one line changed.
    const auto edited = [&shards](std::size_t k, const std::string& from, const std::string& to) {
        std::string text = shards[k];
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // Algorithm 2's talk-off search in shard 1/4 (shards[0]): 4 minutes, no answer, none false.
    const std::string talkOff = "search 5 talk-off 2 4 ";
    const auto counted = [&](const std::string& counts) {
        // The two counts are answers and false answers, in this order, so "0 5" claims five false
        // answers where there were none at all.
        return edited(0, talkOff + "0 0\n", talkOff + counts + "\n");
    };
    const std::string otherFirst = invoke(with({"--seed", "5", "--shard", "1/4"})).out;
    struct Case {
        std::vector<std::string> texts;
        const char* reason;
    };
    // The names a to e go by the place in texts and not by the share, so "c" is the third text
    // whatever it holds. 18446744073709551615 is the largest count that 64 bits hold: it is read
    // and then refused as too many, while one more does not fit and makes the line a damaged one.
    const std::vector<Case> cases = {
        {{shards[0], shards[1], shards[2]}, "shard 2/4 is missing"},
        {{shards[0], shards[1], shards[2], shards[3], shards[1]}, "are both shard 3/4"},
        {{shards[0], shards[1], shards[2], other}, "d belongs to another run than a"},
        // The one that differs from the others is named, wherever it stands; of two, both.
        {{otherFirst, shards[1], shards[2], shards[3]}, "a belongs to another run than b"},
        {{shards[0], other}, "a and b belong to different runs; nothing tells"},
        {{shards[0], shards[1], "kalvar-shard sweep 1\nshard 1/4\nend\n", shards[3]}, "is no limits shard"},
        {{shards[0], shards[1], "kalvar-shard limits 9\n", shards[3]}, "of another format"},
        {{"kalvar-shard limits 1\nshard 0/1\nend\n"},
         "a is a limits shard of another format (\"kalvar-shard limits 1\""},
        {{"point,row\n", shards[1]}, "is no shard file"},
        {{cut, shards[1], shards[2], shards[3]}, "is cut short"},
        {{shards[0], shards[1], tampered, shards[3]}, "that no bisection makes"},
        {{shards[0], shards[1], falseSure, shards[3]}, "that no bisection makes"},
        {{shards[0], shards[1], partial, shards[3]}, "that no bisection makes"},
        {{shards[0], shards[1], threeParts, shards[3]}, "c has a damaged step \""},
        {{}, "no shard given"},
        // Another build's shards, and the version line lost.
        {{shards[0], shards[1], edited(2, "\nversion ", "\nversion 0.1-other-"), shards[3]},
         "c was made by kalvar-cli 0.1-other-"},
        {{std::string(kLimitShardMark) + "\nshard 0/1\nend\n"}, "a lacks its \"version\" line"},
        // Talk-off counts no run gives: more false answers than answers, more answers than the
        // minutes hold, and a count at the top of the range, which the interval never sees.
        {{counted("0 5"), shards[1], shards[2], shards[3]}, "a has talk-off search 5 with more false answers (5)"},
        {{counted("0 18446744073709551615"), shards[1], shards[2], shards[3]}, "more false answers"},
        {{counted("18446744073709551615 7"), shards[1], shards[2], shards[3]},
         "a has talk-off search 5 with 18446744073709551615 answers, more than 4 minutes of material hold"},
        {{counted("18446744073709551616 0"), shards[1], shards[2], shards[3]}, "a has a damaged talk-off search 5"},
        // Bytes of a damaged line are shown, not copied.
        {{shards[0], shards[1], edited(2, "\nend\n", std::string("\n\xff") + '\0' + "junk\r\nend\n"), shards[3]},
         "c has a line that is no part of a limits shard: \"\\xFF\\x00junk\\x0D\""},
        {{edited(0, "\nshard 1/4\n", "\nshard 1/4\r\n"), shards[1], shards[2], shards[3]},
         "a has a bad shard line \"shard 1/4\\x0D\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string refusal;
        EXPECT_EQ(mergeLimitShards(c.texts, LimitsForm::Csv, refusal, {"a", "b", "c", "d", "e"}), "");
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
        // A refusal may hold printable ASCII alone, 32 to 126, so that damaged bytes cannot reach
        // a terminal. 0xFF would fail this check either way: as a signed char it is negative, as
        // an unsigned one it is 255.
        for (const char ch : refusal) EXPECT_TRUE(ch >= 32 && ch < 127) << "byte " << int(ch) << " in " << refusal;
    }
    // Counts that a run can give but this one did not, and the seed changed in every shard: the
    // digests refuse them. Computed again for the edit, they take it as made on purpose, however
    // large the counts: the interval of a large count comes at once.
    std::vector<std::string> seed6;
    for (const std::string& shard : shards) {
        std::string text = shard;
        // Fifteen is the length of the replaced text with both its line breaks. The same edit in
        // all four shards keeps them in agreement with each other, so they do not look like shards
        // of different runs, and it is left to the digest to refuse them.
        text.replace(text.find("\noption seed=1\n"), 15, "\noption seed=6\n");
        seed6.push_back(text);
    }
    std::string refusal;
    EXPECT_EQ(mergeLimitShards(seed6, LimitsForm::Csv, refusal, {"a", "b", "c", "d"}), "");
    EXPECT_EQ(refusal, "a's record (version, share, options) does not match its digest: edited or damaged since the "
                       "shard was written");
    // 20000 answers with 15000 false ones get past the checks on talk-off counts, so the digest of
    // the searches is what stops them. The record lines are unchanged, and their digest still
    // matches.
    EXPECT_EQ(mergeLimitShards({counted("20000 15000"), shards[1], shards[2], shards[3]}, LimitsForm::Csv, refusal,
                               {"a", "b", "c", "d"}),
              "");
    EXPECT_EQ(refusal, "a's searches do not match their digest: edited or damaged since the shard was written");
    for (std::string& text : seed6) text = limitShardResealed(text);
    EXPECT_NE(mergeLimitShards(seed6, LimitsForm::Csv, refusal), "");
    EXPECT_EQ(refusal, "");
    const std::string many = mergeLimitShards(
        {limitShardResealed(counted("20000 15000")), shards[1], shards[2], shards[3]}, LimitsForm::Csv, refusal);
    EXPECT_EQ(refusal, "");
    EXPECT_NE(many.find(",20000,15000,"), std::string::npos) << many;
}

TEST_F(LimitsCli, ShardsRunUnderGnuParallel) {
    if (!kalvar::testing::onPath("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
    const std::vector<std::string> run = {
        "--receiver",   "1",          "--quantity",   "snr,twist-up,twist-down,talk-off",
        "--trials",     "400",        "--resolution", "snr=4",
        "--resolution", "twist-up=2", "--resolution", "twist-down=2",
        "--hours",      "0.05",       "--talk-off",   "speech",
        "-j",           "1"};
    // GNU parallel puts the values after ::: one by one in place of {}, so four jobs get --shard
    // 0/4 to 3/4 and write shard0.txt to shard3.txt. now,fail=1 stops the remaining jobs at the
    // first failure, and --will-cite silences the citation notice.
    std::vector<std::string> args = {"--will-cite", "--halt", "now,fail=1", std::string(KALVAR_CLI_PATH), "limits"};
    args.insert(args.end(), run.begin(), run.end());
    for (const char* a : {"--shard", "{}/4", "--shard-file", "shard{}.txt", ":::", "0", "1", "2", "3"})
        args.push_back(a);
    const Outcome p = kalvar::testing::runProgram("parallel", args, "parallel.out", "parallel.err");
    ASSERT_EQ(p.status, 0) << p.err;
    std::vector<std::string> shards;
    for (int k = 0; k < 4; ++k) shards.push_back(slurp("shard" + std::to_string(k) + ".txt"));
    const Outcome single = invoke(run);
    ASSERT_EQ(single.status, 0) << single.err;
    std::string refusal;
    EXPECT_EQ(mergeLimitShards(shards, LimitsForm::Table, refusal), single.out) << refusal;
    // kalvar-cli merge knows a limits shard by its first line, in any order of the shards.
    const Outcome merged = kalvar::testing::runProgram(
        KALVAR_CLI_PATH, {"merge", "shard2.txt", "shard0.txt", "shard3.txt", "shard1.txt"}, "merge.out", "merge.err");
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, single.out);
}

TEST_F(LimitsCli, RefusesBadOptionsBeforeAnyTrial) {
    std::filesystem::create_directory("folder");
    // The link points to a name that is not created, so the target has a directory entry but no
    // file behind it.
    std::filesystem::create_symlink("nothing-here", "dangling");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Status 2 is for options that are wrong in themselves, 3 for targets that cannot be written.
    // The minimum of 381 and 3838 trials agrees with the failuresAllowed test; --criterion is
    // given in percent, so 99.9 here is 0.999 there. Shares count from 0, so the last of three is
    // 2/3 and 3/3 is already refused.
    const std::vector<Case> cases = {
        {{"--trials", "100"}, 2, "a step needs at least 381 trials"},
        {{"--criterion", "99.9", "--trials", "3000"}, 2, "at least 3838 trials"},
        {{"--criterion", "100"}, 2, "--criterion 100: expected"},
        {{"--receiver", "1,x"}, 2, "unknown receiver \"x\""},
        {{"--quantity", "snr,loudness"}, 2, "unknown quantity \"loudness\""},
        {{"--resolution", "snr=0"}, 2, "above 0"},
        {{"--resolution", "talk-off=1"}, 2, "expected QUANTITY=STEP"},
        {{"--range", "twist-up=3:3"}, 2, "must differ"},
        {{"--range", "shortest=40:0"}, 2, "shortest at 0 ms"},
        {{"--hours", "0", "--quantity", "talk-off"}, 2, "--hours 0"},
        {{"--talk-off", "opera", "--quantity", "talk-off"}, 2, "unknown material \"opera\""},
        {{"--talk-off", "all,speech", "--quantity", "talk-off"}, 2, "all stands alone"},
        {{"--set", "nonsense=1"}, 2, "nonsense"},
        {{"--shard", "3/3"}, 2, "expected K/N"},
        {{"--shard", "4/3"}, 2, "expected K/N"},
        {{"--shard", "1/3", "--csv", "x.csv"}, 2, "come from the merge"},
        {{"-o", "x.txt"}, 2, "--output names the shard file"},
        {{"--csv", "--json"}, 2, "cannot both go to standard output"},
        {{"--csv", "folder"}, 3, "cannot write folder: it is a folder"},
        // Every target that cannot be written is refused before the first search, not after.
        {{"--csv", "nowhere/x.csv"}, 3, "cannot write nowhere/x.csv: there is no folder nowhere"},
        {{"--json", "dangling"}, 3, "cannot write dangling: a link to nothing"},
        {{"--shard", "0/2", "-o", "nowhere/x.shard"}, 3, "there is no folder nowhere"},
        {{"--quantity", "all,snr"}, 2, "all stands alone"},
        {{"--criterion", ""}, 2, "an empty value"},
        {{"--trials", "99999999999999999999"}, 2, "beyond the range of a whole number"},
        {{"--jobs", "0"}, 2, "--jobs 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome r = invoke(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
} // namespace kalvar::cli
