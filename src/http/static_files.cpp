#include "http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/strings.hpp"

namespace nookery::http {
namespace {

constexpr std::size_t kMaxCachedFile = 1 << 20;
constexpr std::size_t kMaxEntries = 4096;

// The whole of a regular file, not through a link in its last component; st describes it.
std::shared_ptr<std::string> ReadRegular(const std::string& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  // Asking the open descriptor rather than the path ties type, size and time to the very file
  // being read, even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  auto content = std::make_shared<std::string>();
  content->resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < content->size()) {
    ssize_t n = ::read(fd, content->data() + got, content->size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content->resize(got);
  return content;
}

// A compressed variant is used only when it is no older than the file itself: one left from
// an earlier build beside a file edited since would serve the old content.
std::shared_ptr<const std::string> Variant(const std::string& path, const struct stat& of) {
  struct stat st {};
  auto content = ReadRegular(path, st);
  if (!content) return nullptr;
  const bool older = st.st_mtim.tv_sec < of.st_mtim.tv_sec ||
                     (st.st_mtim.tv_sec == of.st_mtim.tv_sec && st.st_mtim.tv_nsec < of.st_mtim.tv_nsec);
  if (older || content->empty()) return nullptr;
  return content;
}

// Text the client's build compresses: pages, scripts, styles, JSON, SVG.
bool Compressible(std::string_view type) {
  return type.starts_with("text/") || type.starts_with("application/json") ||
         type.starts_with("application/manifest+json") || type.starts_with("image/svg+xml");
}

// The photograph folder, as a path below the root.
bool InPhotographs(std::string_view rel) {
  return rel == "files" || rel.starts_with("files/");
}

// Remainders come out lowest digit first, hence the insertion at the front: 26 gives "a", then
// "1a". The do-while makes zero "0" rather than an empty string.
std::string Hex(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v % 16]);
    v /= 16;
  } while (v != 0);
  return out;
}

}  // namespace

