#pragma once
#include <cstdint>

#include "http/context.hpp"

namespace nookery {
class FileRepository;
class PlaceImageRepository;
class ThingImageRepository;
}  // namespace nookery

namespace nookery::api {

// The picture rows of places and of things, and the files they name.
struct ImageStores {
  const PlaceImageRepository& placeImages;
  const ThingImageRepository& thingImages;
  const FileRepository& files;
};

// UPLOAD_MAX_FILES and UPLOAD_MAX_BYTES.
struct UploadLimits {
  std::int64_t maxFiles = 0;
  std::int64_t maxBytes = 0;
};

http::Handler GetPlaceImagesHandler(const ImageStores& s);
http::Handler GetThingImagesHandler(const ImageStores& s);
http::Handler AddImageHandler(const ImageStores& s, UploadLimits limits);
http::Handler DeletePlaceImageHandler(const ImageStores& s);
http::Handler DeleteThingImageHandler(const ImageStores& s);

}  // namespace nookery::api
