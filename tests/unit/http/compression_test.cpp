// Choosing a coding from Accept-Encoding, and compressing JSON answers.
#include <gtest/gtest.h>

#include "http/body.hpp"
#include "http/compression.hpp"

namespace nookery::http {
namespace {

// Checks how a coding is negotiated from Accept-Encoding and then applied to JSON answers. Header
// texts go through ChooseCoding directly, or are first joined from repeated request fields by
// AcceptEncoding. Bodies built by Listing go through Compress or CompressAnswer and are compared
// with the original after Decode. The tests share no state, so they can run in any order.
TEST(ChooseCoding, ReadsTheHeaderAsClientsWriteIt) {
  struct Case {
    std::string_view header;
    Coding want;
  };
  // The highest q wins and a missing q counts as 1, while q=0 rules a coding out. In "gzip;q=0.2,
  // *;q=0.3" the star gives brotli 0.3, which beats gzip's own 0.2.
  const std::vector<Case> cases{
      {"", Coding::Identity},
      {"identity", Coding::Identity},
      {"deflate", Coding::Identity},
      {"gzip", Coding::Gzip},
      {"GZip", Coding::Gzip},
      {"x-gzip", Coding::Gzip},
      {"br", Coding::Brotli},
      {"gzip, deflate, br", Coding::Brotli},  // a tie goes to brotli
      {"br, gzip", Coding::Brotli},
      {"gzip;q=1.0, br;q=0.9", Coding::Gzip},
      {"gzip ; q=0.5 ,\tbr ;Q=0.6", Coding::Brotli},
      {"br;q=0, gzip", Coding::Gzip},
      {"br;q=0.000, gzip;q=0", Coding::Identity},
      {"gzip;q=0", Coding::Identity},
      {"*", Coding::Brotli},
      {"*;q=0", Coding::Identity},
      {"*;q=0, gzip", Coding::Gzip},
      {"br;q=0, *", Coding::Gzip},  // "*" stands only for the codings not named
      {"gzip;q=0.2, *;q=0.3", Coding::Brotli},
      {"gzip;q=2", Coding::Identity},       // not a q value: the element counts for nothing
      {"gzip;q=0.1234", Coding::Identity},  // at most three decimals
      {"gzip;q=0.125, br;q=0.124", Coding::Gzip},
      {"br;q=0.001", Coding::Brotli},
      {"gzip;q=1.000", Coding::Gzip},
      {"gzip;q=abc, br;q=0.1", Coding::Brotli},
      {"gzip;level=9", Coding::Gzip},  // other parameters do not matter
      {"gzip;q=1.", Coding::Gzip},
      {"brotli", Coding::Identity},  // not a registered name
      {" , ,gzip,", Coding::Gzip},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseCoding(c.header), c.want) << "'" << c.header << "'";
  }
}

TEST(ChooseCoding, OnlyAmongTheOfferedCodings) {
  EXPECT_EQ(ChooseCoding("br, gzip", {.brotli = false, .gzip = true}), Coding::Gzip);
  EXPECT_EQ(ChooseCoding("br", {.brotli = false, .gzip = true}), Coding::Identity);
  // Gzip's higher weight is ignored because it is not on offer, so brotli wins with 0.1.
  EXPECT_EQ(ChooseCoding("gzip;q=0.9, br;q=0.1", {.brotli = true, .gzip = false}), Coding::Brotli);
}

TEST(AcceptEncoding, EveryLineOfTheHeaderCounts) {
  Request req{boost::beast::http::verb::get, "/", 11};
  EXPECT_EQ(AcceptEncoding(req), "");
  req.insert("Accept-Encoding", "gzip;q=0.5");
  // Beast's insert keeps the earlier field of the same name, compared without regard to case,
  // where set would replace it.
  req.insert("accept-encoding", "br");
  EXPECT_EQ(AcceptEncoding(req), "gzip;q=0.5,br");
  // The second line has no q and so weighs 1 against 0.5.
  EXPECT_EQ(ChooseCoding(AcceptEncoding(req)), Coding::Brotli);
}

// Ids start at 1 and titles at 0; zero things give "[]". The records are nearly identical, which
// lets the size bound of one fifth hold.
std::string Listing(std::size_t things) {
  std::string out = "[";
  for (std::size_t i = 0; i < things; ++i) {
    if (i) out += ',';
    out += R"({"id":)" + std::to_string(i + 1) + R"(,"title":"amber lantern )" + std::to_string(i) +
           R"(","description":"","place_id":42,"created_at":"2024-05-01T10:00:00+02:00"})";
  }
  return out + "]";
}

