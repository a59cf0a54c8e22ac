// kalvar-cli sweep's outputs as a user meets them: files replaced whole or not at all, the record
// of the run that reproduces a result file, the verdicts of a preset per algorithm, the plot's
// axis labels, and shards that merge into exactly the figures of the whole run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "processing/reference/spandsp_receiver.h"
#include "../storage/scratch_folder.h"
#include "cli/sweep/sweep_plot.h"
#include "cli/sweep/sweep_report.h"
#include "cli/sweep/sweep_shard.h"
#include "program_run.h"

namespace kalvar::cli {
namespace {

using Outcome = kalvar::testing::Finished;
using kalvar::testing::slurp;

void put(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
}

// The text with its line that starts with `start` changed: the word at `word` (0 the first) set
// to `value`, or the whole line dropped when `value` is empty.
std::string withWord(std::string text, const std::string& start, std::size_t word, const std::string& value) {
    const std::size_t from = text.find("\n" + start) + 1;
    EXPECT_NE(from, 0u) << start;
    if (from == 0) return text;
    const std::size_t end = text.find('\n', from);
    if (value.empty()) return text.erase(from, end + 1 - from);
    std::size_t at = from;
    for (std::size_t w = 0; w < word; ++w) at = text.find(' ', at) + 1;
    return text.replace(at, std::min(text.find(' ', at), end) - at, value);
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += w + " ";
    return text;
}

class SweepOutputs : public kalvar::testing::ScratchFolder {
protected:
    Outcome cli(std::vector<std::string> args) {
        return kalvar::testing::runProgram(KALVAR_CLI_PATH, std::move(args), "stdout.txt", "stderr.txt");
    }
    // Every name in the folder but the captured output.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const std::string& n : entries()) {
            if (n != "stdout.txt" && n != "stderr.txt") names.push_back(n);
        }
        return names;
    }
};

// A target that exists and is no regular file is refused before any trial, with nothing opened
// (a pipe would block the opener), and the other outputs keep their old contents.
TEST_F(SweepOutputs, TargetsThatAreNoRegularFileAreRefusedBeforeTheFirstTrial) {
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    ASSERT_TRUE(std::filesystem::create_directory("folder"));
    std::filesystem::create_symlink("pipe", "link-to-pipe");
    std::filesystem::create_symlink("nowhere", "dangling");
    put("old.csv", "old figures\n");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--csv", "pipe"}, "cannot write pipe: not a regular file (a pipe or a device)"},
        {{"--json", "link-to-pipe"}, "cannot write link-to-pipe: not a regular file (a pipe or a device)"},
        {{"--csv", "old.csv", "--json", "/dev/full"},
         "cannot write /dev/full: not a regular file (a pipe or a device)"},
        {{"--vary", "devSnrDb=6,0", "--plot", "/dev/null"},
         "cannot write /dev/null: not a regular file (a pipe or a device)"},
        {{"--csv", "old.csv", "--json", "folder"}, "cannot write folder: it is a folder"},
        {{"--csv", "dangling"}, "cannot write dangling: a link to nothing"},
        {{"--csv", "no/such/folder.csv"}, "cannot write no/such/folder.csv: there is no folder no/such"},
    };
    for (const auto& [outputs, message] : cases) {
        SCOPED_TRACE(joined(outputs));
        std::vector<std::string> args = {"sweep", "--trials", "1000000", "--no-progress"};
        args.insert(args.end(), outputs.begin(), outputs.end());
        const Outcome r = cli(args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "kalvar-cli: sweep: " + message + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(slurp("old.csv"), "old figures\n");
    struct stat st {};
    ASSERT_EQ(::stat("pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(files(), (std::vector<std::string>{"dangling", "folder", "link-to-pipe", "old.csv", "pipe"}));
}

// Writing that fails at the end (here: the file size limit, as on a full disk) exits 3 and leaves
// the old file as it was, with no temporary file beside it.
TEST_F(SweepOutputs, AWriteThatFailsExitsThreeAndKeepsTheOldFile) {
    // The limit in blocks (512 or 1024 bytes, as the shell counts them): the plot's is left
    // room for the small file the plotting library writes while it loads its drivers, but not
    // for the PNG (some tens of kB).
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{"--csv", "target"}, "1"},
        {{"--json", "target"}, "1"},
        {{"--plot", "target"}, "16"},
    };
    for (const auto& [outputs, blocks] : cases) {
        SCOPED_TRACE(joined(outputs));
        put("target", "old\n");
        // The shell ignores the signal that the limit raises, so the write fails with EFBIG.
        std::vector<std::string> args = {"-c",
                                         std::string("trap '' XFSZ; ulimit -f ") + blocks + "; exec \"$0\" \"$@\"",
                                         KALVAR_CLI_PATH,
                                         "sweep",
                                         "--vary",
                                         "devSnrDb=6:-6:-3",
                                         "--set",
                                         "devNoiseOn=1",
                                         "--trials",
                                         "4",
                                         "--no-progress"};
        args.insert(args.end(), outputs.begin(), outputs.end());
        const Outcome r = kalvar::testing::runProgram("sh", args, "/dev/null", "stderr.txt");
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.err.rfind("kalvar-cli: sweep: cannot write target: ", 0), 0u) << r.err;
        EXPECT_EQ(slurp("target"), "old\n");
        EXPECT_EQ(files(), std::vector<std::string>{"target"});
    }
    // Standard output on a full device: the figures, the table, a shard.
    const std::vector<std::vector<std::string>> toStandardOutput = {
        {"sweep", "--trials", "2", "--csv"},
        {"sweep", "--trials", "2"},
        {"sweep", "--trials", "2", "--shard", "0/2", "--shard-file", "-"},
    };
    for (const auto& args : toStandardOutput) {
        SCOPED_TRACE(joined(args));
        std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > /dev/full", KALVAR_CLI_PATH};
        shell.insert(shell.end(), args.begin(), args.end());
        const Outcome r = kalvar::testing::runProgram("sh", shell, "stdout.txt", "stderr.txt");
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "kalvar-cli: sweep: cannot write standard output\n");
    }
}

