#pragma once
#include <vector>

#include "dto/image.hpp"
#include "models/image.hpp"

namespace nookery::mappers {

dto::ImageResponse ConvertToImageResponseDTO(const Image& image, const Zone& zone);
// Order kept.
dto::ImagesResponse ConvertToImagesResponseDTO(const std::vector<Image>& images, const Zone& zone);

}  // namespace nookery::mappers
