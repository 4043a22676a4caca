#pragma once
// Rows of the photograph tables (place_image, thing_image).
#include <cstdint>
#include <optional>
#include <string>

#include "core/time.hpp"

namespace nookery {

// One row of "place_image" (PlaceID set) or "thing_image" (ThingID set).
struct Image {
  std::int64_t ID = 0;
  std::optional<std::int64_t> ThingID;
  std::optional<std::int64_t> PlaceID;
  std::string Image;  // the stored path, "/files/<name>"
  Time CreatedAt;
};

namespace models {
struct AddPlaceImageRequest {
  std::int64_t PlaceID = 0;
  std::string Image;
};
struct AddThingImageRequest {
  std::int64_t ThingID = 0;
  std::string Image;
};
}  // namespace models

}  // namespace nookery
