/*
 * Pins the decoded bytes and the exact error texts of the segment codec and the two JSON decoders,
 * so a change of wording fails as surely as a change of result. Two tests walk a table pairing
 * inputs with outcomes, the others call the functions directly, and no state is shared. A header
 * must be one complete JSON text, while claims are read as the first value of a stream, so the
 * decoders differ on missing input and on trailing text.
 */
#include <gtest/gtest.h>

#include <string>

#include "auth/codec.hpp"

namespace nookery::authcodec {
namespace {

// Inputs of one, two and three bytes give 2, 3 and 4 characters, with no "=" filling up the last
// group.
TEST(SegmentTest, EncodesUnpaddedUrlAlphabet) {
  EXPECT_EQ(EncodeSegment(""), "");
  EXPECT_EQ(EncodeSegment("a"), "YQ");
  EXPECT_EQ(EncodeSegment("ab"), "YWI");
  EXPECT_EQ(EncodeSegment("abc"), "YWJj");
  // These bytes split into the six-bit values 62, 63, 62, 63, which standard base64 would write as
  // "+/+/".
  EXPECT_EQ(EncodeSegment("\xfb\xff\xbf"), "-_-_");
  EXPECT_EQ(EncodeSegment(R"({"alg":"HS256","typ":"JWT"})"), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
}

TEST(SegmentTest, DecodesLikeTheJwtLibrary) {
  struct Case {
    std::string in;
    std::string out;  // decoded bytes, or the error text
    bool ok;
  };
  // Offsets count characters from zero. In "YWJjZ" the fifth character stands alone in its group
  // and its six bits cannot make a byte, so the error names index 4.
  const Case cases[] = {
      {"", "", true},
      {"YQ", "a", true},
      {"YWI", "ab", true},
      {"YWJj", "abc", true},
      {"-_-_", "\xfb\xff\xbf", true},
      {"YR", "a", true},        // unused low bits are ignored
      {"YW\nI\r", "ab", true},  // CR and LF are skipped
      {"Y", "illegal base64 data at input byte 0", false},
      {"YWJjZ", "illegal base64 data at input byte 4", false},
      {"YQ==", "illegal base64 data at input byte 2", false},  // padding is not accepted
      {"YW+j", "illegal base64 data at input byte 2", false},  // standard alphabet
      {"YWJj ", "illegal base64 data at input byte 4", false},
      {"YWJjYWJjYW/j", "illegal base64 data at input byte 10", false},
  };
  for (const auto& c : cases) {
    auto r = DecodeSegment(c.in);
    // The flag is settled first, because the next check compares value or error, whichever is
    // present, with the same field.
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    EXPECT_EQ(r ? *r : r.error(), c.out) << c.in;
  }
}

TEST(JsonTest, HeaderErrorsUseGoWording) {
  struct Case {
    std::string in;
    std::string error;
  };
  // The "invalid character" texts name the character where scanning stopped. The byte ff is shown
  // as code point U+00FF, hence c3 bf in the expected text. 1e400 is well-formed JSON and fails
  // only because it exceeds a double.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {R"({"alg":"HS256")", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"\xff", "invalid character '\xc3\xbf' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"'", "invalid character '\\'' looking for beginning of value"},
      {R"({"a":tx})", "invalid character 'x' in literal true (expecting 'r')"},
      {R"({"a":nul})", "invalid character '}' in literal null (expecting 'l')"},
      {R"({"a":01})", "invalid character '1' after object key:value pair"},
      {R"({"a":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"a":1e+})", "invalid character '}' in exponent of numeric literal"},
      {R"({"a":-})", "invalid character '}' in numeric literal"},
      {"{\"a\":\"\x01\"}", "invalid character '\\x01' in string literal"},
      {R"({"a":"\q"})", "invalid character 'q' in string escape code"},
      {R"({"a":"\u12x4"})", "invalid character 'x' in \\u hexadecimal character escape"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({1:2})", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {R"({"alg":"HS256"} x)", "invalid character 'x' after top-level value"},
      {"[]", "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {R"("HS256")", "json: cannot unmarshal string into Go value of type map[string]interface {}"},
      {"7", "json: cannot unmarshal number into Go value of type map[string]interface {}"},
      {"false", "json: cannot unmarshal bool into Go value of type map[string]interface {}"},
      {R"({"a":[1e400]})", "json: cannot unmarshal number 1e400 into Go value of type float64"},
  };
  for (const auto& c : cases) {
    auto r = DecodeHeader(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}

TEST(JsonTest, ClaimsAreTheFirstValueOfAStream) {
  EXPECT_EQ(DecodeClaims("").error(), "EOF");
  EXPECT_EQ(DecodeClaims(" \n").error(), "EOF");
  EXPECT_EQ(DecodeClaims(R"({"a":)").error(), "unexpected EOF");
  // Reading stops after the 5, so the error is about its type and not about the x behind it.
  EXPECT_EQ(DecodeClaims("5 x").error(), "json: cannot unmarshal number into Go value of type jwt.MapClaims");
  // The missing bracket is reported ahead of the wrong type.
  EXPECT_EQ(DecodeClaims(R"(["a")").error(), "unexpected EOF");

  // The second object is cut short, but it lies behind the first value and must not cause an
  // error.
  auto first = DecodeClaims(R"( {"exp":1,"exp":2,"name":"a\u003cb"}{"name":)");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->at("exp").as_int64(), 2) << "the last duplicate wins";
  EXPECT_EQ(first->at("name").as_string(), "a<b");
  // The two "exp" members collapse into one, which leaves "exp" and "name".
  EXPECT_EQ(first->size(), 2u);
}

TEST(JsonTest, ObjectsKeepTheirValues) {
  auto header =
      DecodeHeader(R"( {"alg":"HS256","x":[1,2.5e3,-0,{"y":"z\n"},true,null],"s":"\ud83d\ude00\udc00"} )");
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->at("alg").as_string(), "HS256");
  const auto& x = header->at("x").as_array();
  ASSERT_EQ(x.size(), 6u);
  // 2.5e3 is a whole number, yet its exponent form must be held as a double.
  EXPECT_EQ(x[1].as_double(), 2500.0);
  EXPECT_EQ(x[3].at("y").as_string(), "z\n");
  // A valid pair stays, a lone half becomes U+FFFD.
  EXPECT_EQ(header->at("s").as_string(), "\xf0\x9f\x98\x80\xef\xbf\xbd");
  // A JSON null counts as a header without members, unlike the other non-object values, which are
  // errors.
  EXPECT_TRUE(DecodeHeader("null")->empty());
}

}  // namespace
}  // namespace nookery::authcodec
