#include "http/static_answer.hpp"

#include "http/compression.hpp"
#include "http/http_date.hpp"

namespace nookery::http {
namespace {

namespace bhttp = boost::beast::http;

bool IsHashChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The entity tag of a variant: the file's own with the coding added inside the quotes.
std::string TagFor(std::string_view etag, Coding coding) {
  if (coding == Coding::Identity || etag.size() < 2) return std::string(etag);
  std::string out(etag.substr(0, etag.size() - 1));
  out += '-';
  out += CodingName(coding);
  out += '"';
  return out;
}

// If-None-Match: "*" or a list of entity tags, each compared weakly (a "W/" on either side
// does not count).
bool MatchesAny(std::string_view header, std::string_view etag) {
  std::size_t i = 0;
  while (i < header.size()) {
    const char c = header[i];
    if (c == ' ' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    if (c == '*') return true;
    if (header.substr(i, 2) == "W/") i += 2;
    if (i >= header.size() || header[i] != '"') return false;  // unreadable: no match
    const auto close = header.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    if (header.substr(i, close + 1 - i) == etag) return true;
    i = close + 1;
  }
  return false;
}

}  // namespace

// A stored photograph: "files/YYYY-MM-DD-HH-MM-SS_" and ten random letters and digits, then
// its extension. The name is new for each picture (60 random bits beside the second), so what
// it names never changes.
bool IsStoredPicture(std::string_view rel) {
  if (!rel.starts_with("files/")) return false;
  std::string_view name = rel.substr(6);
  constexpr std::size_t kStamp = 19, kRandom = 10;
  if (name.size() < kStamp + 1 + kRandom + 2 || name[kStamp] != '_') return false;
  for (std::size_t i = 0; i < kStamp; ++i) {
    const char c = name[i];
    if (!(c >= '0' && c <= '9') && c != '-') return false;
  }
  for (std::size_t i = kStamp + 1; i < kStamp + 1 + kRandom; ++i) {
    const char c = name[i];
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return false;
  }
  const std::string_view ext = name.substr(kStamp + 1 + kRandom);
  return ext.size() >= 2 && ext[0] == '.' && ext.find_first_of("./", 1) == std::string_view::npos;
}

bool IsImmutable(std::string_view rel) {
  if (IsStoredPicture(rel)) return true;
  if (!rel.starts_with("assets/")) return false;
  std::string_view name = rel.substr(7);
  if (name.find('/') != std::string_view::npos) return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view stem = name.substr(0, dot);
  // A compressed variant is named after its file: "index-1a2B3c4D.js.gz".
  if (name.substr(dot) == ".br" || name.substr(dot) == ".gz") {
    const auto inner = stem.rfind('.');
    if (inner == std::string_view::npos) return false;
    stem = stem.substr(0, inner);
  }
  constexpr std::size_t kHash = 8;
  if (stem.size() < kHash + 2 || stem[stem.size() - kHash - 1] != '-') return false;
  for (char c : stem.substr(stem.size() - kHash)) {
    if (!IsHashChar(c)) return false;
  }
  return true;
}

std::string_view CacheControlFor(std::string_view rel) {
  return IsImmutable(rel) ? kForever : kRevalidate;
}

bool NotModified(const Request& req, std::string_view etag, std::int64_t modified) {
  const auto inm = req.find(bhttp::field::if_none_match);
  if (inm != req.end()) return MatchesAny(inm->value(), etag);
  const auto ims = req.find(bhttp::field::if_modified_since);
  if (ims == req.end()) return false;
  const auto since = ParseHttpDate(ims->value());
  return since && modified <= *since;
}

Response StaticAnswer(const Request& req, const StaticFile& file) {
  const bool variants = file.brotli || file.gzip;
  const Coding coding =
      variants ? ChooseCoding(AcceptEncoding(req), {.brotli = bool(file.brotli), .gzip = bool(file.gzip)})
               : Coding::Identity;
  Response r;
  const std::string etag = TagFor(file.etag, coding);
  r.set("Cache-Control", std::string(CacheControlFor(file.rel)));
  r.set("ETag", etag);
  r.set("Last-Modified", FormatHttpDate(file.modified));
  if (variants) r.set("Vary", "Accept-Encoding");
  if (NotModified(req, etag, file.modified)) {
    r.status = 304;  // no body, and no headers of one
    return r;
  }
  r.contentType = file.contentType;
  switch (coding) {
    case Coding::Brotli:
      r.sharedBody = file.brotli;
      break;
    case Coding::Gzip:
      r.sharedBody = file.gzip;
      break;
    case Coding::Identity:
      r.sharedBody = file.content;
      break;
  }
  if (coding != Coding::Identity) r.set("Content-Encoding", std::string(CodingName(coding)));
  return r;
}

}  // namespace nookery::http