TEST(Compress, EachCodingRoundTripsThroughTheRequestDecoder) {
  const std::string json = Listing(1000);
  for (Coding c : {Coding::Brotli, Coding::Gzip}) {
    auto packed = Compress(c, json);
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), json.size() / 5) << CodingName(c);
    // The last argument is exactly the original length, so output of just that size must be
    // accepted.
    auto back = Decode(CodingName(c), *packed, json.size());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, json);
  }
  // Identity yields an empty result, not a copy of the input.
  EXPECT_FALSE(Compress(Coding::Identity, json));
}

// Vary starts out filled, so the tests can tell adding to it from overwriting it.
Response Json(std::string body, unsigned status = 200) {
  Response r;
  r.status = status;
  r.contentType = "application/json";
  r.body = std::move(body);
  r.append("Vary", "Origin");
  return r;
}

// Returns the first match, so a second Vary field would go unnoticed. A missing header reads as
// empty.
std::string_view Header(const Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

TEST(CompressAnswer, LargeJsonIsCompressedForTheClientThatAsks) {
  const std::string json = Listing(100);
  // A body at or below the threshold would stay plain and void the checks that follow.
  ASSERT_GT(json.size(), kCompressAbove);
  auto r = Json(json);
  CompressAnswer("gzip, br", r);
  EXPECT_EQ(Header(r, "Content-Encoding"), "br");
  EXPECT_EQ(Header(r, "Vary"), "Origin, Accept-Encoding");
  auto back = Decode("br", r.body, json.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, json);

  auto plain = Json(json);
  CompressAnswer("", plain);  // could have been compressed: says on what it depends
  EXPECT_EQ(plain.body, json);
  EXPECT_EQ(Header(plain, "Content-Encoding"), "");
  EXPECT_EQ(Header(plain, "Vary"), "Origin, Accept-Encoding");
}

TEST(CompressAnswer, EveryOtherAnswerStaysAsItIs) {
  const std::string big = Listing(100);
  const std::string incompressible = [] {
    std::string s;
    std::uint32_t x = 12345;
    for (int i = 0; i < 4000; ++i) {
      // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same bytes on each
      // run.
      x = x * 1103515245u + 12345u;
      s += static_cast<char>(x >> 24);  // every byte value: nothing to gain
    }
    return '"' + s + '"';
  }();
  struct Case {
    std::string name;
    Response r;
    bool vary;
  };
  std::vector<Case> cases;
  // Exactly at the threshold is still left alone; only a longer body qualifies.
  cases.push_back({"small", Json(std::string(kCompressAbove, 'x')), false});
  Response html = Json(big);
  html.contentType = "text/html; charset=utf-8";
  cases.push_back({"not json", html, false});
  Response shared = Json("");
  shared.sharedBody = std::make_shared<const std::string>(big);
  cases.push_back({"a static file", shared, false});
  // The body is large enough to compress, leaving the status as the reason to skip it.
  cases.push_back({"no content", Json(big, 204), false});
  Response encoded = Json(big);
  encoded.set("Content-Encoding", "gzip");
  cases.push_back({"already encoded", encoded, false});
  // Here the outcome did depend on the request header, so Vary grows although the body stays
  // plain.
  cases.push_back({"would not shrink", Json(incompressible), true});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Response before = c.r;
    CompressAnswer("br, gzip", c.r);
    EXPECT_EQ(c.r.body, before.body);
    // Compares pointers, so the very same shared string must remain, not just equal text.
    EXPECT_EQ(c.r.sharedBody, before.sharedBody);
    EXPECT_EQ(Header(c.r, "Content-Encoding"), Header(before, "Content-Encoding"));
    EXPECT_EQ(Header(c.r, "Vary"), c.vary ? "Origin, Accept-Encoding" : "Origin");
  }
}

}  // namespace
}  // namespace nookery::http
