/*
 * Feeds short dotenv texts to Parse and compares the outcome exactly: either the ordered list of
 * key and value pairs, or the complete error text. References in the texts are resolved through a
 * lookup function that Parse receives as an argument, so the table tests use a fixed map and don't
 * depend on the process environment. The table drives one parameterized test, and two further
 * tests cover what a single row can't show: that parsing ends at the first failure, and which
 * names Parse asks for.
 */
#include "config/dotenv.hpp"

#include <gtest/gtest.h>

#include <map>

namespace nookery::dotenv {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The environment the references see: one variable with a value, one set to the empty text.
const std::map<std::string, std::string> kEnv = {{"NK_T_HOME", "/home/tester"}, {"NK_T_EMPTY", ""}};

// Keeps "set to the empty text" apart from "not set". For NK_T_EMPTY it returns an optional
// holding "", which wins over the file's own line, so `KEY=[$NK_T_EMPTY]` gives `[]`. For an
// unknown name it returns nullopt, and the reference then resolves to an earlier line of the text
// or, failing that, to nothing.
std::optional<std::string> lookup(const std::string& name) {
  if (auto it = kEnv.find(name); it != kEnv.end()) return it->second;
  return std::nullopt;
}

// Rows fill these fields by position, so a new field or a changed order affects the whole table.
struct Case {
  // Becomes the last part of the test's name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  // Where a hex escape is followed by a letter such as `A`, rows split the literal in two;
  // otherwise the letter would be read as another hex digit of the escape.
  std::string text;
  // Compared in order. A key set twice keeps the place of its first line and takes the last value:
  // `A=1`, `B=x`, `A=2` gives A=2 and then B=x. Not looked at when an error is expected.
  Pairs want;
  std::string error;  // non-empty: the whole error text expected instead of pairs
};

// In double quotes `\n` and `\r` become control characters, while before other characters the
// backslash is dropped, so `\q` gives `q`. Unquoted text keeps its backslashes except before `$`,
// and single quotes change nothing but line ends, where CRLF becomes a plain newline.
const Case kCases[] = {
    {"plain", "APP_PORT=8080", {{"APP_PORT", "8080"}}, ""},
    {"blanks_around_equals", "  KEY  =  some value  ", {{"KEY", "some value"}}, ""},
    {"export_prefix", "export KEY=1", {{"KEY", "1"}}, ""},
    {"export_with_tabs", "export\t\tKEY=1", {{"KEY", "1"}}, ""},
    {"key_characters", "a.b_C9=x", {{"a.b_C9", "x"}}, ""},
    {"key_with_dash", "KEY-NAME=1", {}, "While parsing config: line `KEY-NAME=1` doesn't match format"},
    {"colon_and_blank", "KEY: value", {{"KEY", "value"}}, ""},
    {"colon_and_tab", "KEY:\tvalue", {{"KEY", "value"}}, ""},
    {"colon_without_blank", "KEY:value", {}, "While parsing config: line `KEY:value` doesn't match format"},
    {"blank_before_colon",
     "KEY : value",
     {},
     "While parsing config: line `KEY : value` doesn't match format"},
    {"no_separator", "lol$wut", {}, "While parsing config: line `lol$wut` doesn't match format"},
    {"format_error_shows_trimmed_line",
     "  bad line  ",
     {},
     "While parsing config: line `bad line` doesn't match format"},
    {"unquoted_stops_at_hash", "KEY=abc#def", {{"KEY", "abc"}}, ""},
    {"unquoted_then_comment", "KEY=abc   # note", {{"KEY", "abc"}}, ""},
    {"empty_value", "KEY=", {{"KEY", ""}}, ""},
    {"empty_value_with_comment", "KEY=   # nothing here", {{"KEY", ""}}, ""},
    {"single_quotes_keep_hash", "KEY='abc#def'", {{"KEY", "abc#def"}}, ""},
    {"single_quotes_literal",
     R"(KEY='a\nb \"x\" $NK_T_HOME ${NK_T_HOME}')",
     {{"KEY", R"(a\nb \"x\" $NK_T_HOME ${NK_T_HOME})"}},
     ""},
    {"double_quotes_keep_hash", R"(KEY="abc#def" # comment)", {{"KEY", "abc#def"}}, ""},
    // A quote character inside the comment stretches the quoted value up to that last quote.
    {"quoted_value_runs_to_last_quote", R"(KEY="a" # note "b")", {{"KEY", R"(a" # note "b)"}}, ""},
    {"double_quotes_keep_inner_blanks", R"(KEY=" padded ")", {{"KEY", " padded "}}, ""},
    {"double_quote_escapes", R"(KEY="a\nb\rc\"d\\e\qf")", {{"KEY", "a\nb\rc\"d\\eqf"}}, ""},
    {"double_quoted_escaped_reference",
     R"(KEY="\${NK_T_HOME} \$NK_T_HOME")",
     {{"KEY", "${NK_T_HOME} $NK_T_HOME"}},
     ""},
    {"unquoted_escaped_reference", R"(KEY=\$NK_T_HOME)", {{"KEY", "$NK_T_HOME"}}, ""},
    {"unquoted_keeps_other_backslashes", R"(KEY=a\nb\"c)", {{"KEY", R"(a\nb\"c)"}}, ""},
    {"braced_reference_in_double_quotes", R"(KEY="${NK_T_HOME}/x")", {{"KEY", "/home/tester/x"}}, ""},
    {"bare_reference_unquoted", "KEY=$NK_T_HOME/y", {{"KEY", "/home/tester/y"}}, ""},
    {"environment_set_empty_beats_file",
     "NK_T_EMPTY=file\nKEY=[$NK_T_EMPTY]",
     {{"NK_T_EMPTY", "file"}, {"KEY", "[]"}},
     ""},
    {"environment_beats_earlier_line",
     "NK_T_HOME=file\nKEY=${NK_T_HOME}",
     {{"NK_T_HOME", "file"}, {"KEY", "/home/tester"}},
     ""},
    {"earlier_line_reference",
     "BASE=/srv\nKEY=\"${BASE}/data\"",
     {{"BASE", "/srv"}, {"KEY", "/srv/data"}},
     ""},
    {"later_line_not_seen", "KEY=[$LATER]\nLATER=x", {{"KEY", "[]"}, {"LATER", "x"}}, ""},
    {"unknown_reference_is_empty", "KEY=a${NK_T_UNSET}b", {{"KEY", "ab"}}, ""},
    {"lower_case_is_no_reference", "KEY=$home and $ and ${}", {{"KEY", "$home and $ and ${}"}}, ""},
    {"multi_line_double_quotes",
     "KEY=\"line1\nline2\"\nNEXT=1",
     {{"KEY", "line1\nline2"}, {"NEXT", "1"}},
     ""},
    {"multi_line_single_quotes_crlf",
     "KEY='a\r\n  b\r\nc'\r\nNEXT=1\r\n",
     {{"KEY", "a\n  b\nc"}, {"NEXT", "1"}},
     ""},
    {"escaped_quote_keeps_value_open", "KEY=\"a\\\"\nb\"", {{"KEY", "a\"\nb"}}, ""},
    {"missing_quotes", "KEY=\"never closed\nB=2", {}, "While parsing config: missing quotes"},
    {"missing_quotes_last_line", "A=1\nKEY='open", {}, "While parsing config: missing quotes"},
    {"lone_cr_line_ends", "A=1\rB=2\r", {{"A", "1"}, {"B", "2"}}, ""},
    {"crlf_line_ends", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}, ""},
    {"byte_order_mark",
     "\xEF\xBB\xBF"
     "A=1\nB=2",
     {{"A", "1"}, {"B", "2"}},
     ""},
    {"unicode_blanks_trimmed",
     "\xC2\xA0"
     "A=1\xE3\x80\x80",
     {{"A", "1"}},
     ""},
    {"comments_and_blank_lines", "# c\n\n   \n  # indented\n\tA=1\n#B=2", {{"A", "1"}}, ""},
    {"later_line_wins", "A=1\nB=x\nA=2", {{"A", "2"}, {"B", "x"}}, ""},
    {"keys_keep_their_case", "key=1\nKEY=2", {{"key", "1"}, {"KEY", "2"}}, ""},
    {"export_of_unset_name",
     "A=2\nexport NOT_SET",
     {},
     "While parsing config: line `export NOT_SET` has an unset variable"},
    // A bare export of a name set earlier, as shell-style files write it, changes nothing.
    {"export_of_set_name", "A=2\nexport A\nB=3", {{"A", "2"}, {"B", "3"}}, ""},
    {"export_of_set_name_tab_and_blanks", "A=2\nexport\t A  ", {{"A", "2"}}, ""},
    {"export_of_two_names", "A=2\nexport A A", {}, "While parsing config: line `export A A` doesn't match format"},
    {"exported_before_set", "export A\nA=2", {}, "While parsing config: line `export A` has an unset variable"},
    {"export_alone", "export", {}, "While parsing config: line `export` doesn't match format"},
    {"empty_file", "", {}, ""},
};

// Holds no state; it exists so that every row runs and fails as a test of its own.
class DotenvCase : public ::testing::TestWithParam<Case> {};

TEST_P(DotenvCase, Parses) {
  const Case& c = GetParam();
  auto got = Parse(c.text, lookup);
  if (!c.error.empty()) {
    // Must come before error() is read, which is only valid on a failed result. The message reads
    // the pair count just when the assertion fails, and then there are pairs to count.
    ASSERT_FALSE(got.has_value()) << "parsed into " << got->size() << " pairs";
    EXPECT_EQ(got.error().text(), c.error);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, c.want);
}

// Uses the row's name as suffix instead of its index, giving names such as
// Lines/DotenvCase.Parses/plain.
INSTANTIATE_TEST_SUITE_P(Lines, DotenvCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The valid `A=1` ahead of the failure isn't handed back either: the caller gets the error in
// place of a partial list.
TEST(Dotenv, StopsAtFirstBadLine) {
  // The line after the bad one would itself fail differently; only the first failure is reported.
  auto got = Parse("A=1\nfirst bad\nexport NOPE\n", lookup);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "While parsing config: line `first bad` doesn't match format");
}

TEST(Dotenv, AsksTheLookupForEachReference) {
  std::vector<std::string> asked;
  auto recording = [&](const std::string& name) -> std::optional<std::string> {
    asked.push_back(name);
    // The type is spelled out because a plain string and nullopt have no common type for the
    // conditional operator.
    return name == "ONE" ? std::optional<std::string>("1") : std::nullopt;
  };
  auto got = Parse("KEY=\"$ONE-${TWO}\"\nLIT='$THREE'", recording);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  // ONE gives `1`, the dash is literal and the unknown TWO gives nothing, hence `1-`. Single
  // quotes keep `$THREE` as written.
  EXPECT_EQ(*got, (Pairs{{"KEY", "1-"}, {"LIT", "$THREE"}}));
  // The exact list shows that names are asked for once per reference, in text order, and that
  // nothing in single quotes reaches the lookup.
  EXPECT_EQ(asked, (std::vector<std::string>{"ONE", "TWO"}));
}

}  // namespace
}  // namespace nookery::dotenv
