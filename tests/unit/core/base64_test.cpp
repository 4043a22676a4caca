// The one base64 decoder in its three forms: what each reads, and the offset each refuses at.
#include <gtest/gtest.h>

#include <string>

#include "core/base64.hpp"

namespace nookery {
namespace {

// Every option is left at its default; by the cases below that means the standard letters, pads
// required and line breaks refused.
constexpr Base64Form kStrict{};
constexpr Base64Form kMail{.url = false, .padded = true, .skipLineBreaks = true};
constexpr Base64Form kSegment{.url = true, .padded = false, .skipLineBreaks = true};

TEST(Base64Decode, EachFormReadsAndRefusesAsItSays) {
  struct Case {
    const char* name;
    Base64Form form;
    std::string in;
    // On refusal the error is a byte offset into the input as given, with skipped line breaks
    // counted: in "YQ==\nx" the newline is byte 4, so the x is refused at 5. When the input ends
    // too soon the offset is its length, as with "YWJ" at 3.
    std::expected<std::string, std::size_t> want;
  };
  const auto no = [](std::size_t at) { return std::unexpected(at); };
  const Case cases[] = {
      {"empty", kStrict, "", ""},
      {"whole quanta", kStrict, "YWJj", "abc"},
      {"one pad", kStrict, "YWI=", "ab"},
      {"two pads", kStrict, "YQ==", "a"},
      {"62 and 63", kStrict, "+/8=", "\xFB\xFF"},
      {"url letters in the standard form", kStrict, "-_8=", no(0)},
      {"pad missing", kStrict, "YQ=", no(3)},
      {"quantum cut short", kStrict, "YWJ", no(3)},
      {"pad in second place", kStrict, "Y===", no(1)},
      {"data after the pad", kStrict, "YQ==YQ==", no(4)},
      {"letter after a pad", kStrict, "YW=j", no(3)},
      {"line break refused", kStrict, "YW\r\nJj", no(2)},
      {"line breaks skipped", kMail, "YW\r\nJj\n", "abc"},
      {"line breaks after the pad", kMail, "YQ==\r\n", "a"},
      {"data after the pad, mail", kMail, "YQ==\nx", no(5)},
      {"quantum cut short, mail", kMail, "YWJ\r\n", no(5)},
      {"segment without pads", kSegment, "YWI", "ab"},
      {"url letters", kSegment, "-_8", "\xFB\xFF"},
      {"standard letters in a segment", kSegment, "+/8", no(0)},
      {"pad refused in a segment", kSegment, "YW=", no(2)},
      {"one sextet left over", kSegment, "YWJjZ", no(4)},
      {"one sextet before a line break", kSegment, "YWJjZ\n", no(5)},
  };
  // Comparing the whole expected value checks both outcomes at once: a wrong offset fails just as
  // a wrong text does.
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.in, c.form), c.want) << c.name;
}

TEST(Base64Decode, StrictFormIsTheBasicCredentialsReader) {
  EXPECT_EQ(StdBase64Decode("dXNlcjpwYXNz"), "user:pass");
  // A trailing newline is refused, not trimmed, and this reader gives back nullopt without an
  // offset.
  EXPECT_EQ(StdBase64Decode("dXNlcjpwYXNz\n"), std::nullopt);
}

}  // namespace
}  // namespace nookery
