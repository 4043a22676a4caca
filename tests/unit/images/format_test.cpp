/*
 * Tables of inputs and expected results pin down three lookups on plain strings: the format of a
 * picture from its leading bytes, the output format for an extension, and the extension of a name.
 * ExtensionOf keeps the dot and the letter case, which is the form ForExtension accepts.
 */
#include <gtest/gtest.h>

#include "images/format.hpp"

namespace nookery::images {
namespace {

using namespace std::string_view_literals;

TEST(Detect, RecognisesTheFiveFormatsByTheirFirstBytes) {
  // The sv suffix keeps embedded zero bytes. Without it the BMP row would end after its third
  // byte, before the reserved bytes that tell a BMP from text starting with BM.
  const std::vector<std::pair<std::string_view, std::optional<Format>>> cases{
      {"\xFF\xD8\xFF\xE0rest"sv, Format::Jpeg},
      {"\x89PNG\r\n\x1A\n...."sv, Format::Png},
      {"GIF87a...."sv, Format::Gif},
      {"GIF89a...."sv, Format::Gif},
      {"II*\0...."sv, Format::Tiff},
      {"MM\0*...."sv, Format::Tiff},
      {"BM\x36\0\0\0\0\0\0\0\x36\0"sv, Format::Bmp},
      {"\xFF\xD8"sv, std::nullopt},         // too short for JPEG
      {"\x89PNG\r\n\x1A"sv, std::nullopt},  // signature cut
      {"GIF88a"sv, std::nullopt},
      {"II+\0"sv, std::nullopt},           // BigTIFF
      {"BMW makes cars"sv, std::nullopt},  // "BM" but non-zero reserved bytes
      {"<svg xmlns="sv, std::nullopt},
      {"<!DOCTYPE html>"sv, std::nullopt},
      {"%PDF-1.7"sv, std::nullopt},
      {"RIFF\0\0\0\0WEBP"sv, std::nullopt},
      {""sv, std::nullopt},
  };
  for (const auto& [data, want] : cases) {
    EXPECT_EQ(Detect(data), want) << data;
  }
}

TEST(ForExtension, MapsTheWritableExtensionsInAnyCase) {
  // The last row needs its sv suffix: it is five bytes long and must not match, while the plain
  // literal would stop at the zero byte and test .jpg again.
  const std::vector<std::pair<std::string_view, std::optional<Format>>> cases{
      {".jpg", Format::Jpeg},  {".JPG", Format::Jpeg},  {".jpeg", Format::Jpeg}, {".JpEg", Format::Jpeg},
      {".png", Format::Png},   {".PNG", Format::Png},   {".gif", Format::Gif},   {".tif", Format::Tiff},
      {".TIFF", Format::Tiff}, {".bmp", Format::Bmp},   {".BMP", Format::Bmp},   {"", std::nullopt},
      {".", std::nullopt},     {"jpg", std::nullopt},   {".html", std::nullopt}, {".svg", std::nullopt},
      {".jpe", std::nullopt},  {".webp", std::nullopt}, {".png ", std::nullopt}, {".jpg\0"sv, std::nullopt},
  };
  for (const auto& [ext, want] : cases) {
    EXPECT_EQ(ForExtension(ext), want) << ext;
  }
}

TEST(ExtensionOf, FromTheLastDotOfTheLastSegment) {
  // A dot in a directory name does not count, and a trailing dot is itself the extension.
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"photo.jpg", ".jpg"},
      {"photo.JPG", ".JPG"},
      {"a.b.png", ".png"},
      {"noext", ""},
      {"dir.d/noext", ""},
      {"dir/x.tif", ".tif"},
      {"trailing.", "."},
      {".hidden", ".hidden"},
      {"C:\\pics\\a.gif", ".gif"},
      {"/files/2024_x.bmp", ".bmp"},
      {"", ""},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(ExtensionOf(name), want) << name;
  }
}

}  // namespace
}  // namespace nookery::images
