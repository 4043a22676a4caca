#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace nookery {

// The stored photographs: files directly in <public>/files, named by their stored path
// "/files/<name>", which is also their URL path under the static file server.
class FileRepository {
 public:
  explicit FileRepository(std::filesystem::path publicDir = "../../web/public") : dir(std::move(publicDir)) {}

  // Decodes the upload, resizes it and writes it in the format of the path's extension. Only
  // the converted picture ever reaches the public directory, and only once complete; on any
  // failure nothing is left there.
  Status Save(std::string_view upload, std::string_view path) const;
  // Removes the stored file; a file that is already gone counts as removed.
  Status Delete(std::string_view path) const;

 private:
  std::filesystem::path dir;
};

}  // namespace nookery
