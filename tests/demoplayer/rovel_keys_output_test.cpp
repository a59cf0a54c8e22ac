// Where rovel-keys writes: every kind of target for a compiled script, a listing that a full
// standard output cannot take, and the one-line message for an unknown key of any bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/output_targets.h"

namespace demoplayer {
namespace {

class RovelKeysOutput : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "rovel-keys-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // 900 keys: a script of 1802 bytes, above the size limit of the cut-short write.
        std::ofstream keys(folder / "in.keys");
        for (int i = 0; i < 900; ++i) keys << "Enter\n";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
};

TEST_F(RovelKeysOutput, CompileWritesTheScriptWholeOrRefusesAndLeavesTheTargetAlone) {
    kalvar::testing::OutputCommand command;
    const std::string keys = (folder / "in.keys").string();
    command.commandLine = [keys](const std::string& output) {
        return std::vector<std::string>{ROVEL_KEYS_PATH, "compile", keys, "-o", output};
    };
    command.refusalPrefix = "rovel-keys: cannot write ";
    kalvar::testing::checkEveryOutputTarget(command, folder);
}

TEST_F(RovelKeysOutput, AListingThatAFullStandardOutputCannotTakeEndsWithStatus3) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string script = (folder / "in.key").string(), err = (folder / "err").string();
    ASSERT_EQ(kalvar::testing::runWithOutputs({ROVEL_KEYS_PATH, "compile", (folder / "in.keys").string(), "-o", script},
                                              (folder / "out").string(), err)
                  .status,
              0);
    const kalvar::testing::ProgramRun r =
        kalvar::testing::runWithOutputs({ROVEL_KEYS_PATH, "list", script}, "/dev/full", err);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "rovel-keys: cannot write standard output: No space left on device\n");
}

// An unknown key is echoed as visible text: a NUL does not cut the line short, an escape
// sequence does not reach the terminal, a huge word does not make a huge line.
TEST_F(RovelKeysOutput, AnUnknownKeyIsEchoedVisiblyOnOneShortLine) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"a NUL inside the word", std::string("F2\na\0b Enter\n", 13), "a\\x00b"},
        {"an escape sequence", "Enter \x1b[31mred\n", "\\x1B[31mred"},
        {"a byte above 126", "\xff\n", "\\xFF"},
        {"a 500 KB word", std::string(500000, 'x') + "\n", std::string(64, 'x') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path keys = folder / "bad.keys", script = folder / "bad.key";
        std::ofstream(keys, std::ios::binary | std::ios::trunc) << c.text;
        const int line = c.text.starts_with("F2\n") ? 2 : 1;
        const kalvar::testing::ProgramRun r =
            kalvar::testing::runWithOutputs({ROVEL_KEYS_PATH, "compile", keys.string(), "-o", script.string()},
                                            (folder / "out").string(), (folder / "err").string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "rovel-keys: " + keys.string() + ":" + std::to_string(line) + ": unknown key \"" + c.shown + "\"\n");
        EXPECT_FALSE(std::filesystem::exists(script));
    }
}

} // namespace
} // namespace demoplayer
