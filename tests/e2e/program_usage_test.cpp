// Every program's --help and --version: they answer at once on standard output with exit 0,
// join no machine and open no window; the usage names the environment the program reads.
#include <gtest/gtest.h>

#include "kalvar_process.h"

namespace kalvar::e2e {
namespace {

using namespace std::chrono_literals;

TEST(ProgramUsage, HelpAndVersionAnswerAtOnceWithoutAMachine) {
    struct Case {
        const char* binary;
        const char* name;
        const char* helpMentions; // a variable or a command the usage must name
    };
    const Case cases[] = {
        {KALVAR_BINARY, "kalvar", "KALVAR_MACHINE"},
        {ROVEL_BINARY, "rovel", "KALVAR_MACHINE"},
        {ROVEL_KEYS_BINARY, "rovel-keys", "compile"},
        {KALVAR_CLI_BINARY, "kalvar-cli", "SDL_AUDIODRIVER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s(std::string("usage-") + c.name);
        // No display (the run removes it) and no standard input: kalvar would abort if it tried to open
        // its screen.
        Process version(c.binary, {"--version"}, s.dir, {{"KALVAR_MACHINE", s.machineName}}, Stdin::Empty, "version");
        EXPECT_EQ(version.wait(10s), 0);
        EXPECT_EQ(version.out().rfind(std::string(c.name) + " 1.", 0), 0u) << version.out();

        Process help(c.binary, {"--help"}, s.dir, {{"KALVAR_MACHINE", s.machineName}}, Stdin::Empty, "help");
        EXPECT_EQ(help.wait(10s), 0);
        EXPECT_NE(help.out().find("usage"), std::string::npos) << help.out();
        EXPECT_NE(help.out().find(c.helpMentions), std::string::npos) << help.out();
        EXPECT_EQ(help.out().find("Press any key"), std::string::npos);
    }
}

} // namespace
} // namespace kalvar::e2e
