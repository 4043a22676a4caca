// Reading request bodies into records: JSON, forms, multipart, XML, compressed bodies.
#include <gtest/gtest.h>
#include <zlib.h>

#include <brotli/encode.h>

#include "http/body.hpp"
#include "http/json_out.hpp"
#include "http/validate.hpp"

namespace nookery::http {
namespace {

// The table in Fields lists PlaceID before Title, unlike the members, so the tests can tell that
// error lists and JSON output follow the table and not the declaration order.
struct Sample {
  std::string Title;
  std::int64_t PlaceID = 0;
  std::optional<std::int64_t> ParentID;
  std::optional<std::string> Note;
  static constexpr std::string_view Name = "Sample";
  template <class V>
  static void Fields(V& v) {
    // Each entry has two names: JSON bodies are matched by the second, such as "place_id", while
    // forms, multipart fields and XML elements are matched by the first, such as "PlaceID".
    v("PlaceID", "place_id", &Sample::PlaceID, Required);
    v("Title", "title", &Sample::Title, Required);
    v("ParentID", "parent_id", &Sample::ParentID);
    v("Note", "note", &Sample::Note);
  }
};

Result<Sample> Read(std::string_view contentType, std::string_view body) {
  Sample s;
  // The slots stand for the fields of s, so ReadBody fills s through them and s has to outlive
  // them. On failure only the error is returned, and whatever was already filled in is dropped.
  auto slots = SlotsOf(s);
  if (auto st = ReadBody(Sample::Name, contentType, body, slots); !st) return std::unexpected(st.error());
  return s;
}

TEST(JsonBody, FillsFieldsByKeyInAnyCaseLastValueWins) {
  auto s =
      Read("application/json", R"({"TITLE":"a","place_id":7,"Title":"b","extra":[1,2],"parent_id":null})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->Title, "b");
  EXPECT_EQ(s->PlaceID, 7);
  EXPECT_FALSE(s->ParentID);
  // A media type ending in "+json" counts as JSON, parameters and all. This body lacks both
  // required keys and is still read: Required matters to Validate, not to reading.
  auto n = Read("application/vnd.api+json; charset=utf-8", R"({"note":"x","parent_id":-3})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Note, "x");
  EXPECT_EQ(n->ParentID, -3);
}

TEST(JsonBody, RefusesWhatDoesNotFit) {
  struct Case {
    std::string body;
    std::string error;
  };
  // An empty error text means that only the 400 status is checked. An integer field refuses 1.0 as
  // well as 1.5, and 9223372036854775808 is one more than a signed 64-bit integer can hold.
  for (const auto& c : std::vector<Case>{
           {"", "unexpected end of JSON input"},
           {"   ", "unexpected end of JSON input"},
           {"{\"title\":", "unexpected end of JSON input"},
           {"{\"title\":\"a\"} x", ""},
           {"[1]", "json: cannot unmarshal array into value of type Sample"},
           {R"({"title":5})", "json: cannot unmarshal number 5 into field Sample.title of type string"},
           {R"({"place_id":"5"})", "json: cannot unmarshal string into field Sample.place_id of type int64"},
           {R"({"place_id":1.5})", ""},
           {R"({"place_id":1.0})", ""},
           {R"({"place_id":9223372036854775808})", ""},
       }) {
    auto s = Read("application/json", c.body);
    ASSERT_FALSE(s) << c.body;
    EXPECT_EQ(s.error().status(), 400) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(s.error().text(), c.error) << c.body;
    }
  }
  // deeply nested input is refused, not recursed into
  std::string deep(100000, '[');
  // The brackets are the value of a key that Sample does not have, so skipping an unknown value
  // has to cope with the depth too.
  EXPECT_FALSE(Read("application/json", "{\"x\":" + deep));
}

TEST(Body, ContentTypesOtherThanTheKnownOnesAreUnprocessable) {
  // The body would be a valid form, so the content type alone decides here, and a missing one is
  // refused like an unknown one.
  for (std::string ct : {"", "text/plain", "application/octet-stream"}) {
    auto s = Read(ct, "title=a");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "Unprocessable Entity");
  }
}

TEST(FormBody, MatchesDeclaredNamesAndConverts) {
  // A bare plus means a space and %2B means a plus, so "Box+1%2B2" becomes "Box 1+2". "%2B12"
  // becomes "+12", and the number conversion accepts the sign.
  auto s = Read("application/x-www-form-urlencoded", "title=Box+1%2B2&PLACEID=%2B12&ignored=1");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->Title, "Box 1+2");
  EXPECT_EQ(s->PlaceID, 12);
  EXPECT_FALSE(Read("application/x-www-form-urlencoded", "placeid=twelve"));
}

TEST(MultipartBody, ReadsFieldsAndSkipsFiles) {
  // The file's data contains "--XyZ-ish" on purpose: a boundary counts only at the start of a
  // line, so these bytes belong to the data and must not end the part.
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"Title\"\r\n\r\nShelf\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n\xff\xd8--XyZ-ish\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"placeid\"\r\n\r\n4\r\n--XyZ--\r\n";
  auto s = Read("multipart/form-data; boundary=XyZ", body);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->Title, "Shelf");
  EXPECT_EQ(s->PlaceID, 4);
  auto parts = ParseMultipart("multipart/form-data; boundary=\"XyZ\"", body);
  ASSERT_TRUE(parts);
  // The parser returns the file part along with the two fields; it is the reading into a record
  // that passes over it.
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[1].filename, "a.jpg");
  EXPECT_EQ((*parts)[1].data, "\xff\xd8--XyZ-ish");
  // Refused in turn are an empty body, a part with no closing boundary, and a header line without
  // a colon.
  for (std::string bad : {"", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end",
                          "--XyZ\r\nbroken header\r\n\r\nx\r\n--XyZ--"}) {
    EXPECT_FALSE(ParseMultipart("multipart/form-data; boundary=XyZ", bad)) << bad;
  }
  EXPECT_FALSE(ParseMultipart("multipart/form-data", body));
}

