#pragma once
// Photograph rows to answer records, times shown in the client's zone.
#include <vector>

#include "dto/image.hpp"
#include "models/image.hpp"

namespace nookery::mappers {

dto::ImageResponse ConvertToImageResponseDTO(const Image& image, const Zone& zone);
// Order kept.
dto::ImagesResponse ConvertToImagesResponseDTO(const std::vector<Image>& images, const Zone& zone);

}  // namespace nookery::mappers
