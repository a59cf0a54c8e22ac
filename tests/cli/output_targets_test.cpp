// Where kalvar-cli's outputs may go: every kind of target for simulate, export-wav and render,
// and standard output that cannot take what is written to it.
#include <gtest/gtest.h>

#include <filesystem>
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

} // namespace
} // namespace kalvar
