// Static files as a client that keeps copies sees them: variants, validators and lifetimes,
// read from a real directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "http/http_date.hpp"
#include "http/static_answer.hpp"

namespace nookery::http {
namespace {

namespace fs = std::filesystem;

// Paths are relative to the static root. Two kinds of name pass: a dash, an eight-character hash
// and an extension directly in assets, and a stamped name with ten random characters directly in
// files. The hash may itself hold a dash: in index-Di_r-Tda.css a search for the last dash would
// leave just Tda and miss it.
TEST(IsImmutable, OnlyTheBuildsHashedNames) {
  struct Case {
    std::string_view rel;
    bool want;
  };
  const std::vector<Case> cases{
      {"assets/index-DiwrgTda.js", true},
      {"assets/index-Di_r-Tda.css", true},
      {"assets/index-DiwrgTda.js.br", true},
      {"assets/index-DiwrgTda.js.gz", true},
      {"assets/index-DiwrgTda", false},         // no extension
      {"assets/index-Diwrg.js", false},         // too short a hash
      {"assets/indexDiwrgTdaX.js", false},      // no dash before it
      {"assets/index-Diwrg!da.js", false},      // not a hash character
      {"assets/sub/index-DiwrgTda.js", false},  // not directly in assets
      {"index.html", false},
      {"index-DiwrgTda.js", false},  // not in assets
      {"sw.js", false},
      {"files/2024-05-01-10-00-00_abcdefghij.jpg", true},  // a stored photograph
      {"files/2024-05-01-10-00-00_AbCdEf0123.jpeg", true},
      {"files/2024-05-01-10-00-00_abcdefghi.jpg", false},    // too few random letters
      {"files/2024-05-01-10-00-00_abcdefghij", false},       // no extension
      {"files/2024-05-01-10-00-00_abcdefghij.jpg.gz", false},
      {"files/notes.txt", false},                            // put there by hand
      {"files/sub/2024-05-01-10-00-00_abcdefghij.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsImmutable(c.rel), c.want) << c.rel;
  // 31536000 seconds are 365 days without asking again. With no-cache a client may store the copy
  // but has to revalidate it before use, so a changed sw.js is noticed.
  EXPECT_EQ(CacheControlFor("assets/index-DiwrgTda.js"), "public, max-age=31536000, immutable");
  EXPECT_EQ(CacheControlFor("sw.js"), "no-cache");
}

TEST(HttpDate, FormatsAndReadsTheFixedForm) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(ParseHttpDate(FormatHttpDate(1766400000)), 1766400000);
  // Besides the empty text, these are the two older HTTP date forms, a zone other than GMT, an
  // unknown month, day 32 and hour 25.
  for (std::string_view bad :
       {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT"}) {
    EXPECT_FALSE(ParseHttpDate(bad)) << bad;
  }
}

// SetUp names the directory after the process and the test, so test programs running side by side
// do not touch each other's files.
class StaticAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("nk-static-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "assets");
  }
  void TearDown() override { fs::remove_all(root); }

  void Put(const std::string& rel, const std::string& content) {
    fs::create_directories((root / rel).parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a lookup can read it.
    std::ofstream(root / rel, std::ios::binary) << content;
  }
  // Makes a file older than its neighbours by a minute.
  void Age(const std::string& rel) {
    fs::last_write_time(root / rel, fs::last_write_time(root / rel) - std::chrono::minutes(1));
  }

  static Request Get(std::string_view target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request req{boost::beast::http::verb::get, target, 11};
    for (auto& [k, v] : headers) req.set(k, v);
    return req;
  }
  // Names are compared exactly, case included. An absent header and an empty one both give an
  // empty view, so expecting "" cannot tell them apart.
  static std::string_view Header(const Response& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return {};
  }

  fs::path root;
};

TEST_F(StaticAnswerTest, SendsTheVariantTheClientAccepts) {
  Put("assets/app-AbCdEf12.js", "plain");
  Put("assets/app-AbCdEf12.js.br", "as brotli");
  Put("assets/app-AbCdEf12.js.gz", "as gzip");
  StaticFiles files(root);
  auto file = files.lookup("/assets/app-AbCdEf12.js");
  ASSERT_TRUE(file);
  struct Case {
    std::string acceptEncoding;
    std::string body, encoding;
  };
  // The empty value names no coding, and a weight of zero in br;q=0 means brotli is not
  // acceptable, so both fall back to the plain file.
  const std::vector<Case> cases{{"", "plain", ""},
                                {"gzip", "as gzip", "gzip"},
                                {"br, gzip", "as brotli", "br"},
                                {"br;q=0", "plain", ""}};
  std::set<std::string> tags;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acceptEncoding);
    // The target is / although the file is a script: the answer is made from the file that lookup
    // found, not from the request's path.
    auto r = StaticAnswer(Get("/", {{"Accept-Encoding", c.acceptEncoding}}), *file);
    EXPECT_EQ(r.status, 200u);
    ASSERT_TRUE(r.sharedBody);
    EXPECT_EQ(*r.sharedBody, c.body);
    EXPECT_EQ(Header(r, "Content-Encoding"), c.encoding);
    // Sent with the plain body too, or a shared cache could hand one client's variant to another
    // that cannot read it.
    EXPECT_EQ(Header(r, "Vary"), "Accept-Encoding");
    EXPECT_EQ(Header(r, "Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(r.contentType, "text/javascript; charset=utf-8");
    tags.insert(std::string(Header(r, "ETag")));
  }
  EXPECT_EQ(tags.size(), 3u);  // one tag per variant: the empty header and "br;q=0" share one
}

TEST_F(StaticAnswerTest, AVariantOlderThanItsFileOrMissingIsNotUsed) {
  Put("index.html", "<!doctype html>new");
  Put("index.html.gz", "stale");
  // The gzip file was written after the page, so without this step it would not be older than it.
  Age("index.html.gz");
  Put("index.html.br", "fresh brotli");
  Put("photo.png", "png");
  Put("photo.png.gz", "never for a picture");
  StaticFiles files(root);
  auto page = files.lookup("/");
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->gzip);
  ASSERT_TRUE(page->brotli);
  // This client takes gzip alone. The gzip copy was dropped as stale and brotli was not asked for,
  // so the plain page is what remains.
  auto r = StaticAnswer(Get("/", {{"Accept-Encoding", "gzip"}}), *page);
  EXPECT_EQ(*r.sharedBody, "<!doctype html>new");
  EXPECT_EQ(Header(r, "Content-Encoding"), "");
  EXPECT_EQ(Header(r, "Vary"), "Accept-Encoding");  // brotli was there for another client
  EXPECT_EQ(Header(r, "Cache-Control"), "no-cache");

  auto photo = files.lookup("/photo.png");
  ASSERT_TRUE(photo);
  auto p = StaticAnswer(Get("/", {{"Accept-Encoding", "gzip, br"}}), *photo);
  EXPECT_EQ(*p.sharedBody, "png");
  EXPECT_EQ(Header(p, "Vary"), "");  // nothing else could have been sent
  EXPECT_EQ(Header(p, "Content-Encoding"), "");
}

TEST_F(StaticAnswerTest, ConditionsGiveNotModifiedForTheCopyTheClientHas) {
  Put("index.html", "<!doctype html>page");
  Put("index.html.br", "brotli page");
  StaticFiles files(root);
  auto file = files.lookup("/index.html");
  ASSERT_TRUE(file);
  const auto first = StaticAnswer(Get("/"), *file);
  const std::string plainTag(Header(first, "ETag"));
  const std::string brTag(Header(StaticAnswer(Get("/", {{"Accept-Encoding", "br"}}), *file), "ETag"));
  const std::string modified(Header(first, "Last-Modified"));
  ASSERT_EQ(ParseHttpDate(modified), file->modified);
  const std::string before = FormatHttpDate(file->modified - 1);
  const std::string after = FormatHttpDate(file->modified + 3600);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  };
  // A tag is compared with that of the variant this request would get: the brotli tag gives 304
  // with Accept-Encoding br and 200 without it. A W/ prefix makes no difference. A date gives 304
  // if it equals the file's time or is later, and 200 if it is one second earlier. If-None-Match,
  // when present, decides alone, and an unreadable date counts as no condition.
  const std::vector<Case> cases{
      {"no condition", {}, 200},
      {"its tag", {{"If-None-Match", plainTag}}, 304},
      {"weak form of its tag", {{"If-None-Match", "W/" + plainTag}}, 304},
      {"in a list", {{"If-None-Match", "\"x\", " + plainTag}}, 304},
      {"any", {{"If-None-Match", "*"}}, 304},
      {"another tag", {{"If-None-Match", "\"x\""}}, 200},
      {"tag of the brotli copy, plain asked", {{"If-None-Match", brTag}}, 200},
      {"tag of the brotli copy, brotli asked", {{"If-None-Match", brTag}, {"Accept-Encoding", "br"}}, 304},
      {"plain tag, brotli asked", {{"If-None-Match", plainTag}, {"Accept-Encoding", "br"}}, 200},
      {"modified since an hour later", {{"If-Modified-Since", after}}, 304},
      {"modified since the same second", {{"If-Modified-Since", modified}}, 304},
      {"modified since before", {{"If-Modified-Since", before}}, 200},
      {"unreadable date", {{"If-Modified-Since", "yesterday"}}, 200},
      {"a tag that does not match wins over the date",
       {{"If-None-Match", "\"x\""}, {"If-Modified-Since", after}},
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = StaticAnswer(Get("/", c.headers), *file);
    EXPECT_EQ(r.status, c.status);
    // A 304 has no body or content type, but repeats the tag and the lifetime for the copy the
    // client goes on using.
    if (c.status == 304) {
      EXPECT_FALSE(r.sharedBody);
      EXPECT_TRUE(r.contentType.empty());
      EXPECT_FALSE(Header(r, "ETag").empty());
      EXPECT_EQ(Header(r, "Cache-Control"), "no-cache");
    } else {
      ASSERT_TRUE(r.sharedBody);
    }
  }
  EXPECT_NE(plainTag, brTag);
}

// The first three files exist on disk under refused names, so a refusal comes from the name. The
// rule ignores case and holds after percent-decoding (%61 is a) and after .. is resolved. It
// compares characters rather than whole path segments, which is why apiary.txt is refused too.
TEST_F(StaticAnswerTest, TheApiPrefixNamesNoFile) {
  Put("api/v1/places", "a file where the API answers");
  Put("API/index.html", "also not");
  Put("apiary.txt", "within the prefix's characters");
  Put("hello.txt", "hello");
  StaticFiles files(root);
  for (const char* path :
       {"/api/v1/places", "/API/", "/%61pi/v1/places", "/x/../api/v1/places", "/apiary.txt"}) {
    EXPECT_FALSE(files.lookup(path)) << path;
    EXPECT_FALSE(files.cached(path)) << path;
  }
  // Shows that this directory is being served, without which the refusals above would prove
  // little.
  EXPECT_TRUE(files.lookup("/hello.txt"));
}

}  // namespace
}  // namespace nookery::http