// Nothing is opened or emptied before the trials end: a sweep killed while it runs leaves the
// old results as they were.
TEST_F(SweepOutputs, AKilledSweepLeavesTheOldFiles) {
    put("a.csv", "old csv\n");
    put("a.json", "{}\n");
    put("a.png", "old png\n");
    std::vector<std::string> args = {
        KALVAR_CLI_PATH, "sweep",  "--vary", "devSnrDb=6,0", "--trials", "10000000", "--csv",        "a.csv",
        "--json",        "a.json", "--plot", "a.png",        "-j",       "2",        "--no-progress"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the sweep ended before it was killed";
    EXPECT_EQ(slurp("a.csv"), "old csv\n");
    EXPECT_EQ(slurp("a.json"), "{}\n");
    EXPECT_EQ(slurp("a.png"), "old png\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"a.csv", "a.json", "a.png"}));
}

// The CSV's second line and the JSON's run.command are command lines that, run by a shell,
// write the same file again, byte for byte; the record names the version, the seed and the
// settings other than the defaults.
TEST_F(SweepOutputs, TheRecordOfTheRunReproducesTheFile) {
    const std::string folder = std::filesystem::path(KALVAR_CLI_PATH).parent_path();
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (folder + ":" + path).c_str(), 1);
    const std::vector<std::vector<std::string>> runs = {
        {"--vary", "devSnrDb=3,-3", "--set", "devNoiseOn=1", "--set", "saveFileName=it's a name", "--random-numbers",
         "--seed", "7", "--trials", "6"},
        {"--number", "2369168", "--category", "3", "--set", "devA1A2Db=-4.5", "--set", "deviationMask=2", "--trials",
         "3", "--stream"},
        {"--preset", "r1", "--trials", "2", "--set", "algorithm2On=1"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(joined(run));
        std::vector<std::string> args = {"sweep", "--csv", "first.csv", "--json", "first.json", "-j", "3"};
        args.insert(args.end(), run.begin(), run.end());
        const Outcome first = cli(args);
        ASSERT_LE(first.status, 1) << first.err;
        const std::string csv = slurp("first.csv");
        ASSERT_EQ(csv.rfind("# made by kalvar-cli ", 0), 0u) << csv;
        const std::size_t second = csv.find('\n') + 1;
        const std::string line = csv.substr(second + 2, csv.find('\n', second) - second - 2);
        const Outcome again =
            kalvar::testing::runProgram("sh", {"-c", line + " > again.csv"}, "stdout.txt", "stderr.txt");
        EXPECT_EQ(again.status, first.status) << line << "\n" << again.err;
        EXPECT_EQ(slurp("again.csv"), csv) << line;

        const auto doc = nlohmann::json::parse(slurp("first.json"));
        const std::string command = doc["run"]["command"];
        EXPECT_EQ(
            kalvar::testing::runProgram("sh", {"-c", command + " > again.json"}, "stdout.txt", "stderr.txt").status,
            first.status);
        EXPECT_EQ(slurp("again.json"), slurp("first.json")) << command;
        EXPECT_EQ(doc["run"]["seed"], doc["seed"]);
        EXPECT_FALSE(doc["run"]["version"].get<std::string>().empty());
    }
    // The talk-off figure's JSON, written to its file, records its run the same way; it has no CSV.
    const Outcome talkOff = cli({"sweep", "--talk-off", "silence,clicks", "--hours", "0.02", "--seed", "5", "--set",
                                 "estimateBasis=3", "--json", "talk.json"});
    ASSERT_LE(talkOff.status, 1) << talkOff.err;
    EXPECT_EQ(talkOff.out, "");
    const std::string talk = slurp("talk.json");
    const std::string talkCommand = nlohmann::json::parse(talk)["run"]["command"];
    EXPECT_EQ(talkCommand,
              "kalvar-cli sweep --seed 5 --talk-off silence,clicks --hours 0.02 --set estimateBasis=3 --json");
    EXPECT_EQ(
        kalvar::testing::runProgram("sh", {"-c", talkCommand + " > again.json"}, "stdout.txt", "stderr.txt").status,
        talkOff.status);
    EXPECT_EQ(slurp("again.json"), talk);
    EXPECT_EQ(cli({"sweep", "--talk-off", "silence", "--csv", "t.csv"}).status, 2);
    ::setenv("PATH", path.c_str(), 1);

    // The last run's settings beyond the defaults: algorithm 2's bit of estimateBasis.
    const auto doc = nlohmann::json::parse(slurp("first.json"));
    EXPECT_EQ(doc["run"]["settings"], nlohmann::json({{"estimateBasis", "3"}}));
    EXPECT_NE(slurp("first.csv")
                  .find("; seed 1, 2 trials a point; answers arriving at random times; settings other "
                        "than the defaults: estimateBasis=3\n"),
              std::string::npos);
    const Outcome plain = cli({"sweep", "--trials", "1", "--csv"});
    EXPECT_NE(plain.out.find("settings other than the defaults: none\n# kalvar-cli sweep --seed 1 --trials 1 --csv\n"),
              std::string::npos)
        << plain.out;
}

// Every algorithm gets its own verdict: one that fails every row no longer fails the rows that
// another one passes.
TEST_F(SweepOutputs, APresetGivesItsVerdictPerAlgorithm) {
    const Outcome r = cli({"sweep", "--preset", "r1", "--trials", "400", "--set", "algorithm3On=1", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["verdicts"].size(), 2u);
    const auto& first = doc["verdicts"][0];
    const auto& third = doc["verdicts"][1];
    EXPECT_EQ(first["algorithm"], 1);
    EXPECT_EQ(first["rows"], 11);
    EXPECT_GE(first["rowsPassed"].get<int>(), 5) << "the tolerance rows without twist";
    EXPECT_EQ(third["algorithm"], 3);
    EXPECT_EQ(third["rowsPassed"], 0);
    EXPECT_EQ(doc["pass"], false);
    const auto& nominal = doc["points"][0]["algorithms"];
    EXPECT_EQ(nominal[0]["pass"], true);
    EXPECT_EQ(nominal[1]["pass"], false);

    const Outcome table = cli({"sweep", "--preset", "r1", "--trials", "400", "--set", "algorithm3On=1"});
    EXPECT_NE(table.out.find("Must accept, algorithm 1: " + std::to_string(first["rowsPassed"].get<int>()) +
                             " of 11 rows pass"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("Must accept, algorithm 3: 0 of 11 rows pass"), std::string::npos);
}

// Algorithm 4, spandsp and the receiver of the line (5) have their verdicts too (two trials a row
// cannot show 99 %: every row fails, which is all this looks at).
TEST_F(SweepOutputs, EveryReceiverOfAPresetGetsAVerdict) {
    if (!cli::spandspBuiltIn()) GTEST_SKIP() << "built without spandsp";
    const Outcome r = cli({"sweep", "--preset", "r1", "--trials", "2", "--set", "estimateBasis=0", "--set",
                           "algorithm4On=1", "--receiver", "all", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["verdicts"].size(), 3u) << r.out;
    EXPECT_EQ(doc["verdicts"][0]["algorithm"], 4);
    EXPECT_EQ(doc["verdicts"][1]["algorithm"], "spandsp");
    EXPECT_EQ(doc["verdicts"][2]["algorithm"], 5);
    const Outcome table = cli({"sweep", "--preset", "r1", "--trials", "2", "--set", "estimateBasis=0", "--set",
                               "algorithm4On=1", "--receiver", "all"});
    EXPECT_NE(table.out.find("Must accept, algorithm 4: 0 of 11 rows pass"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Must accept, spandsp: 0 of 11 rows pass"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Must accept, algorithm 5: 0 of 11 rows pass"), std::string::npos) << table.out;
}

// A shard names each receiver by its name, the reference receiver too, and its merge gives the
// whole run's figures.
TEST_F(SweepOutputs, ShardsNameTheirReceiversAndMergeAsTheWholeRun) {
    if (!cli::spandspBuiltIn()) GTEST_SKIP() << "built without spandsp";
    const std::vector<std::string> run = {"sweep", "--receiver", "all", "--set", "algorithm2On=1", "--trials", "4"};
    std::vector<std::string> whole = run;
    whole.insert(whole.end(), {"--csv", "whole.csv"});
    ASSERT_EQ(cli(whole).status, 0);
    for (int k = 0; k < 2; ++k) {
        std::vector<std::string> args = run;
        args.insert(args.end(), {"--shard", std::to_string(k) + "/2", "--shard-file", "n" + std::to_string(k)});
        ASSERT_EQ(cli(args).status, 0);
    }
    const std::string shard = slurp("n0");
    EXPECT_EQ(shard.rfind("kalvar-shard sweep 4\n", 0), 0u) << shard;
    for (const char* line : {"\ntally 1 1 ", "\ntally 1 2 ", "\ntally 1 spandsp "})
        EXPECT_NE(shard.find(line), std::string::npos) << line;
    ASSERT_EQ(cli({"merge", "n1", "n0", "--csv", "merged.csv"}).status, 0);
    EXPECT_EQ(slurp("merged.csv"), slurp("whole.csv"));
}

// The false-sure and partial trials: a shard's tally lines carry them, the merge sums them into
// the whole run's CSV and JSON, and the CSV's columns hold what the JSON holds. The upper tone
// pushed a fifth off its frequency makes an answer whose two packets are read whole, alike and
// wrong.
TEST_F(SweepOutputs, FalseSureAndPartialTrialsSumThroughShardsIntoTheCsvAndJson) {
    const std::vector<std::string> run = {"sweep",
                                          "--vary",
                                          "devFreq2=0.2,0.25",
                                          "--set",
                                          "devFrequencyOn=1",
                                          "--set",
                                          "devFreq1=0",
                                          "--set",
                                          "algorithm2On=1",
                                          "--random-numbers",
                                          "--trials",
                                          "12"};
    std::vector<std::string> whole = run;
    whole.insert(whole.end(), {"--csv", "whole.csv", "--json", "whole.json"});
    ASSERT_EQ(cli(whole).status, 0);
    std::uint64_t shardFalseSure = 0, shardPartial = 0;
    for (int k = 0; k < 3; ++k) {
        std::vector<std::string> args = run;
        const std::string name = "f" + std::to_string(k);
        args.insert(args.end(), {"--shard", std::to_string(k) + "/3", "--shard-file", name});
        ASSERT_EQ(cli(args).status, 0);
        // tally POINT RECEIVER TRIALS READ DIGIT_ERRORS DIGITS FALSE_SURE PARTIAL CELLS...
        std::istringstream lines(slurp(name));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("tally ", 0) != 0) continue;
            std::istringstream words(line);
            std::string word;
            for (int w = 0; w < 7; ++w) words >> word;
            std::uint64_t falseSure = 0, partial = 0;
            words >> falseSure >> partial;
            shardFalseSure += falseSure;
            shardPartial += partial;
        }
    }
    ASSERT_EQ(cli({"merge", "f2", "f0", "f1", "--csv", "merged.csv", "--json", "merged.json"}).status, 0);
    EXPECT_EQ(slurp("merged.csv"), slurp("whole.csv"));
    EXPECT_EQ(slurp("merged.json"), slurp("whole.json"));

    const auto doc = nlohmann::json::parse(slurp("merged.json"));
    std::vector<std::string> rows;
    std::istringstream csv(slurp("merged.csv"));
    for (std::string line; std::getline(csv, line);) {
        if (!line.empty() && line[0] != '#') rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 5u) << "the head and two points of two algorithms";
    EXPECT_EQ(rows[0].substr(rows[0].find(",confusion,")),
              ",confusion,false_sure,false_sure_rate,false_sure_low,false_sure_high,partial,partial_rate,partial_low,"
              "partial_high");
    std::uint64_t falseSure = 0, partial = 0;
    std::size_t row = 1;
    for (const auto& point : doc["points"]) {
        for (const auto& a : point["algorithms"]) {
            SCOPED_TRACE(rows[row]);
            const auto fs = a["falseSure"].get<std::uint64_t>(), pa = a["partial"].get<std::uint64_t>();
            const auto trials = a["trials"].get<std::uint64_t>();
            // A serial run's wrong answer is never the one read.
            EXPECT_LE(fs + a["packetsRead"].get<std::uint64_t>(), trials);
            EXPECT_DOUBLE_EQ(a["falseSureRate"].get<double>(), static_cast<double>(fs) / static_cast<double>(trials));
            EXPECT_LE(a["falseSureInterval"][0].get<double>(), a["falseSureRate"].get<double>());
            EXPECT_GE(a["partialInterval"][1].get<double>(), a["partialRate"].get<double>());
            // The CSV's last eight columns: the counts and their rates with intervals.
            std::vector<std::string> cells;
            std::string tail = rows[row];
            for (int c = 0; c < 8; ++c) {
                const std::size_t comma = tail.rfind(',');
                cells.insert(cells.begin(), tail.substr(comma + 1));
                tail.erase(comma);
            }
            EXPECT_EQ(cells[0], std::to_string(fs));
            EXPECT_EQ(cells[4], std::to_string(pa));
            falseSure += fs;
            partial += pa;
            ++row;
        }
    }
    EXPECT_GT(falseSure, 0u) << "the run shows a false-sure trial";
    EXPECT_GT(partial, 0u);
    EXPECT_EQ(falseSure, shardFalseSure);
    EXPECT_EQ(partial, shardPartial);
}

TEST(SweepPlotLabels, AxesCarryTheQuantityAndItsUnit) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"devSnrDb", "S/N (dB)"},
        {"devA1A2Db", "twist A1/A2 (dB)"},
        {"devFreq1", "lower tone's frequency deviation (fraction of nominal)"},
        {"answerInterval", "combination length (s)"},
        {"sampleRate", "sampling frequency (Hz)"},
        {"constructSplit", "constructSplit"},
    };
    for (const auto& [field, label] : cases) EXPECT_EQ(axisLabel(field), label);
}

