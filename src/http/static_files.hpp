#pragma once
// The web client and the stored photographs, served from the public web directory with a
// short in-memory cache. Lookups never leave that directory, also not through symbolic links,
// never serve a name that starts with "." (.git, .env, an upload still being written), and
// serve only pictures from the photograph folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nookery::http {

struct StaticFile {
  std::shared_ptr<const std::string> content;
  std::string contentType;
  // The same content compressed when the client was built ("name.br", "name.gz" beside the
  // file, no older than it); null when there is none.
  std::shared_ptr<const std::string> brotli;
  std::shared_ptr<const std::string> gzip;
  std::string rel;            // the file's path below the root, links resolved
  std::string etag;           // of the content as it is: size and modification time
  std::int64_t modified = 0;  // seconds since 1970
};

class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path root, std::chrono::seconds ttl = std::chrono::seconds(10));

  // The file for a request path (as sent, percent-encoded); nullopt when there is none. Paths
  // under the API prefix ("api" in any letter case, the characters the token guard covers)
  // name no file: they are answered without a look at the disk.
  std::optional<StaticFile> lookup(std::string_view requestPath);
  // Only a cache hit: never touches the disk (safe on an I/O thread).
  std::optional<StaticFile> cached(std::string_view requestPath);

  // The relative path a request path names, or nullopt when it would leave the root.
  static std::optional<std::string> Normalize(std::string_view requestPath);
  // True when a segment of the relative path starts with ".": such a file is never served.
  static bool IsHidden(std::string_view rel);
  // True for a file directly in the photograph folder ("files/") whose name gives one of the
  // picture types the service stores (JPEG, PNG, GIF, TIFF, BMP): nothing else there is served.
  static bool IsPhotograph(std::string_view rel);
  // True for a relative path the API answers.
  static bool IsApi(std::string_view rel);

 private:
  struct Entry {
    StaticFile file;
    std::chrono::steady_clock::time_point expires;
  };
  std::optional<StaticFile> load(const std::string& rel);

  std::filesystem::path root_;  // canonical; empty when the directory is missing
  std::chrono::seconds ttl_;
  std::shared_mutex mu_;
  std::unordered_map<std::string, Entry> cache_;
};

std::string ContentTypeFor(std::string_view path);

}  // namespace nookery::http
