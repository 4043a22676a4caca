/*
 * Answers requests for the API documentation. The handler takes the wildcard part of the route and
 * picks, in this order, a redirect, the generated index page, the API document or a bundled viewer
 * file, so a bundled file named index.html or doc.json is never reached. The paths in the redirect
 * and in the page start with the prefix a proxy forwarded, which passes a strict check first and a
 * path cleanup after.
 */
#include "docs/docs.hpp"
#include "http/page_policy.hpp"
#include "http/static_files.hpp"

namespace nookery::docs {
namespace {

constexpr std::size_t kMaxPrefix = 200;

bool PlainSegmentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// Returns an empty string for anything but slash-separated plain segments, so a refused header
// acts like a missing one. "/a/b/" gives "/a/b", while "a/b", "/a//b" and "/a%20b" give nothing.
std::string ForwardedPrefix(std::string_view h) {
  if (h.size() > kMaxPrefix) return {};
  while (!h.empty() && h.back() == '/') h.remove_suffix(1);
  if (h.empty()) return {};
  if (h.front() != '/') return {};
  bool segmentStart = true;
  for (char c : h.substr(1)) {
    if (c == '/') {
      if (segmentStart) return {};  // an empty segment: "//host" would name another host
      segmentStart = true;
      continue;
    }
    if (!PlainSegmentChar(c)) return {};
    segmentStart = false;
  }
  if (segmentStart) return {};
  return std::string(h);
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> names;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view name = path.substr(i, slash - i);
    i = slash + 1;
    if (name.empty() || name == ".") continue;
    // Cancels the name before it: "/a/../docs/" becomes "/docs". At the root there is nothing to
    // cancel and the ".." is dropped, while a relative path keeps it.
    if (name == "..") {
      if (!names.empty() && names.back() != "..") {
        names.pop_back();
      } else if (!rooted) {
        names.push_back(name);
      }
      continue;
    }
    names.push_back(name);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) out += '/';
    out += names[k];
  }
  return out.empty() ? "." : out;
}

http::Handler DocsHandler() {
  return [](http::Context& ctx) -> Status {
    // Each request's own prefix: a proxy in front says where it mounted the service.
    const std::string prefix = ForwardedPrefix(ctx.header("X-Forwarded-Prefix")) + "/docs/";

    std::string_view rest;
    for (const auto& [name, value] : ctx.params) {
      if (name == "*") rest = value;
    }
    // The index page links its scripts and styles by relative names, so the browser has to load it
    // as docs/index.html for them to resolve.
    if (rest.empty() || rest == "/") {
      ctx.res.status = 301;
      ctx.res.set("Location", CleanPath(prefix + "index.html"));
      return {};
    }
    if (rest == "index.html") {
      ctx.res.contentType = "text/html; charset=utf-8";
      ctx.res.body = IndexPage(CleanPath(prefix + "doc.json"));
      // The policy is computed from the finished body, so this has to follow the line that builds
      // the page.
      http::SetPageHeaders(ctx.res, http::PolicyFor(ctx.res.body));
      return {};
    }
    if (rest == "doc.json") {
      ctx.res.contentType = "application/json";
      ctx.res.body = ReadDoc(Info());
      return {};
    }
    if (auto file = FindViewerFile(rest)) {
      ctx.res.contentType = http::ContentTypeFor(file->name);
      ctx.res.body = std::string(file->data);
      if (ctx.res.contentType.starts_with("text/html"))
        http::SetPageHeaders(ctx.res, http::PolicyFor(file->data));
      return {};
    }
    return httpError(404, "Cannot " + ctx.method + " " + ctx.path);
  };
}

}  // namespace nookery::docs
