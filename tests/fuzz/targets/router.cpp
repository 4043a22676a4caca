// The API route table (the patterns of routes.cpp, read from it at configure time) in its
// "/api" group, with handlers and a guard that do nothing. The first line is the method, the
// rest the path as sent.
#include <algorithm>
#include <cctype>
#include <string>

#include "core/strings.hpp"
#include "fuzz.hpp"
#include "http/router.hpp"

using namespace nookery;

namespace {

struct Pattern {
  const char* method;
  const char* path;
};
constexpr Pattern kRoutes[] = {
#include "route_table.inc"
};

const http::Router& TheRouter() {
  static const http::Router router = [] {
    http::Router r;
    const http::Handler noop = [](http::Context&) -> Status { return {}; };
    auto api = r.group("/api", noop);
    for (const auto& p : kRoutes) api.add(p.method, p.path, noop);
    return r;
  }();
  return router;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path = fuzz::Text(data, size);
  const std::string method(fuzz::FirstLine(path));
  const auto& router = TheRouter();

  const auto m = router.find(method, path);
  FUZZ_CHECK((m.handler == nullptr) == (m.route == nullptr));
  // Every route is in the group, so a match always comes with its guard.
  if (m.route != nullptr) FUZZ_CHECK(m.guard != nullptr);
  if (m.route != nullptr) {
    FUZZ_CHECK(m.route->method == method);
    FUZZ_CHECK(m.handler == &m.route->handler);
    std::size_t named = 0;
    for (const auto& seg : m.route->segments) {
      if (seg.kind != http::Router::Route::Segment::Param &&
          seg.kind != http::Router::Route::Segment::IntParam) {
        continue;
      }
      FUZZ_CHECK(named < m.params.size());
      const auto& [name, value] = m.params[named++];
      FUZZ_CHECK(name == seg.text);
      FUZZ_CHECK(!value.empty() && value.find('/') == std::string::npos);
      std::int64_t n = 0;
      if (seg.kind == http::Router::Route::Segment::IntParam)
        FUZZ_CHECK(ParseDecimal(value, n) == IntParse::Ok);
    }
    FUZZ_CHECK(named == m.params.size());
  } else {
    FUZZ_CHECK(m.params.empty());
  }

  // Letter case and a trailing slash change nothing.
  FUZZ_CHECK(router.find(method, Upper(path)).route == m.route);
  FUZZ_CHECK(router.find(method, std::string(path) + "/").route == m.route);

  for (const auto& other : router.allowed(method, path)) {
    FUZZ_CHECK(other != method);
    FUZZ_CHECK(router.find(other, path).route != nullptr);
  }
  return 0;
}
