#pragma once
// The picture workflows: listing the pictures of a place or a thing, storing an upload, and
// deleting one picture with its file.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "models/image.hpp"

namespace nookery {
class FileRepository;
class PlaceImageRepository;
class ThingImageRepository;
namespace db {
class Pool;
}
}  // namespace nookery

namespace nookery::inventory {

// One uploaded file: the name the client gave it (its extension picks the stored format) and
// its bytes.
struct PictureFile {
  std::string_view filename;
  std::string_view data;
};

// The pictures of one upload and what they belong to: a thing when ThingID is set, else a
// place; 0 names neither.
struct Upload {
  std::int64_t PlaceID = 0;
  std::int64_t ThingID = 0;
  std::vector<PictureFile> files;
};

// UPLOAD_MAX_FILES and UPLOAD_MAX_BYTES.
struct UploadLimits {
  std::int64_t maxFiles = 0;
  std::int64_t maxBytes = 0;
};

class Pictures {
 public:
  struct Stores {
    db::Pool& pool;
    const PlaceImageRepository& placeImages;
    const ThingImageRepository& thingImages;
    const FileRepository& files;
  };
  Pictures(const Stores& stores, UploadLimits limits) : s_(stores), limits_(limits) {}

  // The pictures of the place's subtree and of the things in it, newest first.
  Result<std::vector<Image>> OfPlace(std::int64_t placeId) const;
  Result<std::vector<Image>> OfThing(std::int64_t thingId) const;

  // Stores every picture and then their rows in one transaction. Refused without any work
  // when it names no target or no file; beyond the budgets it is too large. A missing target
  // is the database's refusal of the first row, before any picture is converted or written.
  // On any failure no file stays behind.
  Status Add(const Upload& upload) const;

  // The row, then its file. A missing picture is Error::noRows.
  Status DeleteOfPlace(std::int64_t imageId) const;
  Status DeleteOfThing(std::int64_t imageId) const;

 private:
  Stores s_;
  UploadLimits limits_;
};

}  // namespace nookery::inventory
