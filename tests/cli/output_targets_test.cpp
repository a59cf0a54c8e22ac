// Where kalvar-cli's outputs may go: every kind of target for simulate, export-wav and render,
// and standard output that cannot take what is written to it; a run's several files replaced
// as one set; links planted in a shared folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../storage/scratch_folder.h"
#include "../support/output_targets.h"

namespace kalvar {
namespace {

class OutputTargets : public testing::ScratchFolder {
protected:
    std::string capture(const char* which) const { return (folder_ / which).string(); }
};

TEST_F(OutputTargets, EveryCommandWritesItsOutputWholeOrRefusesAndLeavesTheTargetAlone) {
    // A noisy answer, so that even its picture is larger than the size limits below.
    const std::string signal = (folder_ / "in.sig").string();
    const testing::ProgramRun made = testing::runWithOutputs(
        {KALVAR_CLI_PATH, "simulate", "--seed", "2", "--set", "devNoiseOn=1", "--set", "devSnrDb=-5", "-o", signal},
        capture("made.out"), capture("made.err"));
    ASSERT_EQ(made.status, 0) << made.err;

    struct Command {
        const char* name;
        std::vector<std::string> before; // the command line up to "-o"
        std::string refusalPrefix;
        long sizeLimit; // render: above the machine's shared segment, below the picture
    };
    const std::vector<Command> commands = {
        {"simulate", {"simulate", "--seed", "9"}, "kalvar-cli: ", 1000},
        {"export-wav", {"export-wav", signal}, "kalvar-cli: ", 1000},
        {"render", {"render", signal, "--process"}, "kalvar-cli: render: ", 8192},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path scratch = folder_ / c.name;
        std::filesystem::create_directory(scratch);
        testing::OutputCommand command;
        command.commandLine = [&c](const std::string& output) {
            std::vector<std::string> line{KALVAR_CLI_PATH};
            line.insert(line.end(), c.before.begin(), c.before.end());
            line.insert(line.end(), {"-o", output});
            return line;
        };
        command.refusalPrefix = c.refusalPrefix;
        command.sizeLimit = c.sizeLimit;
        testing::checkEveryOutputTarget(command, scratch);
    }
}

TEST_F(OutputTargets, TextThatAFullStandardOutputCannotTakeEndsWithStatus3) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string signal = (folder_ / "in.sig").string();
    ASSERT_EQ(
        testing::runWithOutputs({KALVAR_CLI_PATH, "simulate", "--seed", "2", "-o", signal}, capture("o"), capture("e"))
            .status,
        0);
    const std::vector<std::vector<std::string>> lines = {
        {KALVAR_CLI_PATH, "decode", signal},
        {KALVAR_CLI_PATH, "decode", signal, "--json"},
        {KALVAR_CLI_PATH, "simulate", "--seed", "2", "-o", (folder_ / "again.sig").string()},
        {KALVAR_CLI_PATH, "--help"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line[1]);
        const testing::ProgramRun r = testing::runWithOutputs(line, "/dev/full", capture("e"));
        EXPECT_EQ(r.status, 3);
        // The reason is known when the last flush failed; a command that flushed on its way (decode
        // flushes after every file) has lost errno by the end.
        EXPECT_EQ(r.err.rfind("kalvar-cli: standard output: cannot write", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A run whose last file cannot be written (a file size limit between the sizes of its files)
// fails with status 3 and leaves every old file as it was: sweep, merge and limits.
TEST_F(OutputTargets, ARunThatCannotWriteOneOfItsFilesReplacesNone) {
    const std::vector<std::string> sweep = {"sweep",    "--vary", "devSnrDb=6,0", "--set", "devNoiseOn=1",
                                            "--trials", "2"};
    const std::vector<std::string> sets = {"--csv", "o.csv", "--json", "o.json", "--plot", "o.png"};
    const auto line = [](std::vector<std::string> words, const std::vector<std::string>& more) {
        words.insert(words.begin(), KALVAR_CLI_PATH);
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    std::vector<std::string> shard = sweep;
    shard.insert(shard.end(), {"--seed", "2", "--shard", "0/1", "--shard-file", "s.shard"});
    ASSERT_EQ(testing::runWithOutputs(line(shard, {}), capture("o"), capture("e")).status, 0);
    const std::vector<std::string> limits = {"limits",       "--receiver",   "1",          "--quantity",
                                             "snr,shortest", "--trials",     "400",        "--resolution",
                                             "snr=20",       "--resolution", "shortest=20"};
    struct Case {
        const char* what;
        std::vector<std::string> before, after; // the old files' run, the run that fails
        std::vector<std::string> files;         // in the order they are written, the last too large
        long sizeLimit;                         // above every other file, below the last
    };
    std::vector<std::string> seed2 = sweep;
    seed2.insert(seed2.end(), {"--seed", "2"});
    std::vector<std::string> limits2 = limits;
    limits2.insert(limits2.end(), {"--seed", "2"});
    const std::vector<Case> cases = {
        {"sweep", line(sweep, sets), line(seed2, sets), {"o.csv", "o.json", "o.png"}, 8000},
        {"merge", line(sweep, sets), line({"merge", "s.shard"}, sets), {"o.csv", "o.json", "o.png"}, 8000},
        {"limits",
         line(limits, {"--csv", "l.csv", "--json", "l.json"}),
         line(limits2, {"--csv", "l.csv", "--json", "l.json"}),
         {"l.csv", "l.json"},
         2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(testing::runWithOutputs(c.before, capture("o"), capture("e")).status, 0);
        std::vector<std::string> old;
        for (const std::string& file : c.files) old.push_back(testing::fileText(file));
        ASSERT_LT(old.front().size(), static_cast<std::size_t>(c.sizeLimit));
        ASSERT_GT(old.back().size(), static_cast<std::size_t>(c.sizeLimit));
        const testing::ProgramRun r = testing::runWithOutputs(c.after, capture("o"), capture("e"), c.sizeLimit);
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("cannot write " + c.files.back() + ": "), std::string::npos) << r.err;
        for (std::size_t i = 0; i < c.files.size(); ++i) EXPECT_EQ(testing::fileText(c.files[i]), old[i]) << c.files[i];
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            EXPECT_NE(entry.path().filename().string().rfind(".kalvar-", 0), 0u) << entry.path();
    }
}

// As root, where another user planted a link to root's file in a shared folder (sticky,
// writable by all): every command refuses with status 3 and root's file stays.
TEST_F(OutputTargets, ALinkPlantedInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
    const std::string signal = (folder_ / "in.sig").string();
    ASSERT_EQ(
        testing::runWithOutputs({KALVAR_CLI_PATH, "simulate", "--seed", "2", "-o", signal}, capture("o"), capture("e"))
            .status,
        0);
    const std::filesystem::path mine = folder_ / "root.txt", shared = folder_ / "shared";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::vector<std::vector<std::string>> lines = {
        {KALVAR_CLI_PATH, "simulate", "--seed", "3", "-o", (shared / "x.sig").string()},
        {KALVAR_CLI_PATH, "export-wav", signal, "-o", (shared / "x.sig").string()},
        {KALVAR_CLI_PATH, "sweep", "--trials", "2", "--csv", (shared / "x.sig").string()},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line[1]);
        std::ofstream(mine, std::ios::trunc) << "root's own";
        std::filesystem::remove(shared / "x.sig");
        std::filesystem::create_symlink(mine, shared / "x.sig");
        ASSERT_EQ(::lchown((shared / "x.sig").c_str(), 4242, 4242), 0);
        const testing::ProgramRun r = testing::runWithOutputs(line, capture("o"), capture("e"));
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("a link planted by another user in a shared folder"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(testing::fileText(mine), "root's own");
        // The caller's own link there is written through, as anywhere.
        ASSERT_EQ(::lchown((shared / "x.sig").c_str(), 0, 0), 0);
        EXPECT_EQ(testing::runWithOutputs(line, capture("o"), capture("e")).status, 0);
        EXPECT_NE(testing::fileText(mine), "root's own");
    }
}

} // namespace
} // namespace kalvar
