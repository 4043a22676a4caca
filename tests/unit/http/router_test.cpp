// Route matching: order, letter case, trailing slashes, integer segments, allowed methods.
#include <gtest/gtest.h>

#include "http/router.hpp"
#include "http/static_files.hpp"

namespace nookery::http {
namespace {

// The tests look only at which route is found and do not run it, so a handler needs only to be
// non-empty.
Handler Noop() {
  return [](Context&) -> Status { return {}; };
}

TEST(Router, FirstMatchCaseAndSlashesIgnoredIntSegments) {
  Router r;
  r.add("GET", "/api/v1/places", Noop());
  r.add("GET", "/api/v1/places/tree", Noop());
  r.add("GET", "/api/v1/places/:placeId<int>", Noop());
  r.add("GET", "/api/v1/places/:parentPlaceId<int>/nested", Noop());
  r.add("POST", "/api/v1/places", Noop());
  r.add("GET", "/api/v1/things/search/:search", Noop());

  struct Case {
    std::string method, path, pattern, param;
  };
  // HEAD finds a route whose method is HEAD although only GET was added for that path. Parameters
  // come back as written in the path: "007" keeps its zeros, "+5" its sign, and "Box%20A" is not
  // decoded.
  for (const auto& c : std::vector<Case>{
           {"GET", "/API/V1/PLACES/", "/api/v1/places", ""},
           {"HEAD", "/api/v1/places", "/api/v1/places", ""},
           {"GET", "/api/v1/places/tree", "/api/v1/places/tree", ""},
           {"GET", "/api/v1/places/007", "/api/v1/places/:placeId<int>", "007"},
           {"GET", "/api/v1/places/+5", "/api/v1/places/:placeId<int>", "+5"},
           {"GET", "/api/v1/places/-3//", "/api/v1/places/:placeId<int>", "-3"},
           {"GET", "/api/v1/places/9223372036854775807", "/api/v1/places/:placeId<int>",
            "9223372036854775807"},
           {"GET", "/api/v1/places/12/NESTED", "/api/v1/places/:parentPlaceId<int>/nested", "12"},
           {"GET", "/api/v1/things/search/Box%20A", "/api/v1/things/search/:search", "Box%20A"},
           {"POST", "/api/v1/places/", "/api/v1/places", ""},
       }) {
    auto m = r.find(c.method, c.path);
    ASSERT_TRUE(m.handler) << c.method << " " << c.path;
    EXPECT_EQ(m.route->pattern, c.pattern) << c.path;
    EXPECT_EQ(m.route->method, c.method) << c.path;
    if (!c.param.empty()) {
      ASSERT_EQ(m.params.size(), 1u) << c.path;
      EXPECT_EQ(m.params[0].second, c.param) << c.path;
    }
  }
  // An integer segment must fit a signed 64-bit number: 9223372036854775807 matches above, and one
  // more does not. Slashes are forgiven only at the end of a path, so "/api/v1//places" finds
  // nothing.
  for (std::string bad : {"/api/v1/places/abc", "/api/v1/places/5x", "/api/v1/places/1.0",
                          "/api/v1/places/99999999999999999999", "/api/v1/places/9223372036854775808",
                          "/api/v1/places/1/nested/x", "/api/v1/things/search", "/api/v1//places"}) {
    EXPECT_FALSE(r.find("GET", bad).handler) << bad;
  }
  // HEAD is listed wherever GET is. An empty list, as for the last path, means that no method
  // would match there.
  EXPECT_EQ(r.allowed("PATCH", "/api/v1/places"), (std::vector<std::string>{"GET", "HEAD", "POST"}));
  EXPECT_EQ(r.allowed("POST", "/api/v1/places/4"), (std::vector<std::string>{"GET", "HEAD"}));
  EXPECT_TRUE(r.allowed("GET", "/api/v1/nothing").empty());
}

TEST(StaticFiles, NormalizeRefusesEscapes) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Percent codes are decoded before the dots are resolved, so "%2e%2e" counts as ".." and "%2f"
  // as a separator. A ".." that stays inside the root is allowed: "/a/./b/../c" gives "a/c". A
  // backslash, a zero byte or a broken percent code refuses the path outright.
  for (const auto& c : std::vector<Case>{
           {"/", ""},
           {"/index.html", "index.html"},
           {"/files/a%20b.jpg", "files/a b.jpg"},
           {"/a/./b/../c", "a/c"},
           {"/..", std::nullopt},
           {"/%2e%2e/x", std::nullopt},
           {"/a/..%2f..%2fx", std::nullopt},
           {"/a\\..\\..\\x", std::nullopt},
           {"/a%5c..%5c..%5cx", std::nullopt},
           {"/x%00.txt", std::nullopt},
           {"/bad%zz", std::nullopt},
           {"/cut%2", std::nullopt},
       }) {
    EXPECT_EQ(StaticFiles::Normalize(c.in), c.out) << c.in;
  }
}

TEST(StaticFiles, NamesThatStartWithADotAreHidden) {
  // One segment that starts with a dot is enough, wherever it stands in the path.
  for (std::string rel : {".env", ".git/config", "files/.upload-abc123", "a/.b/c", "..", "."}) {
    EXPECT_TRUE(StaticFiles::IsHidden(rel)) << rel;
  }
  // A dot inside or at the end of a name hides nothing, and neither does the empty path, which is
  // what Normalize gives for "/".
  for (std::string rel : {"", "index.html", "assets/index-x.js", "files/2024-01-01_a.b.jpg", "a/b."}) {
    EXPECT_FALSE(StaticFiles::IsHidden(rel)) << rel;
  }
}

TEST(Router, AGroupsGuardComesWithEveryRouteOfTheGroupAndEveryPathUnderItsPrefix) {
  Router r;
  Handler guard = Noop();
  // Added to the router itself and not through the group, so this route carries no guard.
  r.add("GET", "/docs/*", Noop());
  // Routes added through the group are given without the prefix, so "/v1/places" is stored as
  // "/api/v1/places".
  auto api = r.group("/api", guard);
  api.add("GET", "/v1/places", Noop());
  api.add("DELETE", "/v1/places/:placeId<int>", Noop());

  auto m = r.find("GET", "/API/v1/Places/");
  ASSERT_TRUE(m.route);
  EXPECT_EQ(m.route->pattern, "/api/v1/places");
  EXPECT_EQ(m.route->group, api.id());
  EXPECT_NE(m.guard, nullptr);
  // No route, still under the prefix: the guard answers before the 404 or 405 would.
  for (std::string path : {"/api/v1/nothing", "/apix", "/API", "/api//v1/places", "/api/v1/%70laces"}) {
    // The prefix is compared as text without letter case and not by whole segments, so "/apix" is
    // guarded too. "%70" is the code for "p" but is not decoded when matching, so that path finds
    // no route.
    auto miss = r.find("GET", path);
    EXPECT_FALSE(miss.route) << path;
    EXPECT_NE(miss.guard, nullptr) << path;
  }
  // Neither routed nor guarded: other entries, and spellings that are no route's spelling.
  for (std::string path : {"/docs/index.html", "/", "//api/v1/places", "/./api/v1/places",
                           "/x/../api/v1/places", "/%61pi/v1/places"}) {
    EXPECT_EQ(r.find("GET", path).guard, nullptr) << path;
  }
  // A path that is not origin-form matches nothing at all.
  for (std::string path : {"api/v1/places", "API/V1/PLACES/", "http://x/api/v1/places", "*", ""}) {
    // Both find and allowed have to turn these away; otherwise a path that finds no route could
    // still be answered with a list of methods.
    auto none = r.find("GET", path);
    EXPECT_FALSE(none.route) << path;
    EXPECT_TRUE(r.allowed("PATCH", path).empty()) << path;
  }
}

// The query is cut off at the question mark, and what remains is returned unchanged, double
// slashes included. "?/api" fails because its first character is not a slash.
TEST(Router, OriginPathTakesOnlyTargetsThatBeginWithASlash) {
  EXPECT_EQ(OriginPath("/api/v1/places?x=1"), "/api/v1/places");
  EXPECT_EQ(OriginPath("/"), "/");
  EXPECT_EQ(OriginPath("//api"), "//api");
  for (std::string t : {"api/v1/places", "*", "http://x/api", "x:443", "?/api", ""}) {
    EXPECT_FALSE(OriginPath(t)) << t;
  }
}

}  // namespace
}  // namespace nookery::http
