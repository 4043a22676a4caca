/*
 * Checks ParseIntLiteral with one table of accepted texts and one of rejected texts, and QuoteText
 * with a list of its own. The two functions are linked: error texts contain the input as QuoteText
 * writes it.
 */
#include "config/int_literal.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace nookery::config {
namespace {

struct Good {
  const char* text;
  std::int64_t want;
};

// Underscores may stand between digits or right after a base prefix. The smallest value has a
// magnitude one above the largest, so it can't be read as a positive int64 and then negated.
const Good kGood[] = {
    {"0", 0},
    {"42", 42},
    {"+5", 5},
    {"-7", -7},
    {"0x10", 16},
    {"0X1f", 31},
    {"-0x10", -16},
    {"010", 8},
    {"-010", -8},
    {"0o17", 15},
    {"0O17", 15},
    {"0b101", 5},
    {"0B11", 3},
    {"1_000", 1000},
    {"0x_ff", 255},
    {"0_7", 7},
    {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
    {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    {"0x7fffffffffffffff", std::numeric_limits<std::int64_t>::max()},
};

TEST(IntLiteral, Converts) {
  for (const auto& c : kGood) {
    auto got = ParseIntLiteral(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

struct Bad {
  const char* text;
  const char* reason;
};

// `08` fails because the leading 0 selects octal, which has no digit 8. `0x8000000000000000` is
// 2^63, one above the largest value.
const Bad kBad[] = {
    {"ten", "invalid syntax"},
    {"_1", "invalid syntax"},
    {"1__0", "invalid syntax"},
    {"1_", "invalid syntax"},
    {"0x", "invalid syntax"},
    {"0x_", "invalid syntax"},
    {"08", "invalid syntax"},
    {"0b2", "invalid syntax"},
    {"12a", "invalid syntax"},
    {" 1", "invalid syntax"},
    {"1.5", "invalid syntax"},
    {"+", "invalid syntax"},
    {"-", "invalid syntax"},
    {"--1", "invalid syntax"},
    {"9223372036854775808", "value out of range"},
    {"-9223372036854775809", "value out of range"},
    {"0x8000000000000000", "value out of range"},
    {"99999999999999999999999", "value out of range"},
    // Overflow is found before the bad character that follows it.
    {"99999999999999999999x", "value out of range"},
};

// Builds the expected text with QuoteText, so an error in the quoting itself wouldn't show here;
// the next test spells the texts out.
TEST(IntLiteral, ReportsReasonWithQuotedText) {
  for (const auto& c : kBad) {
    auto got = ParseIntLiteral(c.text);
    ASSERT_FALSE(got.has_value()) << c.text << " gave " << *got;
    EXPECT_EQ(got.error(), "strconv.ParseInt: parsing " + QuoteText(c.text) + ": " + c.reason);
  }
}

TEST(IntLiteral, ReasonSpelledOut) {
  EXPECT_EQ(ParseIntLiteral("ten").error(), R"(strconv.ParseInt: parsing "ten": invalid syntax)");
  EXPECT_EQ(ParseIntLiteral("-0x8000000000000001").error(),
            R"(strconv.ParseInt: parsing "-0x8000000000000001": value out of range)");
}

TEST(IntLiteral, QuoteEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"t\tn\nr\r", R"("t\tn\nr\r")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff"
       "a",
       R"("\xffa")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteText(in), want);
}

}  // namespace
}  // namespace nookery::config
