#pragma once
// The answer for a static file: the variant the client accepts, the headers that let it keep
// the file (Cache-Control, ETag, Last-Modified) and 304 for a copy it already has.
#include <string_view>

#include "http/context.hpp"
#include "http/static_files.hpp"

namespace nookery::http {

// A year: names that change whenever their content does.
inline constexpr std::string_view kForever = "public, max-age=31536000, immutable";
// Everything else is kept but asked after each time (a 304 when it has not changed), so a new
// build reaches every client at once.
inline constexpr std::string_view kRevalidate = "no-cache";

// True for a name the client's build gives a content hash: "assets/<name>-<hash>.<ext>", the
// hash eight letters, digits, "-" or "_". Nothing else lives for a year, the service worker's
// script least of all, nor a photograph: a save under a taken name replaces the file.
bool IsImmutable(std::string_view rel);

// The Cache-Control for a file.
std::string_view CacheControlFor(std::string_view rel);

// True when If-None-Match (or, without it, If-Modified-Since) says the client's copy is this one.
bool NotModified(const Request& req, std::string_view etag, std::int64_t modified);

Response StaticAnswer(const Request& req, const StaticFile& file);

}  // namespace nookery::http
