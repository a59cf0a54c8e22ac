/*
 * Checks the toolkit's text helpers: splitting a string into fields, turning numbers into text,
 * and looking up texts by id. nextField keeps the unread rest of the string between calls and uses
 * the caller's index to tell a new scan from a running one. The scan() helper drives it through a
 * whole string for the table test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/text.h"

namespace kalvar {
namespace {

// Every field of one scan, until nextField says there is none.
std::vector<std::string> scan(const std::string& source, const std::string& separator) {
    std::vector<std::string> fields;
    std::string field;
    // Index 0 is what starts the scan, so it must be set afresh for each source.
    std::uint8_t index = 0;
    while (nextField(source, separator, field, index)) {
        fields.push_back(field);
        // Stops a scan that never reports its end, so that a failure shows as wrong fields instead
        // of a hang.
        if (fields.size() > 300) break;
    }
    return fields;
}

TEST(NextField, FileNameSplitsAtThePointAndIndexCountsTheFields) {
    std::string field = "untouched";
    std::uint8_t index = 0;
    ASSERT_TRUE(nextField("12345678.123", ".", field, index));
    EXPECT_EQ(field, "12345678");
    EXPECT_EQ(index, 1);
    // index is now 1, so the source passed here is not read: the field comes from the remainder
    // "123".
    ASSERT_TRUE(nextField("ignored once the scan runs", ".", field, index));
    EXPECT_EQ(field, "123");
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(nextField("12345678.123", ".", field, index));
    EXPECT_EQ(field, "123") << "a finished scan leaves field and index as they were";
    EXPECT_EQ(index, 2);
}

TEST(NextField, FieldsOfATable) {
    struct Case {
        const char* source;
        const char* separator;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"NOPOINT", ".", {"NOPOINT"}},
        {"a..b", ".", {"a", "", "b"}}, // two separators: an empty field between them
        {"a.b.", ".", {"a", "b"}},     // a trailing separator: no empty last field
        {".a", ".", {"", "a"}},
        {"a<>b<c>d", "<>", {"a", "b<c>d"}}, // several characters match only as a whole
        {"", ".", {}},
        {"10,10,7", ",", {"10", "10", "7"}},
    };
    for (const Case& c : cases) EXPECT_EQ(scan(c.source, c.separator), c.fields) << c.source;
}

TEST(NextField, IndexZeroStartsANewScanAndDropsTheOldRemainder) {
    std::string field;
    std::uint8_t index = 0;
    ASSERT_TRUE(nextField("a.b.c", ".", field, index));
    index = 0;
    ASSERT_TRUE(nextField("x.y", ".", field, index));
    EXPECT_EQ(field, "x");
    // The empty source is ignored while index is 1; "y" is what remains of "x.y".
    ASSERT_TRUE(nextField("", ".", field, index));
    EXPECT_EQ(field, "y");
    EXPECT_FALSE(nextField("", ".", field, index));
}

TEST(NumberTexts, IntegersHexAndFixedPoint) {
    EXPECT_EQ(intToText(0), "0");
    EXPECT_EQ(intToText(-5), "-5");
    EXPECT_EQ(intToText(30000), "30000");
    // The smallest 32-bit value, written as a difference because 2147483648 does not fit in an
    // int.
    EXPECT_EQ(intToText(-2147483647 - 1), "-2147483648");

    EXPECT_EQ(wordToHex(889), "0379");
    EXPECT_EQ(wordToHex(0), "0000");
    EXPECT_EQ(wordToHex(0xBEEF), "BEEF");

    EXPECT_EQ(realToText(0.04, 1, 3), "0.040");
    // The second argument is a least width, filled with blanks on the left: "2.50" is padded to 8.
    // A longer text is not cut, as -0.10 with width 2 shows.
    EXPECT_EQ(realToText(2.5, 8, 2), "    2.50");
    EXPECT_EQ(realToText(-0.1, 2, 2), "-0.10");
    EXPECT_EQ(realToText(0.097, 1, 3), "0.097");
    EXPECT_EQ(realToText(20.0, 2, 1), "20.0");
    EXPECT_EQ(realToText(0.0199, 2, 3), "0.020") << "rounded, not cut";
    EXPECT_EQ(realToText(12.0, 1, 0), "12");
}

TEST(TextList, FirstEntryOfAnIdWinsAndUnknownIdsGiveTheEmptyText) {
    TextList hints;
    textListCreate(hints);
    EXPECT_EQ(textListFind(hints, 4), "");
    const std::pair<std::uint8_t, const char*> table[] = {
        {0, ""},
        {4, "start"},
        {8, "Break program and return to DOS"},
        {23, "Accept parameters and close window"},
        {24, "Close this window without making any changes"},
        {30, "Prepare of input signals"},
        {35, "Structure and parameters of processing algorithms"},
        {40, "Program options"},
    };
    for (const auto& [id, text] : table) textListAdd(hints, id, text);
    // The lookup returns the first entry with the id, so this later text for 8 must stay hidden.
    textListAdd(hints, 8, "added second");
    for (const auto& [id, text] : table) EXPECT_EQ(textListFind(hints, id), text) << int(id);
    EXPECT_EQ(textListFind(hints, 9), "");

    textListAdd(hints, 99, std::string(300, 'h'));
    EXPECT_EQ(textListFind(hints, 99).size(), 255u) << "texts hold at most 255 characters";
}

} // namespace
} // namespace kalvar
