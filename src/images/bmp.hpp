#pragma once
// Windows bitmaps, read and written here: libvips has no BMP codec of its own, and its generic
// fallback also opens PDF, SVG and PostScript.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace nookery::images {

// 8 bits per sample, interleaved, rows top to bottom; 3 bands (RGB) or 4 (RGBA, not
// premultiplied).
struct Pixels {
  int width = 0;
  int height = 0;
  int bands = 3;
  std::vector<std::uint8_t> data;
};

struct BmpSize {
  int width = 0;
  int height = 0;
};

inline constexpr std::int64_t kNoPixelLimit = std::numeric_limits<std::int64_t>::max();

// The picture size from the headers alone, after checking that the file can be decoded. A
// picture of more than maxPixels is refused ("image: too large") from its dimensions, before
// the rest of the file is looked at.
Result<BmpSize> ReadBmpSize(std::string_view file, std::int64_t maxPixels = kNoPixelLimit);

// Uncompressed bitmaps of 1, 4, 8, 16, 24 and 32 bits per pixel, with or without bit-field
// masks, bottom-up or top-down, and run-length ones (RLE8, RLE4; bottom-up). Embedded JPEG/PNG
// bitmaps are refused. Nothing is allocated before the dimensions have been checked against
// maxPixels and the file has been found to hold every pixel they promise (for run-length ones:
// a stream whose every run stays inside its row and the picture, ending with its end mark).
Result<Pixels> DecodeBmp(std::string_view file, std::int64_t maxPixels = kNoPixelLimit);

// The size in bytes of the file EncodeBmp writes.
std::int64_t BmpFileSize(int width, int height, int bands);

// 24-bit for 3 bands; 32-bit with an alpha mask (BITMAPV4HEADER) for 4 bands.
std::string EncodeBmp(const std::uint8_t* data, int width, int height, int bands);

}  // namespace nookery::images