TEST(XmlBody, ReadsChildElementsByDeclaredName) {
  // The root element is AddThing while the record is Sample, so the root's name plays no part in
  // the match.
  auto s = Read("application/xml", "<AddThing><Title>Lamp &amp; cord</Title><PlaceID>3</PlaceID></AddThing>");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->Title, "Lamp & cord");
  EXPECT_EQ(s->PlaceID, 3);
  auto bad = Read("text/xml", "<a><Title>x</a>");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("failed to unmarshal: "));
  // Entities declared in the document, external or not, are never expanded: the reference stays text.
  for (const char* decl : {"<!ENTITY x SYSTEM \"file:///etc/passwd\">", "<!ENTITY x \"expanded\">"}) {
    auto ent = Read("text/xml", std::string("<!DOCTYPE a [") + decl + "]><a><Title>&x;</Title></a>");
    ASSERT_TRUE(ent) << decl << ": " << ent.error().text();
    EXPECT_EQ(ent->Title, "&x;") << decl;
  }
}

// The window bits choose the wrapper around the same deflate data: 16 + 15 writes gzip, 15 writes
// zlib and -15 writes raw deflate with no header.
std::string Zip(const std::string& in, int windowBits) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest possible result, so the single deflate call with Z_FINISH has
  // room to complete and needs no loop.
  std::string out(deflateBound(&zs, in.size()) + 64, '\0');
  // The cast is needed only because next_in may be declared non-const; zlib does not write to its
  // input.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string Brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  size_t n = out.size();
  // n goes in as the room available and comes back as the size written, which the resize below
  // relies on.
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(), reinterpret_cast<const uint8_t*>(in.data()),
                        &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

TEST(CompressedBody, DecodesEachEncodingAndCapsTheSize) {
  const std::string json = R"({"title":"packed"})";
  EXPECT_EQ(Decode("gzip", Zip(json, 16 + 15), 1 << 22).value(), json);
  // The name "deflate" is accepted for both zlib-wrapped and raw data, since clients send either
  // one.
  EXPECT_EQ(Decode("deflate", Zip(json, 15), 1 << 22).value(), json);
  EXPECT_EQ(Decode("deflate", Zip(json, -15), 1 << 22).value(), json);
  EXPECT_EQ(Decode("br", Brotli(json), 1 << 22).value(), json);
  EXPECT_EQ(Decode("brotli", Brotli(json), 1 << 22).value(), json);
  EXPECT_EQ(Decode("", json, 1 << 22).value(), json);

  // The packed size stays under 64 KiB while the content is twice the 4 MiB limit, so the limit
  // has to be applied to the decoded bytes. Going over it gives 413, whereas damaged data gives
  // 400.
  const std::string bomb(8 * 1024 * 1024, 'a');  // compresses to a few kilobytes
  for (auto packed : {std::pair{"gzip", Zip(bomb, 16 + 15)}, std::pair{"br", Brotli(bomb)}}) {
    ASSERT_LT(packed.second.size(), 64u * 1024);
    auto r = Decode(packed.first, packed.second, 4 * 1024 * 1024);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status(), 413);
    EXPECT_EQ(r.error().text(), "Request Entity Too Large");
  }
  auto broken = Decode("gzip", "not gzip at all", 1 << 22);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().status(), 400);
  auto cut = Zip(json, 16 + 15);
  // Half a stream begins correctly, so only its missing end shows the fault; the part already
  // decoded must not be returned as a success.
  EXPECT_FALSE(Decode("gzip", cut.substr(0, cut.size() / 2), 1 << 22));
}

TEST(Validation, ReportsEveryFailingFieldInFieldOrder) {
  Sample s;
  // In an untouched Sample the empty title and the zero place count as missing. The optional
  // fields have no rule and are not reported.
  auto report = CreateValidateErrorResponse(Validate(s));
  EXPECT_EQ(json::Encode(report), R"([{"field":"Sample.PlaceID","tag":"required","value":""},)"
                                  R"({"field":"Sample.Title","tag":"required","value":""}])");
  s.Title = "   ";  // blanks pass
  s.PlaceID = -1;   // so do negative numbers
  EXPECT_TRUE(Validate(s).empty());
}

TEST(JsonOut, WritesRecordsInFieldOrderWithNulls) {
  Sample s;
  s.Title = "<a & b>";
  s.PlaceID = 3;
  EXPECT_EQ(json::Encode(s),
            R"({"place_id":3,"title":"\u003ca \u0026 b\u003e","parent_id":null,"note":null})");
  std::vector<Sample> none;
  EXPECT_EQ(json::Encode(none), "[]");
  // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD,
  // and the output stays valid text.
  EXPECT_EQ(json::Encode(std::string("bad \xff byte\n")), "\"bad \xEF\xBF\xBD byte\\n\"");
}

}  // namespace
}  // namespace nookery::http
