// kalvar-cli scan over folders and trees of recordings, and what it says on standard error: the
// summary, the hint for another channel, the progress line (only on a terminal); --time hms.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pty.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "../storage/audio_fixture.h"
#include "../storage/scratch_folder.h"
#include "cli/stream/scan.h"
#include "program_run.h"

namespace kalvar {
namespace {

using testing::Finished;

// The file named on each line of text output, in order.
std::vector<std::string> filesOf(const std::string& out) {
    std::vector<std::string> files;
    std::stringstream in(out);
    for (std::string line; std::getline(in, line);) files.push_back(line.substr(0, line.find("  ")));
    return files;
}

class ScanFolders : public testing::ScratchFolder {
protected:
    Finished cli(std::vector<std::string> args) {
        return testing::runProgram(KALVAR_CLI_PATH, std::move(args), capture("out"), capture("err"));
    }
    Finished scan(std::vector<std::string> args) {
        args.insert(args.begin(), "scan");
        return cli(std::move(args));
    }
    // The default answer's two packets, both whole (the default lacks the second's last digit),
    // without deviations (0.92 s, found at 0.020-0.740 by algorithm 1): complete and consistent.
    void simulateAnswer(const std::string& name) {
        const Finished r = cli({"simulate", "--seed", "1", "--set", "deviationMask=0", "--set",
                                "answerStructureText=11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3,2", "-o", name});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The answer as the line carries it at 15000 Hz on channel `answerOn` of `channels`, silence
    // on the others.
    void answerOnChannel(const std::string& name, int channels, int answerOn) {
        ASSERT_EQ(
            cli({"export-wav", "--analog", "--seed", "1", "--number", "2369168", "--category", "3", "-o", "mono.wav"})
                .status,
            0);
        SF_INFO info{};
        SNDFILE* f = sf_open("mono.wav", SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        std::vector<float> mono(static_cast<std::size_t>(info.frames));
        sf_readf_float(f, mono.data(), info.frames);
        sf_close(f);
        std::vector<std::vector<float>> all(static_cast<std::size_t>(channels), std::vector<float>(mono.size(), 0.0f));
        all[static_cast<std::size_t>(answerOn - 1)] = mono;
        testing::writeAudio(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 15000, channels, testing::interleave(all));
    }
    std::string capture(const char* which) const { return folder_.string() + "." + which; }
    void TearDown() override {
        std::filesystem::remove(capture("out"));
        std::filesystem::remove(capture("err"));
        ScratchFolder::TearDown();
    }
};

// A folder gives its files in name order, a tree (-r) its files in path order, where "sub/"
// sorts before "sub-x" (a plain text order puts "-" before "/"); hidden names are left out, a
// file that is no recording is refused in its place. The same on one thread and on several.
TEST_F(ScanFolders, AFolderAndATreeInTheirOrderOnAnyNumberOfThreads) {
    simulateAnswer("answer.sig");
    std::filesystem::create_directories("rec/sub/deeper");
    std::filesystem::create_directories("rec/.hidden");
    for (const char* name : {"rec/b.sig", "rec/a.sig", "rec/sub-x.sig", "rec/sub/c.sig", "rec/sub/deeper/d.sig",
                             "rec/.hidden/h.sig", "rec/.h.sig"})
        std::filesystem::copy_file("answer.sig", name);
    writeBytes("rec/notes.txt", {'n', 'o', 't', 'e', 's', '\n'});
    std::filesystem::create_directory_symlink("../rec", "rec/sub/loop");

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {{"rec"}, {"rec/a.sig", "rec/b.sig", "rec/sub-x.sig"}},
        {{"rec/", "answer.sig"}, {"rec/a.sig", "rec/b.sig", "rec/sub-x.sig", "answer.sig"}},
        {{"-r", "rec"}, {"rec/a.sig", "rec/b.sig", "rec/sub/c.sig", "rec/sub/deeper/d.sig", "rec/sub-x.sig"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-j", "1"});
        const Finished one = scan(args);
        EXPECT_EQ(one.status, 3);
        EXPECT_EQ(filesOf(one.out), c.files) << one.out;
        EXPECT_EQ(one.err.rfind("kalvar-cli: rec/notes.txt: shorter than its header", 0), 0u) << one.err;
        args.back() = "4";
        const Finished four = scan(args);
        EXPECT_EQ(four.status, one.status);
        EXPECT_EQ(four.out, one.out);
        EXPECT_EQ(four.err, one.err);
    }
    // Without the file that is no recording, nothing is refused.
    std::filesystem::remove("rec/notes.txt");
    EXPECT_EQ(scan({"rec", "-r"}).status, 0);
    std::filesystem::create_directory("empty");
    const Finished empty = scan({"empty", "answer.sig"});
    EXPECT_EQ(empty.status, 3);
    EXPECT_EQ(empty.err.rfind("kalvar-cli: empty: a folder without a file in it\n", 0), 0u) << empty.err;
}

// The summary: always after text, never after JSON or CSV when standard error is no terminal
// (these tests' case), and standard output the same either way.
TEST_F(ScanFolders, TheSummaryCountsFilesLineAndAnswers) {
    simulateAnswer("answer.sig");
    std::vector<std::uint8_t> zeros = {0x30, 0x75, 0x98, 0x3A}; // 30000 samples at 15000 Hz
    zeros.resize(4 + 30000, 0);
    writeBytes("zeros.sig", zeros);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"answer.sig"}, "scan: 1 file, 0.9 s of line, 1 answer, 1 complete and consistent\n"},
        {{"answer.sig", "zeros.sig", "answer.sig", "--set", "algorithm2On=1"},
         "scan: 3 files, 3.8 s of line, 4 answers, 4 complete and consistent\n"},
        {{"zeros.sig", "missing.sig"},
         "kalvar-cli: missing.sig: missing (No such file or directory)\n"
         "scan: 2 files (1 refused), 2.0 s of line, 0 answers, 0 complete and consistent\n"},
        {{"answer.sig", "--json"}, ""},
        {{"answer.sig", "--csv"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Finished r = scan(c.args);
        EXPECT_EQ(r.err, c.err);
    }
    const Finished text = scan({"answer.sig", "--no-progress"});
    EXPECT_EQ(text.out, "answer.sig  0.020-0.740  Algorithm 1  Category 3  Number 2369168\n");
}

TEST(ScanTimes, HoursMinutesSecondsAndLengthsOfLine) {
    const std::vector<std::pair<double, const char*>> times = {
        {0.0, "00:00:00.000"},      {0.0204, "00:00:00.020"},     {59.9996, "00:01:00.000"},
        {3723.45, "01:02:03.450"},  {86399.9994, "23:59:59.999"}, {86400.0, "24:00:00.000"},
        {176592.5, "49:03:12.500"}, {360000.0, "100:00:00.000"},  {-1.5, "-00:00:01.500"},
    };
    for (const auto& [seconds, text] : times) EXPECT_EQ(cli::hoursMinutesSeconds(seconds), text) << seconds;
    const std::vector<std::pair<double, const char*>> lengths = {
        {0.92, "0.9 s"}, {59.9, "59.9 s"}, {60.0, "1.0 min"}, {3599.0, "60.0 min"}, {36900.0, "10.25 h"},
    };
    for (const auto& [seconds, text] : lengths) EXPECT_EQ(cli::lineLength(seconds), text) << seconds;
}

// --time hms changes the text's times only.
TEST_F(ScanFolders, TimeHmsInTheTextOnly) {
    simulateAnswer("answer.sig");
    EXPECT_EQ(scan({"answer.sig", "--time", "hms"}).out,
              "answer.sig  00:00:00.020-00:00:00.740  Algorithm 1  Category 3  Number 2369168\n");
    EXPECT_EQ(scan({"answer.sig", "--time", "seconds"}).out, scan({"answer.sig"}).out);
    for (const char* shape : {"--json", "--csv"})
        EXPECT_EQ(scan({"answer.sig", shape, "--time", "hms"}).out, scan({"answer.sig", shape}).out) << shape;
    const Finished bad = scan({"answer.sig", "--time", "minutes"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
}

// A file of several channels without an answer on the one read names the others; the exit
// status stays that of no answer.
TEST_F(ScanFolders, NoAnswerOnTheChannelReadNamesTheOthers) {
    answerOnChannel("two.wav", 2, 2);
    answerOnChannel("three.wav", 3, 1);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string hint; // the line before the summary, or none
    };
    const std::vector<Case> cases = {
        {{"two.wav"}, 1, "kalvar-cli: two.wav: no answer on channel 1 of 2 (--channel 2, --mix)\n"},
        {{"two.wav", "--json"}, 1, "kalvar-cli: two.wav: no answer on channel 1 of 2 (--channel 2, --mix)\n"},
        {{"two.wav", "--channel", "2"}, 0, ""},
        {{"two.wav", "--mix"}, 0, ""},
        {{"three.wav", "--channel", "2"},
         1,
         "kalvar-cli: three.wav: no answer on channel 2 of 3 (--channel 1 to 3, --mix)\n"},
        {{"mono.wav", "--min-level", "0"}, 1, ""}, // one channel: nothing to hint at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const Finished r = scan(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string before = r.err.substr(0, r.err.find("scan: "));
        EXPECT_EQ(before, c.hint) << r.err;
    }
}

// Runs kalvar-cli with standard error on a pseudo-terminal and gives back all it wrote there.
std::string onTerminal(std::vector<std::string> args, const std::string& outPath) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "(no pty)";
    args.insert(args.begin(), KALVAR_CLI_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    std::string text;
    if (spawned == 0) {
        // Read until the child is gone and the terminal holds nothing more (EIO once it closed).
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    return text;
}

// On a terminal the progress line comes, and is blanked before the summary; --no-progress and
// a file for standard error have none. JSON gets its summary there too.
TEST_F(ScanFolders, TheProgressLineOnlyOnATerminal) {
    simulateAnswer("answer.sig");
    const std::string shown = onTerminal({"scan", "answer.sig", "answer.sig", "--json"}, capture("out"));
    if (shown == "(no pty)") GTEST_SKIP() << "no pseudo-terminal";
    EXPECT_NE(shown.find("\rscan: 0 of 2 files done, 00:00:00 into answer.sig, "), std::string::npos) << shown;
    const std::size_t summary = shown.find("scan: 2 files, 1.8 s of line, 2 answers, 2 complete and consistent");
    ASSERT_NE(summary, std::string::npos) << shown;
    EXPECT_EQ(shown.rfind('\r', summary), summary - 1) << shown; // the line blanked, then the summary
    EXPECT_EQ(testing::slurp(capture("out")), scan({"answer.sig", "answer.sig", "--json"}).out);

    const std::string quiet = onTerminal({"scan", "answer.sig", "--no-progress"}, capture("out"));
    EXPECT_EQ(quiet, "scan: 1 file, 0.9 s of line, 1 answer, 1 complete and consistent\r\n");
    EXPECT_EQ(scan({"answer.sig"}).err.find('\r'), std::string::npos);
}

} // namespace
} // namespace kalvar
