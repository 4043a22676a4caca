#include <memory>
#include <mutex>

#include "docs/docs.hpp"
#include "http/static_files.hpp"

namespace nookery::docs {
namespace {

// Fixed by the first request, then only read.
struct Addresses {
  std::once_flag once;
  std::string index;  // redirect target of "/docs/"
  std::string page;   // the viewer page, loading the document from the prefixed address
};

// The header's value without trailing slashes (a lone "/" stays).
std::string ForwardedPrefix(std::string_view h) {
  while (h.size() > 1 && h.back() == '/') h.remove_suffix(1);
  return std::string(h);
}

}  // namespace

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
  auto addr = std::make_shared<Addresses>();
  return [addr](http::Context& ctx) -> Status {
    std::call_once(addr->once, [&] {
      std::string prefix = ForwardedPrefix(ctx.header("X-Forwarded-Prefix")) + "/docs/";
      addr->index = CleanPath(prefix + "index.html");
      addr->page = IndexPage(CleanPath(prefix + "doc.json"));
    });

    std::string_view rest;
    for (const auto& [name, value] : ctx.params) {
      if (name == "*") rest = value;
    }
    if (rest.empty() || rest == "/") {
      ctx.res.status = 301;
      ctx.res.set("Location", addr->index);
      return {};
    }
    if (rest == "index.html") {
      ctx.res.contentType = "text/html; charset=utf-8";
      ctx.res.body = addr->page;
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
      return {};
    }
    return httpError(404, "Cannot " + ctx.method + " " + ctx.path);
  };
}

}  // namespace nookery::docs
