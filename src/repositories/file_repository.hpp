#pragma once
// The photograph files on disk: checked, converted and written under their stored names, and removed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "config/paths.hpp"
#include "core/error.hpp"
#include "images/format.hpp"
#include "images/pool.hpp"

namespace nookery {

struct PictureLimits {
  std::int64_t maxPixels = images::kDefaultMaxPixels;  // the largest picture decoded
  std::int64_t workers = 0;                            // pictures worked on at once; 0: half the cores
};

// True for a file name as an upload gives it: the upload time "YYYY-MM-DD-HH-MM-SS", "_", ten
// letters and digits, and an extension that names a format pictures are stored in (".jpg",
// ".PNG", ".tiff", any letter case).
bool IsStoredName(std::string_view name);

// The stored photographs: files directly in <public>/files, named by their stored path
// "/files/<name>", which is also their URL path under the static file server.
class FileRepository {
 public:
  explicit FileRepository(std::filesystem::path publicDir = kPublicDir, PictureLimits limits = {});

  // From the upload's header alone, before any pixel is decoded: refuses what Save would refuse
  // before decoding (unknown or unwritable format, too large, unreadable header), and otherwise
  // tells the least number of bytes the stored file will take (exact for BMP, 0 for the
  // compressed formats, whose size is known only once encoded).
  Result<std::int64_t> Check(std::string_view upload, std::string_view path) const;
  // Decodes the upload, resizes it and encodes it in the format of the path's extension, in a
  // slot of the picture pool; nothing touches the disk.
  Result<std::string> Convert(std::string_view upload, std::string_view path) const;
  // Writes a converted picture under its stored path. Only a complete file ever reaches the
  // public directory; on any failure nothing is left there.
  Status Write(std::string_view path, std::string_view picture) const;
  // Convert, then Write.
  Status Save(std::string_view upload, std::string_view path) const;
  // Removes the stored file; a file that is already gone counts as removed.
  Status Delete(std::string_view path) const;

 private:
  std::filesystem::path dir;
  std::int64_t maxPixels_;
  // Shared by every request; behind a pointer so the store stays movable.
  std::unique_ptr<images::Pool> pool_;
};

}  // namespace nookery
