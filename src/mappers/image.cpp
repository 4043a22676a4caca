#include "mappers/image.hpp"

#include "timezone/zone.hpp"

namespace nookery::mappers {

dto::ImageResponse ConvertToImageResponseDTO(const Image& image, const Zone& zone) {
  return dto::ImageResponse{image.ID, image.Image, image.PlaceID, image.ThingID,
                            tz::Display(tz::In(image.CreatedAt, zone))};
}

dto::ImagesResponse ConvertToImagesResponseDTO(const std::vector<Image>& images, const Zone& zone) {
  dto::ImagesResponse out;
  out.Images.reserve(images.size());
  for (const auto& i : images) out.Images.push_back(ConvertToImageResponseDTO(i, zone));
  return out;
}

}  // namespace nookery::mappers
