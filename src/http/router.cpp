/*
 * Turns a method and a path into the handler to run and the guard to pass before it. Registration
 * cuts each pattern into segments and appends it to one list; a lookup cuts the request path with
 * the same function and walks that list in order. Lookups hand out pointers into the route and
 * group vectors, so registration has to be finished before their results are used: a later
 * addition may move the elements.
 */
#include "http/router.hpp"

#include "core/strings.hpp"

namespace nookery::http {
namespace {

// The one reading of a path that matching and the group guards share: "/" first (else
// nullopt), then the segments between slashes, trailing slashes not counting ("/a/b/" gives
// {"a","b"}, "/" gives none, "//a" gives {"", "a"}). Nothing is percent-decoded and no "." or
// ".." is resolved: such a spelling is simply not the spelling of any route.
std::optional<std::vector<std::string_view>> Split(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  path.remove_prefix(1);
  std::vector<std::string_view> out;
  // Without this return "/" would give one empty segment and no longer match a pattern that has no
  // segments.
  if (path.empty()) return out;
  std::size_t i = 0;
  for (;;) {
    auto slash = path.find('/', i);
    out.push_back(path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return out;
}

// Walks pattern and path side by side. A failed match can leave values already added in params, so
// the caller clears them; a null params asks only for yes or no.
bool Matches(const Router::Route& r, const std::vector<std::string_view>& segs,
             std::vector<std::pair<std::string, std::string>>* params) {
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
        // Text that does not read as an integer makes the route not match, rather than fail the
        // request, so a later route can still take the path. The value is dropped; the parameter
        // keeps the text as sent.
        if (ParseDecimal(seg, v) != IntParse::Ok) return false;
        [[fallthrough]];
      }
      case Router::Route::Segment::Param:
        // An empty segment, as in the middle of "/a//b", does not fill a parameter.
        if (seg.empty()) return false;
        if (params) params->emplace_back(s.text, std::string(seg));
        break;
      default:
        break;
    }
  }
  // Segments left over mean the path is longer than the pattern.
  return i == segs.size();
}

}  // namespace

std::optional<std::string_view> OriginPath(std::string_view target) {
  if (!target.starts_with('/')) return std::nullopt;
  // Without a "?" find gives npos, and substr then keeps the whole target.
  return target.substr(0, target.find('?'));
}

const std::vector<std::string>& KnownMethods() {
  static const std::vector<std::string> m{"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                          "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  return m;
}

Router::Group Router::group(std::string_view prefix, Handler guard) {
  // Lower-cased because guardFor compares it with a lower-cased path. The group's id is its
  // position here, so entries must keep their order.
  groups_.push_back({ToLower(prefix), std::move(guard)});
  return Group(*this, groups_.size() - 1);
}

void Router::Group::add(std::string_view method, std::string_view pattern, Handler handler,
                        std::size_t ownBodyLimit) {
  router_->addRoute(method, router_->groups_[id_].prefix + std::string(pattern), std::move(handler), id_,
                    ownBodyLimit);
}

void Router::add(std::string_view method, std::string_view pattern, Handler handler) {
  addRoute(method, pattern, std::move(handler), kNoGroup);
}

void Router::addRoute(std::string_view method, std::string_view pattern, Handler handler, std::size_t group,
                      std::size_t ownBodyLimit) {
  Route r{std::string(method), std::string(pattern), {}, std::move(handler), group, ownBodyLimit};
  for (auto seg : Split(pattern).value_or(std::vector<std::string_view>{})) {
    if (seg == "*") {
      r.segments.push_back({"", Route::Segment::Wildcard});
    } else if (seg.starts_with(':')) {
      // ":placeId<int>" loses its ":" and then the five characters of "<int>", leaving the name
      // "placeId".
      seg.remove_prefix(1);
      bool isInt = seg.ends_with("<int>");
      if (isInt) seg.remove_suffix(5);
      r.segments.push_back({std::string(seg), isInt ? Route::Segment::IntParam : Route::Segment::Param});
    } else {
      r.segments.push_back({ToLower(seg), Route::Segment::Literal});
    }
  }
  if (method == "GET") {
    // Copied before r is moved from. The copy stands right after its GET, so a HEAD route
    // registered earlier for the same path wins over it.
    Route head = r;
    head.method = "HEAD";
    routes_.push_back(std::move(r));
    routes_.push_back(std::move(head));
  } else {
    routes_.push_back(std::move(r));
  }
}

const Handler* Router::guardFor(const Route* route, const std::vector<std::string_view>& segs) const {
  if (route != nullptr && route->group != kNoGroup) return &groups_[route->group].guard;
  // The same segments the routes were matched on, joined again: the path lower-cased without
  // its trailing slashes.
  std::string joined = "/";
  for (std::size_t k = 0; k < segs.size(); ++k) {
    if (k) joined += '/';
    joined += ToLower(segs[k]);
  }
  // Reached without a matched route, or with one outside every group: "/API/x/" is compared as
  // "/api/x". Where prefixes overlap, the group registered first supplies the guard.
  for (const auto& g : groups_) {
    if (joined.starts_with(g.prefix)) return &g.guard;
  }
  return nullptr;
}

Router::Match Router::find(std::string_view method, std::string_view path) const {
  Match m;
  auto segs = Split(path);
  if (!segs) return m;
  for (const auto& r : routes_) {
    if (r.method != method) continue;
    // A candidate that failed halfway may have left parameters behind; the clearing after the loop
    // does the same for the last one.
    m.params.clear();
    if (Matches(r, *segs, &m.params)) {
      m.handler = &r.handler;
      m.route = &r;
      break;
    }
  }
  if (!m.route) m.params.clear();
  m.guard = guardFor(m.route, *segs);
  return m;
}

std::vector<std::string> Router::allowed(std::string_view method, std::string_view path) const {
  std::vector<std::string> out;
  auto segs = Split(path);
  if (!segs) return out;
  for (const auto& known : KnownMethods()) {
    if (known == method) continue;
    for (const auto& r : routes_) {
      if (r.method == known && Matches(r, *segs, nullptr)) {
        out.push_back(known);
        // One matching route is enough, so a method is listed once. Asked about DELETE on a path
        // with GET and POST routes, the answer is GET, HEAD, POST.
        break;
      }
    }
  }
  return out;
}

}  // namespace nookery::http
