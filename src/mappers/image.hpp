#pragma once
#include <vector>

#include "dto/image.hpp"
#include "models/image.hpp"

namespace nookery::mappers {

dto::ImageResponse ConvertToImageResponseDTO(const Image& image);
// Order kept.
dto::ImagesResponse ConvertToImagesResponseDTO(const std::vector<Image>& images);

}  // namespace nookery::mappers
