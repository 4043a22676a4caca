#pragma once
// Request and answer records of photographs, with their field tables.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dto/record.hpp"
#include "timezone/display_text.hpp"

namespace nookery::dto {

struct ImageResponse {
  std::int64_t ID = 0;
  std::string Image;
  std::optional<std::int64_t> PlaceID;  // null for a thing picture
  std::optional<std::int64_t> ThingID;  // null for a place picture
  tz::DisplayText CreatedAt;
  static constexpr std::string_view Name = "ImageResponse";
  template <class V>
  static void Fields(V& v) {
    v("ID", "id", &ImageResponse::ID);
    v("Image", "image", &ImageResponse::Image);
    v("PlaceID", "place_id", &ImageResponse::PlaceID);
    v("ThingID", "thing_id", &ImageResponse::ThingID);
    v("CreatedAt", "created_at", &ImageResponse::CreatedAt);
  }
};

struct ImagesResponse {
  std::vector<ImageResponse> Images;  // always an array
  static constexpr std::string_view Name = "ImagesResponse";
  template <class V>
  static void Fields(V& v) {
    v("Images", "images", &ImagesResponse::Images);
  }
};

}  // namespace nookery::dto