TEST(SweepShellLine, WordsComeBackAsTheyWere) {
    const std::vector<std::vector<std::string>> cases = {
        {"kalvar-cli", "sweep", "--vary", "devSnrDb=6:-8:-1"},
        {"a b", "it's", "", "'", "x''y", "$HOME", "tab\there"},
    };
    for (const auto& words : cases) {
        std::vector<std::string> back;
        ASSERT_TRUE(splitShellLine(shellLine(words), back)) << shellLine(words);
        EXPECT_EQ(back, words);
    }
    EXPECT_EQ(shellLine({"--set", "saveFileName=it's"}), "--set 'saveFileName=it'\\''s'");
    std::vector<std::string> words;
    for (const std::string bad : {"a \"b\"", "'open", "$(x)", "a\\b"}) EXPECT_FALSE(splitShellLine(bad, words)) << bad;
}

// --- Shards ------------------------------------------------------------------------------

// Four shards run under GNU parallel, merged, give the CSV and JSON of the whole run byte for
// byte, and its exit status.
TEST_F(SweepOutputs, FourShardsUnderGnuParallelMergeIntoTheWholeRun) {
    if (!kalvar::testing::onPath("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
    const std::vector<std::vector<std::string>> runs = {
        {"--vary", "devSnrDb=2:-6:-2", "--set", "devNoiseOn=1", "--set", "algorithm2On=1", "--random-numbers",
         "--trials", "30"},
        {"--vary", "devFreq1=0,0.04", "--vary", "devA1A2Db=0,9", "--set", "deviationMask=3", "--trials", "7", "--seed",
         "99"},
        {"--preset", "r1", "--trials", "5"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(joined(run));
        std::vector<std::string> whole = {"sweep", "--csv", "whole.csv", "--json", "whole.json"};
        whole.insert(whole.end(), run.begin(), run.end());
        const Outcome single = cli(whole);
        ASSERT_LE(single.status, 1) << single.err;

        std::vector<std::string> shard = {"--no-notice", "-j", "4", KALVAR_CLI_PATH, "sweep"};
        shard.insert(shard.end(), run.begin(), run.end());
        shard.insert(shard.end(), {"--shard", "{}/4", "--shard-file", "part-{}.shard", ":::", "0", "1", "2", "3"});
        const Outcome shards = kalvar::testing::runProgram("parallel", shard, "stdout.txt", "stderr.txt");
        ASSERT_EQ(shards.status, 0) << shards.err;

        // In another order than the shards' numbers.
        const Outcome merged = cli({"merge", "part-2.shard", "part-0.shard", "part-3.shard", "part-1.shard", "--csv",
                                    "merged.csv", "--json", "merged.json"});
        EXPECT_EQ(merged.status, single.status) << merged.err;
        EXPECT_EQ(slurp("merged.csv"), slurp("whole.csv"));
        EXPECT_EQ(slurp("merged.json"), slurp("whole.json"));
        EXPECT_NE(merged.out.find(" merged from 4 shards"), std::string::npos) << merged.out;
    }
}

// A sweep shard with its digests computed again for its lines as they are now: an edit made
// on purpose.
std::string resealed(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::size_t digests = 7;
    while (lines[digests].rfind("digest ", 0) != 0) ++digests;
    const auto digest = [&lines](std::size_t from, std::size_t end) {
        return shardDigest(std::vector<std::string_view>(lines.begin() + static_cast<std::ptrdiff_t>(from),
                                                         lines.begin() + static_cast<std::ptrdiff_t>(end)));
    };
    lines[digests] = "digest record " + digest(1, 7);
    lines[digests + 1] = "digest tallies " + digest(7, digests);
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// Edits that keep every count within its bounds and every shard in agreement: the seed changed
// in all shards, a count changed in one. The digests refuse them; an edit that computes them
// again is taken as it stands (it was made on purpose).
TEST_F(SweepOutputs, MergeChecksEveryShardsDigests) {
    const std::vector<std::string> run = {"sweep",    "--vary", "devSnrDb=6,0", "--set", "devNoiseOn=1",
                                          "--trials", "8",      "--seed",       "5"};
    for (int k = 0; k < 4; ++k) {
        std::vector<std::string> args = run;
        args.insert(args.end(), {"--shard", std::to_string(k) + "/4", "--shard-file", "p" + std::to_string(k)});
        ASSERT_EQ(cli(args).status, 0);
    }
    std::vector<std::string> seed6, seed6sealed;
    for (int k = 0; k < 4; ++k) {
        const std::string text = slurp("p" + std::to_string(k));
        seed6.push_back("seed6-" + std::to_string(k));
        put(seed6.back(), withWord(text, "run ", 4, "6"));
        seed6sealed.push_back("sealed6-" + std::to_string(k));
        put(seed6sealed.back(), resealed(withWord(text, "run ", 4, "6")));
    }
    // Packets read of point 1, algorithm 1: within 0 .. its 2 trials, whatever it was.
    const std::string p2 = slurp("p2");
    const std::size_t line = p2.find("\ntally 1 1 2 ");
    ASSERT_NE(line, std::string::npos) << p2;
    const std::string read = p2.substr(line + 13, 1) == "0" ? "1" : "0";
    put("count", withWord(p2, "tally 1 1 ", 4, read));
    put("countsealed", resealed(withWord(p2, "tally 1 1 ", 4, read)));

    const auto merged = [this](std::vector<std::string> files) {
        files.insert(files.begin(), "merge");
        return cli(files);
    };
    const Outcome bySeed = merged(seed6);
    EXPECT_EQ(bySeed.status, 3);
    EXPECT_EQ(bySeed.err, "kalvar-cli: merge: seed6-0: its record (version, run, share, trials, points) does not "
                          "match its digest: edited or damaged since the shard was written\n");
    const Outcome byCount = merged({"p0", "p1", "count", "p3"});
    EXPECT_EQ(byCount.status, 3);
    EXPECT_EQ(byCount.err, "kalvar-cli: merge: count: its tallies do not match their digest: edited or damaged since "
                           "the shard was written\n");
    const Outcome sealedSeed = merged(seed6sealed);
    EXPECT_EQ(sealedSeed.status, 0) << sealedSeed.err;
    EXPECT_NE(sealedSeed.out.find("seed 6"), std::string::npos) << sealedSeed.out;
    EXPECT_EQ(merged({"p0", "p1", "countsealed", "p3"}).status, 0);
    EXPECT_EQ(merged({"p3", "p1", "p0", "p2"}).status, 0);
}

TEST_F(SweepOutputs, MergeTakesOnlyTheShardsOfOneWholeRun) {
    const std::vector<std::string> run = {"sweep", "--vary", "devSnrDb=6,0", "--set", "devNoiseOn=1", "--trials", "9"};
    for (int k = 0; k < 3; ++k) {
        std::vector<std::string> args = run;
        args.insert(args.end(), {"--shard", std::to_string(k) + "/3", "--shard-file", "s" + std::to_string(k)});
        ASSERT_EQ(cli(args).status, 0);
    }
    std::vector<std::string> other = run;
    other.insert(other.end(), {"--seed", "2", "--shard", "1/3", "--shard-file", "seed2"});
    ASSERT_EQ(cli(other).status, 0);
    const std::string s1 = slurp("s1");
    put("cut", s1.substr(0, s1.find("\ntally") + 10));
    put("limits", "kalvar-shard limits 4\n");
    put("frobs", "kalvar-shard frobs 1\n");
    put("format9", "kalvar-shard sweep 9\n" + s1.substr(s1.find('\n') + 1));
    put("format1", "kalvar-shard sweep 1\n" + s1.substr(s1.find('\n') + 1));
    put("format2", "kalvar-shard sweep 2\n" + s1.substr(s1.find('\n') + 1));
    put("format3", "kalvar-shard sweep 3\n" + s1.substr(s1.find('\n') + 1));
    std::string edited = s1;
    edited.replace(edited.find("\ntally 1 1 3 "), 13, "\ntally 1 1 4 ");
    put("edited", edited);
    ASSERT_TRUE(std::filesystem::create_directory("folder"));
    // Damaged shards: more false-sure or partial trials than the shard's 3, confusion cells
    // beyond the windows of its trials (a cell, the highest count, two cells that only together
    // pass), seconds that no run takes, text that a message shows as \xNN, records that differ
    // from the other shards'.
    const std::string s0 = slurp("s0");
    put("falsesure", withWord(s1, "tally 1 1 ", 7, "4"));
    put("partial", withWord(s1, "tally 1 1 ", 8, "4"));
    put("cell", withWord(s1, "tally 1 1 ", 9, "1000000"));
    put("cellmax", withWord(s1, "tally 1 1 ", 9, "18446744073709551615"));
    put("cells", withWord(withWord(s1, "tally 1 1 ", 9, "100000"), "tally 1 1 ", 10, "100000"));
    for (const std::string seconds : {"inf", "1e308", "nan", "-1"})
        put("seconds-" + seconds, withWord(s1, "seconds ", 1, seconds));
    put("runjunk", withWord(s1, "run ", 1, std::string("\xff") + '\0' + "\x01"));
    std::string crlf;
    for (const char c : s1) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    put("crlf", crlf);
    put("version", withWord(s1, "version ", 1, "0.0\x7f"));
    put("run0", withWord(s0, "run ", 4, "3"));
    put("split", withWord(s1, "shard ", 1, "1/4"));
    put("dropped0", withWord(s0, "tally 2 1 ", 0, ""));
    put("dropped1", withWord(s1, "tally 2 1 ", 0, ""));
    // A run of two shards, where no majority tells the damaged one.
    for (int k = 0; k < 2; ++k) {
        std::vector<std::string> args = run;
        args.insert(args.end(), {"--shard", std::to_string(k) + "/2", "--shard-file", "h" + std::to_string(k)});
        ASSERT_EQ(cli(args).status, 0);
    }
    put("h1dropped", withWord(slurp("h1"), "tally 2 1 ", 0, ""));
    put("h0algorithm", withWord(slurp("h0"), "tally 1 1 ", 2, "2"));
    put("h0seed", withWord(slurp("h0"), "run ", 4, "3"));

    const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
        {{"s0", "s1"}, 2, "kalvar-cli: merge: shard 2 of 3 missing\n"},
        {{"s0", "s1", "s1", "s2"}, 2, "kalvar-cli: merge: shard 1 of 3 twice: s1 and s1\n"},
        {{"s0", "seed2", "s2"}, 3, "kalvar-cli: merge: seed2: a shard of another run than s0"},
        {{"s0", "cut", "s2"}, 3, "kalvar-cli: merge: cut: it ends inside a line (cut short?)\n"},
        {{"s0", "edited", "s2"}, 3, "kalvar-cli: merge: edited: line 8: counts that do not fit the shard's trials\n"},
        {{"s0", "falsesure", "s2"},
         3,
         "kalvar-cli: merge: falsesure: line 8: counts that do not fit the shard's trials\n"},
        {{"s0", "partial", "s2"}, 3, "kalvar-cli: merge: partial: line 8: counts that do not fit the shard's trials\n"},
        {{"format9"}, 3, "kalvar-cli: merge: format9: a sweep shard of format \"9\"; this kalvar-cli reads 4\n"},
        {{"format1"},
         3,
         "kalvar-cli: merge: format1: a sweep shard of format 1, which an older kalvar-cli wrote (its "
         "receivers by number); this kalvar-cli reads format 4: run the shard again with this version\n"},
        {{"format2"},
         3,
         "kalvar-cli: merge: format2: a sweep shard of format 2, which an older kalvar-cli wrote (no "
         "false-sure and partial counts); this kalvar-cli reads format 4: run the shard again with this version\n"},
        {{"format3"},
         3,
         "kalvar-cli: merge: format3: a sweep shard of format 3, which an older kalvar-cli wrote (no "
         "digests); this kalvar-cli reads format 4: run the shard again with this version\n"},
        {{"frobs"}, 3, "kalvar-cli: merge: frobs: shards of kind \"frobs\", which this kalvar-cli does not merge"},
        {{"limits"}, 3, "kalvar-cli: merge: limits lacks its \"version\" line"},
        {{"s0", "limits"}, 3, "kalvar-cli: merge: limits: a limits shard among sweep shards\n"},
        {{"limits", "s0", "s1"}, 3, "kalvar-cli: merge: limits: a limits shard among sweep shards\n"},
        {{"stdout.txt"}, 3, "kalvar-cli: merge: stdout.txt: not a shard file"},
        {{"folder"}, 3, "kalvar-cli: merge: folder: "},
        {{"s0", "s1", "s2", "--csv", "--json"},
         2,
         "kalvar-cli: merge: --csv and --json cannot both go to standard output\n"},
        {{"s0", "s1", "s2", "--csv", "s0"}, 2, "kalvar-cli: merge: --csv s0 is one of the shards\n"},
        {{"s0", "cell", "s2"}, 3, "kalvar-cli: merge: cell: line 8: cells that hold more windows than 3 trials have\n"},
        {{"s0", "cellmax", "s2"}, 3, "kalvar-cli: merge: cellmax: line 8: cells that hold more windows than 3 trials"},
        {{"s0", "cells", "s2"}, 3, "kalvar-cli: merge: cells: line 8: cells that hold more windows than 3 trials"},
        {{"s0", "seconds-inf", "s2"},
         3,
         "kalvar-cli: merge: seconds-inf: line 6: expected \"seconds S\" with S from 0"},
        {{"s0", "seconds-1e308", "s2"}, 3, "kalvar-cli: merge: seconds-1e308: line 6: expected \"seconds S\""},
        {{"s0", "seconds-nan", "s2"}, 3, "kalvar-cli: merge: seconds-nan: line 6: expected \"seconds S\""},
        {{"s0", "seconds--1", "s2"}, 3, "kalvar-cli: merge: seconds--1: line 6: expected \"seconds S\""},
        {{"s0", "runjunk", "s2"},
         3,
         "kalvar-cli: merge: runjunk: a shard of another run than s0 (\\xFF\\x00\\x01 sweep --seed 1 "},
        {{"crlf"}, 3, "kalvar-cli: merge: crlf: a sweep shard of format \"4\\x0D\"; this kalvar-cli reads 4\n"},
        {{"s0", "version", "s2"}, 3, "kalvar-cli: merge: version: made by kalvar-cli 0.0\\x7F ("},
        // The shard that differs from the others is named, wherever it stands.
        {{"run0", "s1", "s2"},
         3,
         "kalvar-cli: merge: run0: a shard of another run than s1 (kalvar-cli sweep --seed 3 "},
        {{"s0", "split", "s2"},
         3,
         "kalvar-cli: merge: split: a shard of another split than s0 (one of 4 against one of 3)\n"},
        {{"dropped0", "s1", "s2"},
         3,
         "kalvar-cli: merge: dropped0: other receivers at point 2 than s1 (no receiver against receivers 1)\n"},
        {{"s0", "s2", "dropped1"}, 3, "kalvar-cli: merge: dropped1: other receivers at point 2 than s0"},
        // Of two, the one that differs from what the run switches on; for two runs, both.
        {{"h0", "h1dropped"}, 3, "kalvar-cli: merge: h1dropped: other receivers at point 2 than h0"},
        {{"h0algorithm", "h1"},
         3,
         "kalvar-cli: merge: h0algorithm: other receivers at point 1 than h1 (receivers 2 against receivers 1)\n"},
        {{"h0seed", "h1"},
         3,
         "kalvar-cli: merge: h0seed and h1 are shards of different runs (kalvar-cli sweep --seed 3 "},
    };
    for (const auto& [files, status, message] : cases) {
        SCOPED_TRACE(joined(files));
        std::vector<std::string> args = {"merge"};
        args.insert(args.end(), files.begin(), files.end());
        const Outcome r = cli(args);
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        for (const char c : r.err)
            EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127)) << "byte " << int(c) << " in " << r.err;
    }
    EXPECT_EQ(slurp("s1"), s1) << "a merge never writes over a shard it reads";

    // The sweep's own refusals of a shard.
    const std::vector<std::vector<std::string>> refused = {
        {"--shard", "3/3", "--shard-file", "x"},          {"--shard", "1/10", "--shard-file", "x"},
        {"--shard", "one/3", "--shard-file", "x"},        {"--shard", "1/3"},
        {"--shard", "1/3", "--shard-file", "x", "--csv"}, {"--talk-off", "--shard", "1/3", "--shard-file", "x"},
    };
    for (const auto& extra : refused) {
        SCOPED_TRACE(joined(extra));
        std::vector<std::string> args = run;
        args.insert(args.end(), extra.begin(), extra.end());
        const Outcome r = cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(exists("x"));
    }
}

} // namespace
} // namespace kalvar::cli
