#include "http/router.hpp"

#include "core/strings.hpp"

namespace nookery::http {
namespace {

// Splits "/a/b/" into {"a","b"}: trailing slashes don't count.
std::vector<std::string_view> Split(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> out;
  if (path.empty() || path == "/") return out;
  if (path.front() == '/') path.remove_prefix(1);
  std::size_t i = 0;
  for (;;) {
    auto slash = path.find('/', i);
    out.push_back(path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return out;
}

bool Matches(const Router::Route& r, std::string_view path,
             std::vector<std::pair<std::string, std::string>>* params) {
  auto segs = Split(path);
  std::size_t i = 0;
  for (const auto& s : r.segments) {
    if (s.kind == Router::Route::Segment::Wildcard) {
      if (params) {
        std::string rest;
        for (std::size_t k = i; k < segs.size(); ++k) {
          if (k > i) rest += '/';
          rest += segs[k];
        }
        params->emplace_back("*", rest);
      }
      return true;
    }
    if (i >= segs.size()) return false;
    std::string_view seg = segs[i++];
    switch (s.kind) {
      case Router::Route::Segment::Literal:
        if (!IEquals(seg, s.text)) return false;
        break;
      case Router::Route::Segment::IntParam: {
        std::int64_t v;
        if (ParseDecimal(seg, v) != IntParse::Ok) return false;
        [[fallthrough]];
      }
      case Router::Route::Segment::Param:
        if (seg.empty()) return false;
        if (params) params->emplace_back(s.text, std::string(seg));
        break;
      default:
        break;
    }
  }
  return i == segs.size();
}

}  // namespace

const std::vector<std::string>& KnownMethods() {
  static const std::vector<std::string> m{"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                          "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  return m;
}

void Router::add(std::string_view method, std::string_view pattern, Handler handler) {
  Route r{std::string(method), std::string(pattern), {}, std::move(handler)};
  for (auto seg : Split(pattern)) {
    if (seg == "*") {
      r.segments.push_back({"", Route::Segment::Wildcard});
    } else if (seg.starts_with(':')) {
      seg.remove_prefix(1);
      bool isInt = seg.ends_with("<int>");
      if (isInt) seg.remove_suffix(5);
      r.segments.push_back({std::string(seg), isInt ? Route::Segment::IntParam : Route::Segment::Param});
    } else {
      r.segments.push_back({ToLower(seg), Route::Segment::Literal});
    }
  }
  if (method == "GET") {
    Route head = r;
    head.method = "HEAD";
    routes_.push_back(std::move(r));
    routes_.push_back(std::move(head));
  } else {
    routes_.push_back(std::move(r));
  }
}

Router::Match Router::find(std::string_view method, std::string_view path) const {
  Match m;
  for (const auto& r : routes_) {
    if (r.method != method) continue;
    m.params.clear();
    if (Matches(r, path, &m.params)) {
      m.handler = &r.handler;
      m.route = &r;
      return m;
    }
  }
  m.params.clear();
  return m;
}

std::vector<std::string> Router::allowed(std::string_view method, std::string_view path) const {
  std::vector<std::string> out;
  for (const auto& known : KnownMethods()) {
    if (known == method) continue;
    for (const auto& r : routes_) {
      if (r.method == known && Matches(r, path, nullptr)) {
        out.push_back(known);
        break;
      }
    }
  }
  return out;
}

}  // namespace nookery::http