std::string ContentTypeFor(std::string_view path) {
  // A dot in a directory name does not mislead this: "a.b/file" yields the extension "b/file",
  // which is not in the table and falls to the default type, as does a path with no dot.
  auto dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : ToLower(path.substr(dot + 1));
  static const std::unordered_map<std::string, std::string> types{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  };
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Decodes the whole path before splitting it, so an encoded dot or slash counts like a plain one,
// and decodes just once. "/a/./b/../c%20d" becomes "a/c d"; "/" becomes the empty string, which
// names the root.
std::optional<std::string> StaticFiles::Normalize(std::string_view requestPath) {
  std::string decoded;
  decoded.reserve(requestPath.size());
  for (std::size_t i = 0; i < requestPath.size(); ++i) {
    char c = requestPath[i];
    if (c == '%') {
      if (i + 2 >= requestPath.size()) return std::nullopt;
      int h = HexDigit(requestPath[i + 1]), l = HexDigit(requestPath[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      c = static_cast<char>(h * 16 + l);
      i += 2;
    }
    // A zero byte would end the C strings given to stat and open, and they would see a shorter
    // name than the one checked.
    if (c == '\0') return std::nullopt;
    decoded += c == '\\' ? '/' : c;  // a backslash separates like a slash
  }
  std::vector<std::string_view> parts;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (parts.empty()) return std::nullopt;  // would leave the root
      parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string rel;
  for (auto p : parts) {
    if (!rel.empty()) rel += '/';
    rel += p;
  }
  return rel;
}

bool StaticFiles::IsPhotograph(std::string_view rel) {
  if (!rel.starts_with("files/") || rel.find('/', 6) != std::string_view::npos) return false;
  const std::string type = ContentTypeFor(rel);
  return type == "image/jpeg" || type == "image/png" || type == "image/gif" || type == "image/tiff" ||
         type == "image/bmp";
}

bool StaticFiles::IsApi(std::string_view rel) {
  return rel.size() >= 3 && IEquals(rel.substr(0, 3), "api");
}

bool StaticFiles::IsHidden(std::string_view rel) {
  std::size_t i = 0;
  while (i < rel.size()) {
    if (rel[i] == '.') return true;
    const auto slash = rel.find('/', i);
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return false;
}

StaticFiles::StaticFiles(std::filesystem::path root, std::chrono::seconds ttl) : ttl_(ttl) {
  std::error_code ec;
  // The root must be canonical because load compares resolved paths with it as a prefix; on
  // failure it stays empty and lookup answers nullopt.
  auto canon = std::filesystem::canonical(root, ec);
  if (!ec) root_ = canon;
}

std::optional<StaticFile> StaticFiles::cached(std::string_view requestPath) {
  auto rel = Normalize(requestPath);
  if (!rel || IsHidden(*rel) || IsApi(*rel)) return std::nullopt;
  std::shared_lock lock(mu_);
  auto it = cache_.find(*rel);
  if (it == cache_.end() || it->second.expires <= std::chrono::steady_clock::now()) return std::nullopt;
  return it->second.file;
}

std::optional<StaticFile> StaticFiles::lookup(std::string_view requestPath) {
  if (root_.empty()) return std::nullopt;
  auto rel = Normalize(requestPath);
  if (!rel || IsHidden(*rel) || IsApi(*rel)) return std::nullopt;
  {
    // The lock ends with this block, so a slow load does not hold up others; two threads that miss
    // together may both load, and the later one replaces the entry.
    std::shared_lock lock(mu_);
    auto it = cache_.find(*rel);
    if (it != cache_.end() && it->second.expires > std::chrono::steady_clock::now()) return it->second.file;
  }
  return load(*rel);
}

std::optional<StaticFile> StaticFiles::load(const std::string& rel) {
  std::filesystem::path full = rel.empty() ? root_ : root_ / rel;
  std::error_code ec;
  // Many paths that get here name nothing (/docs, /metrics, mistyped ones): one stat answers
  // them before the link resolution below walks the path component by component.
  struct stat named {};
  if (::stat(full.c_str(), &named) != 0) return std::nullopt;
  if (S_ISDIR(named.st_mode)) full /= "index.html";
  // Resolve links and make sure the target is still inside the root.
  auto real = std::filesystem::canonical(full, ec);
  if (ec) return std::nullopt;
  const std::string& r = root_.native();
  const std::string& f = real.native();
  if (f.size() <= r.size() || f.compare(0, r.size(), r) != 0 || f[r.size()] != '/') return std::nullopt;
  // Also not through a link whose target is hidden.
  const std::string_view resolved = std::string_view(f).substr(r.size() + 1);
  if (IsHidden(resolved)) return std::nullopt;
  // Whatever else lands in the photograph folder (a page, a script, an SVG from a planted
  // backup) would run in the client's origin: only pictures are served from there, by the
  // name asked for and by the name it leads to.
  if ((InPhotographs(rel) || InPhotographs(resolved)) && !IsPhotograph(resolved)) return std::nullopt;

  struct stat st {};
  auto content = ReadRegular(real.native(), st);
  if (!content) return std::nullopt;
  StaticFile file;
  file.content = std::move(content);
  file.contentType = ContentTypeFor(real.native());
  file.rel = f.substr(r.size() + 1);
  file.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  // The change time too: a file rewritten at the same size may keep its modification time (a
  // copy that keeps times, or two writes within one tick of the clock), never its change time.
  file.etag = '"' + Hex(static_cast<std::uint64_t>(st.st_size)) + '-' +
              Hex(static_cast<std::uint64_t>(st.st_mtim.tv_sec)) + '.' +
              Hex(static_cast<std::uint64_t>(st.st_mtim.tv_nsec)) + '-' +
              Hex(static_cast<std::uint64_t>(st.st_ctim.tv_sec)) + '.' +
              Hex(static_cast<std::uint64_t>(st.st_ctim.tv_nsec)) + '"';
  if (Compressible(file.contentType)) {
    file.brotli = Variant(real.native() + ".br", st);
    file.gzip = Variant(real.native() + ".gz", st);
  }
  if (file.content->size() <= kMaxCachedFile) {
    std::unique_lock lock(mu_);
    auto now = std::chrono::steady_clock::now();
    if (cache_.size() >= kMaxEntries)
      std::erase_if(cache_, [&](const auto& kv) { return kv.second.expires <= now; });
    if (cache_.size() < kMaxEntries) cache_[rel] = Entry{file, now + ttl_};
  }
  return file;
}

}  // namespace nookery::http
