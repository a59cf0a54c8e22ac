/*
 * Checks how a file name is split at its dots and how numbered saves get their names. A save first
 * calls advanceAutoNumber, which moves the counter in the settings, then numberedName, which puts
 * that counter after the name's first dot. Both act on the save mode held in the settings of the
 * shared workbench, so the fixture resets these before each test.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/settings.h"
#include "storage/file_names.h"
#include "workbench/workbench.h"

namespace kalvar {
namespace {

TEST(NamePart, SplitsAtTheFirstDots) {
    struct Case {
        const char* name;
        const char* part1;
        const char* part2;
    };
    // The second part ends at the next dot. A name that ends at its first dot is treated like one
    // without a dot: "c." gives "c" twice, while "a..b" does have a second part, the empty one
    // between its dots.
    const Case cases[] = {
        {"a.b.c", "a", "b"}, {"abc", "abc", "abc"}, // no dot: the whole name both times
        {"", "", ""},        {"c.___", "c", "___"}, {"4417093.d_1", "4417093", "d_1"},
        {".ext", "", "ext"}, {"a..b", "a", ""},     {"c.", "c", "c"}, // a trailing dot gives no empty second part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(namePart(c.name, 1), c.part1);
        EXPECT_EQ(namePart(c.name, 2), c.part2);
    }
}

class AutoNumber : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(workbench().settings); }
};

// In modes 1 and 2 both calls have to leave the counter and the name alone.
TEST_F(AutoNumber, CountsOnlyInNumberedMode) {
    for (const std::int16_t mode : {std::int16_t{1}, std::int16_t{2}}) {
        workbench().settings.saveMode = mode;
        std::string name = "c.___";
        advanceAutoNumber(workbench().settings);
        numberedName(name, workbench().settings);
        EXPECT_EQ(workbench().settings.autoSaveNumber, 0);
        EXPECT_EQ(name, "c.___");
    }
}

TEST_F(AutoNumber, NumbersTheExtensionAndWrapsAfter999) {
    workbench().settings.saveMode = 4;
    struct Step {
        std::uint16_t before;
        std::uint16_t after;
        const char* name;
    };
    // The number is written without leading zeros, and 999 is followed by 0, not 1000, which keeps
    // the extension within three digits.
    const Step steps[] = {
        {0, 1, "c.1"},       {1, 2, "c.2"},       {98, 99, "c.99"},    {99, 100, "c.100"}, // three digits from 100 on
        {108, 109, "c.109"}, {109, 110, "c.110"}, {998, 999, "c.999"}, {999, 0, "c.0"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.before);
        workbench().settings.autoSaveNumber = s.before;
        std::string name = "c.___";
        advanceAutoNumber(workbench().settings);
        numberedName(name, workbench().settings);
        EXPECT_EQ(workbench().settings.autoSaveNumber, s.after);
        EXPECT_EQ(name, s.name);
    }
}

// A whole round of saves gives 1000 different names: none replaces an earlier one.
TEST_F(AutoNumber, EveryNumberOfARoundHasItsOwnName) {
    workbench().settings.saveMode = 4;
    std::set<std::string> names;
    // The counter starts at 0 after the reset, so the round runs 1 to 999 and ends with 0.
    for (int i = 0; i < 1000; ++i) {
        std::string name = "c.___";
        advanceAutoNumber(workbench().settings);
        numberedName(name, workbench().settings);
        EXPECT_TRUE(names.insert(name).second) << name;
    }
}

TEST_F(AutoNumber, KeepsThePartBeforeTheFirstDot) {
    workbench().settings.saveMode = 4;
    workbench().settings.autoSaveNumber = 7;
    // Everything after the first dot gives way to the number, ".bak" included. Without an advance
    // the number is used as it stands, 7.
    std::string name = "rec.d_1.bak";
    numberedName(name, workbench().settings);
    EXPECT_EQ(name, "rec.7");
}

} // namespace
} // namespace kalvar
