#pragma once
// The API description under /docs/: the OpenAPI 2.0 document (docs/swagger.json, kept as a
// template whose head is filled when served) and the swagger-ui viewer that renders it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.hpp"

namespace nookery::docs {

// The registration record: what the served document's head says.
struct SwaggerInfo {
  std::string Version;
  std::string Host;
  std::string BasePath;
  std::vector<std::string> Schemes;
  std::string Title;
  std::string Description;
};

// This service's record: version "1.0", title "Nookery API", everything else empty.
const SwaggerInfo& Info();

// The template as kept in the repository, placeholders and all.
std::string_view Template();
// The template with its six placeholders ("{{title}}" and the like, each a whole JSON string
// value) replaced by the record's values as JSON.
std::string ReadDoc(const SwaggerInfo& info);

// One of the viewer's own files, byte for byte as its npm package ships it.
struct Asset {
  std::string_view name;
  std::string_view data;
};
std::span<const Asset> ViewerFiles();
std::optional<Asset> FindViewerFile(std::string_view name);

// The viewer page; `docURL` is where it loads the document from.
std::string IndexPage(std::string_view docURL);

// The path made plain: one slash between names, no "." or ".." left, no trailing slash.
std::string CleanPath(std::string_view path);

// The address prefix from an X-Forwarded-Prefix value, without trailing slashes: only a plain
// path ("/" then segments of letters, digits and "-._~", none empty, at most 200 bytes in
// all); anything else gives the empty text, as if no header had been sent. So no header can
// send a visitor to another host ("/\evil.example", "//evil.example", "https://...").
std::string ForwardedPrefix(std::string_view headerValue);

// The "/docs/*" entry. Each request's own X-Forwarded-Prefix goes in front of the addresses it
// hands out (the redirect target and the document's address); nothing is kept between requests.
http::Handler DocsHandler();

}  // namespace nookery::docs
