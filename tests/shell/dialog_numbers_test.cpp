#include "shell/dialog_numbers.h"

#include <gtest/gtest.h>

#include <optional>

namespace kalvar {
namespace {

struct DecimalCase {
    const char* text;
    std::optional<double> value;
};

TEST(DialogNumbers, DecimalSyntaxIsSignDigitsFractionExponent) {
    const DecimalCase cases[] = {
        {"0", 0.0},
        {"5", 5.0},
        {"-1.5", -1.5},
        {"+2", 2.0},
        {"0.040", 0.04},
        {"1e3", 1000.0},
        {"1.5E-2", 0.015},
        {"-30.0", -30.0},
        {"2e+1", 20.0},
        {"", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"1,5", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"--1", std::nullopt},
        {"-", std::nullopt},
        {"0x10", std::nullopt},
        {"1e400", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1.0.0", std::nullopt},
        {"0.05;0.01", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDecimal(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(DialogNumbers, IntegersStayInTheFieldRange) {
    EXPECT_EQ(parseInteger("65535", 0, 65535), 65535);
    EXPECT_EQ(parseInteger("-32768", -32768, 32767), -32768);
    EXPECT_EQ(parseInteger("+7", 0, 7), 7);
    EXPECT_EQ(parseInteger("65536", 0, 65535), std::nullopt);
    EXPECT_EQ(parseInteger("-1", 0, 255), std::nullopt);
    EXPECT_EQ(parseInteger("8", 0, 7), std::nullopt);
    EXPECT_EQ(parseInteger("1.0", 0, 10), std::nullopt); // integer fields take no fraction
    EXPECT_EQ(parseInteger("1e2", 0, 1000), std::nullopt);
    EXPECT_EQ(parseInteger("", 0, 10), std::nullopt);
    EXPECT_EQ(parseInteger("99999999999999999999999", 0, 10), std::nullopt);
}

TEST(DialogNumbers, PortAddressIsUpToFourHexDigits) {
    EXPECT_EQ(parseHexWord("0379"), 0x379);
    EXPECT_EQ(parseHexWord("378"), 0x378);
    EXPECT_EQ(parseHexWord("fF"), 0xFF);
    EXPECT_EQ(parseHexWord("FFFF"), 0xFFFF);
    EXPECT_EQ(parseHexWord(""), std::nullopt);
    EXPECT_EQ(parseHexWord("12345"), std::nullopt);
    EXPECT_EQ(parseHexWord("03G9"), std::nullopt);
    EXPECT_EQ(parseHexWord("-379"), std::nullopt);
}

TEST(DialogNumbers, Float32RefusesWhatAFloatCannotHold) {
    EXPECT_EQ(parseFloat32("0.040"), 0.04f);
    EXPECT_EQ(parseFloat32("1e38"), 1e38f);
    // The largest float is about 3.4e38, so 1e39 is refused although a double could hold it.
    EXPECT_EQ(parseFloat32("1e39"), std::nullopt);
    EXPECT_EQ(parseFloat32("-1e39"), std::nullopt);
}

} // namespace
} // namespace kalvar
