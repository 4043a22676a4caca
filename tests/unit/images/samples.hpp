#pragma once
// Real encoded pictures for the tests, made with libvips' own encoders, and small readers of
// the container formats that check what the converter wrote without going through libvips.
#include <vips/vips8>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nookery::images::test {

// A smooth colour gradient (compresses well, survives resampling visibly).
vips::VImage Gradient(int width, int height, bool alpha = false);
std::string Save(const vips::VImage& img, std::string_view format);  // "jpeg", "png", "gif", "tiff"

// The decoded size and band count of an encoded picture (through libvips or, for BMP, ours).
struct Decoded {
  int width = 0, height = 0, bands = 0;
  std::vector<std::uint8_t> pixels;  // 8-bit interleaved
};
Decoded Decode(std::string_view file);

// TIFF: the value of a tag of the first directory; -1 when missing.
long TiffTag(std::string_view file, int tag);
// JPEG: the quantisation tables (64 values each, in file order) of the DQT segments.
std::vector<std::vector<int>> JpegQuantTables(std::string_view file);

// A PNG whose header declares width x height, 1-bit grey, with real compressed zero rows.
std::string PngBomb(std::uint32_t width, std::uint32_t height);

// Headers that promise a large picture, with next to no pixel data behind them:
// a GIF of a screen x screen logical screen whose one frame is frame x frame,
std::string GifHeader(std::uint16_t screenW, std::uint16_t screenH, std::uint16_t frameW,
                      std::uint16_t frameH);
// an 8-bit grey TIFF with one uncompressed strip,
std::string TiffHeader(std::uint32_t width, std::uint32_t height);
// a real small JPEG whose frame header is rewritten to width x height,
std::string JpegHeader(std::uint16_t width, std::uint16_t height);
// a 24-bit BMP (pixel data missing).
std::string BmpHeader(std::int32_t width, std::int32_t height);

}  // namespace nookery::images::test
