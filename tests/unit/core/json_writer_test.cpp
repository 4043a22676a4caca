// The JSON writer's string escaping and number output, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/json_writer.hpp"

namespace nookery::json {
namespace {

// Starts from an empty string, so the result is exactly one JSON literal with its quotes.
std::string Quoted(std::string_view s) {
  std::string out;
  WriteString(out, s);
  return out;
}

// Both sides are std::string, not C strings, so that a NUL byte can stand inside the text.
struct Case {
  std::string in, out;
};

TEST(WriteString, EscapesAndKeepsBytesAsTheFormatSays) {
  // One replacement comes out for each byte that can't be decoded, not one for each broken
  // sequence: the surrogate ED A0 80 gives three, and the cut-off E2 82 gives two.
  const std::string rep = "\xEF\xBF\xBD";  // U+FFFD
  // Some literals are split because a hex escape takes in every hex digit after it: "\xFFcd" in
  // one piece would be a single escape.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"<a & b>", R"("\u003ca \u0026 b\u003e")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"Привет, €, 😀", "\"Привет, €, 😀\""},
      {"ab\xFF"
       "cd",
       "\"ab" + rep + "cd\""},
      {"\x80", "\"" + rep + "\""},
      {"end\xC3", "\"end" + rep + "\""},
      {"\xE2\x82", "\"" + rep + rep + "\""},
      {"\xC0\xAF", "\"" + rep + rep + "\""},                      // overlong "/"
      {"\xED\xA0\x80", "\"" + rep + rep + rep + "\""},            // surrogate
      {"\xF4\x90\x80\x80", "\"" + rep + rep + rep + rep + "\""},  // above U+10FFFF
      {"x<"
       "\xD0\x96"
       ">y",
       "\"x\\u003c\xD0\x96\\u003ey\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.out) << "input: " << c.in;
}

TEST(WriteString, LongRunsAroundEscapesComeOutWhole) {
  const std::string a(1000, 'a'), b(999, 'b');
  // The ampersand lands at byte 1000 and the newline at byte 2000, both multiples of eight, so
  // each escape falls on the first byte of a word.
  EXPECT_EQ(Quoted(a + "&" + b + "\n"), "\"" + a + "\\u0026" + b + "\\n\"");
  std::string out = "[";
  WriteString(out, a);
  EXPECT_EQ(out, "[\"" + a + "\"");  // appends to what is there
}

// Eight bytes are checked at a time: each special byte at every position of a few words.
TEST(WriteString, SpecialBytesAtEveryPositionOfAWord) {
  // The last row holds bytes that must pass unchanged, a whole two-byte letter and 0x7f.
  const Case specials[] = {
      {"\"", "\\\""},           {"\\", "\\\\"},      {"<", "\\u003c"},
      {">", "\\u003e"},         {"&", "\\u0026"},    {"\n", "\\n"},
      {"\x01", "\\u0001"},      {"\x1f", "\\u001f"}, {"\x80", "\xEF\xBF\xBD"},
      {"\xC3\xA9", "\xC3\xA9"}, {"\x7f", "\x7f"},
  };
  for (const auto& sp : specials) {
    for (std::size_t pos = 0; pos <= 17; ++pos) {
      // The filler is 17 bytes in total, so a one-byte special makes 18: two full words and a tail
      // of two. At pos 0 the special byte comes first, at pos 17 last.
      const std::string before(pos, 'a'), after(17 - pos, 'b');
      EXPECT_EQ(Quoted(before + sp.in + after), "\"" + before + sp.out + after + "\"")
          << "byte " << static_cast<int>(static_cast<unsigned char>(sp.in[0])) << " at " << pos;
    }
  }
}

// The writer asks of every string value whether it can go out as it is, a word at a time with
// the last word overlapping: each special byte at every position of every length up to 25.
TEST(Writer, StringValuesWithASpecialByteAnywhere) {
  for (const char* sp : {"\"", "\\", "<", ">", "&", "\n", "\x01", "\x1f", "\x80", "\xC3\xA9", "\x7f"}) {
    for (std::size_t len = 0; len <= 25; ++len) {
      for (std::size_t pos = 0; pos <= len; ++pos) {
        const std::string s = std::string(pos, 'a') + sp + std::string(len - pos, 'b');
        // IsPlain serves as the reference; the fast check has to give the same answer for each
        // string.
        EXPECT_EQ(IsPlainFast(s), IsPlain(s))
            << "byte " << static_cast<int>(static_cast<unsigned char>(sp[0])) << " at " << pos << " of "
            << s.size();
        Writer w;
        w.beginArray();
        w.value(s);
        // The view ends right before the special byte in the same buffer. It holds only letters,
        // so a check that read past its end would meet that byte and answer wrongly.
        w.value(std::string_view(s).substr(0, pos));
        w.endArray();
        // Quoted goes through WriteString, so the writer's output must match it whether or not the
        // value was plain.
        EXPECT_EQ(w.take(), "[" + Quoted(s) + "," + Quoted(s.substr(0, pos)) + "]");
      }
    }
  }
  // The loop above never passes an empty string, and it proves agreement only; these two fix the
  // answer itself.
  EXPECT_TRUE(IsPlainFast(""));
  EXPECT_TRUE(IsPlainFast("2024-05-01 07:00:00"));
}

TEST(Writer, KeysAndValuesTakeTheirSeparators) {
  Writer w;
  w.beginObject();
  w.plainKey("a");
  w.value("x");
  w.plainKey("b");
  w.plainValue("2024-05-01 07:00:00");
  w.plainKey("c");
  w.beginArray();
  // An empty first element still counts as one: the next value needs its comma.
  w.value("");
  w.value("y<");
  w.plainValue("z");
  w.endArray();
  w.field("d", "plain");
  w.field("e", "needs <care>");
  w.field("f", std::int64_t{-42});
  w.plainField("g", "2024-05-01 07:00:00");
  w.endObject();
  EXPECT_EQ(w.take(), R"({"a":"x","b":"2024-05-01 07:00:00","c":["","y\u003c","z"],"d":"plain",)"
                      R"("e":"needs \u003ccare\u003e","f":-42,"g":"2024-05-01 07:00:00"})");
  // A number as the first field must come without a comma before it; above, the number field had
  // others ahead of it.
  Writer first;
  first.beginObject();
  first.field("n", std::int64_t{0});
  first.endObject();
  EXPECT_EQ(first.take(), R"({"n":0})");
}

TEST(Writer, IntegersInDecimal) {
  Writer w;
  w.beginArray();
  // The minimum has no positive counterpart in 64 bits, so a writer that negated it before
  // printing the digits would overflow.
  for (std::int64_t v :
       {std::int64_t{0}, std::int64_t{-7}, std::int64_t{1234567890123},
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    w.value(v);
  }
  w.endArray();
  EXPECT_EQ(w.take(), "[0,-7,1234567890123,-9223372036854775808,9223372036854775807]");
}

}  // namespace
}  // namespace nookery::json
