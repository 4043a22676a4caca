#pragma once
// Turns an uploaded picture into the stored one: decoded by its content, resized to the
// stored size with Lanczos-3, written in the format that the stored name's extension asks for.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace nookery::images {

// Pictures above this many pixels are refused from their header, before they are decoded.
inline constexpr std::int64_t kMaxPixels = 100'000'000;

// The encoded picture. Errors: "image: unknown format" (not one of JPEG, PNG, GIF, BMP, TIFF),
// "image: too large", "image: unsupported format" (the extension names no writable format),
// and the codec's own text for damaged files.
Result<std::string> Convert(std::string_view upload, std::string_view extension);

}  // namespace nookery::images
