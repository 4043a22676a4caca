/*
 * Turns stored images into answer records, singly or as a list, both through Map, with one
 * tz::Displayer per call rendering the times for the zone.
 */
#include "mappers/image.hpp"

#include "timezone/zone.hpp"

namespace nookery::mappers {

namespace {

// Values are matched by position, so their order must follow the fields of dto::ImageResponse.
dto::ImageResponse Map(const Image& image, tz::Displayer& shown) {
  return dto::ImageResponse{image.ID, image.Image, image.PlaceID, image.ThingID, shown(image.CreatedAt)};
}

}  // namespace

dto::ImageResponse ConvertToImageResponseDTO(const Image& image, const Zone& zone) {
  tz::Displayer shown(zone);
  return Map(image, shown);
}

dto::ImagesResponse ConvertToImagesResponseDTO(const std::vector<Image>& images, const Zone& zone) {
  tz::Displayer shown(zone);
  dto::ImagesResponse out;
  out.Images.reserve(images.size());
  for (const auto& i : images) out.Images.push_back(Map(i, shown));
  return out;
}

}  // namespace nookery::mappers
