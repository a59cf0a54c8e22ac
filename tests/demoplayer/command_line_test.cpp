#include "demoplayer/command_line.h"

#include <gtest/gtest.h>

namespace demoplayer {
namespace {

TEST(CommandLine, FirstParameterChoosesTheAction) {
    struct Case {
        std::vector<std::string> args;
        PlayerAction action;
    };
    const Case cases[] = {
        {{}, PlayerAction::Help},
        {{"?"}, PlayerAction::Help},
        {{"l+", "x.key"}, PlayerAction::Load},
        {{"l-"}, PlayerAction::Unload},
        {{"l-", "junk"}, PlayerAction::Unload},
        {{"L+"}, PlayerAction::Invalid},
        {{"l"}, PlayerAction::Invalid},
        {{"-h"}, PlayerAction::Invalid},
        {{""}, PlayerAction::Invalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseCommandLine(c.args).action, c.action) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

TEST(CommandLine, OptionValuesAreCheckedAndClamped) {
    struct Case {
        const char* option;
        std::uint16_t delay;
        std::uint8_t pace;
        bool click;
        std::string_view error;
    };
    const Case cases[] = {
        {"d=3060", 3060, 18, false, ""},
        {"d=5000", 3060, 18, false, ""},
        {"d=1", 1, 18, false, ""},
        {"d=99999999999999999999", 3060, 18, false, ""},
        {"d=0", 90, 18, false, kTextInvalidDelay},
        {"d=-5", 90, 18, false, kTextInvalidDelay},
        {"d=x", 90, 18, false, kTextInvalidDelay},
        {"d=", 90, 18, false, kTextInvalidDelay},
        {"d=1.5", 90, 18, false, kTextInvalidDelay},
        {"d= 5", 90, 18, false, kTextInvalidDelay},
        {"p=170", 90, 170, false, ""},
        {"p=171", 90, 170, false, ""},
        {"p=1", 90, 1, false, ""},
        {"p=0", 90, 18, false, kTextInvalidPace},
        {"p=q", 90, 18, false, kTextInvalidPace},
        {"s+", 90, 18, true, ""},
        {"s+x", 90, 18, true, ""},
        {"D=10", 90, 18, false, ""},
        {"P=0", 90, 18, false, ""},
        {"x=1", 90, 18, false, ""},
        {"s-", 90, 18, false, ""},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parseCommandLine({"l+", "demo.key", c.option});
        EXPECT_EQ(cl.options.startDelay, c.delay) << c.option;
        EXPECT_EQ(cl.options.pace, c.pace) << c.option;
        EXPECT_EQ(cl.options.clickOn, c.click) << c.option;
        EXPECT_EQ(cl.optionError, c.error) << c.option;
    }
}

TEST(CommandLine, OptionsGoLeftToRightAndTheFirstBadOneIsReported) {
    // p=0 is also bad, so the pace text would show up here if a later error replaced the first
    // one.
    const CommandLine cl = parseCommandLine({"l+", "demo.key", "p=5", "d=x", "p=0", "d=7"});
    EXPECT_EQ(cl.optionError, kTextInvalidDelay);
    EXPECT_EQ(cl.options.pace, 5);

    const CommandLine later = parseCommandLine({"l+", "demo.key", "d=5", "d=9", "s+"});
    EXPECT_EQ(later.options.startDelay, 9);
    EXPECT_TRUE(later.options.clickOn);
}

TEST(CommandLine, TheFileNameIsTheSecondParameterCutTo79Characters) {
    EXPECT_EQ(parseCommandLine({"l+"}).fileName, "");
    // Position decides: d=5 in second place is a file name, not a delay.
    EXPECT_EQ(parseCommandLine({"l+", "d=5"}).fileName, "d=5");
    const std::string longName(100, 'k');
    EXPECT_EQ(parseCommandLine({"l+", longName}).fileName, std::string(79, 'k'));
}

} // namespace
} // namespace demoplayer
