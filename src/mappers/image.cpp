#include "mappers/image.hpp"

#include "timezone/zone.hpp"

namespace nookery::mappers {

dto::ImageResponse ConvertToImageResponseDTO(const Image& image) {
  return dto::ImageResponse{image.ID, image.Image, image.PlaceID, image.ThingID,
                            tz::Display(image.CreatedAt)};
}

dto::ImagesResponse ConvertToImagesResponseDTO(const std::vector<Image>& images) {
  dto::ImagesResponse out;
  out.Images.reserve(images.size());
  for (const auto& i : images) out.Images.push_back(ConvertToImageResponseDTO(i));
  return out;
}

}  // namespace nookery::mappers
