// The bitmap reader on its own (the images target reaches it only slowly, through libvips):
// whatever it decodes, written back and read again, gives the same pixels.
#include "images/bmp.hpp"
#include "fuzz.hpp"

using namespace nookery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file = fuzz::Text(data, size);
  const auto size_ = images::ReadBmpSize(file);
  if (!size_) {
    FUZZ_CHECK(!images::DecodeBmp(file));
    return 0;
  }
  FUZZ_CHECK(size_->width > 0 && size_->height > 0);
  if (std::int64_t(size_->width) * size_->height > (1 << 22)) return 0;  // keeps runs quick

  const auto px = images::DecodeBmp(file);
  FUZZ_CHECK(px.has_value());
  FUZZ_CHECK(px->width == size_->width && px->height == size_->height);
  FUZZ_CHECK(px->bands == 3 || px->bands == 4);
  FUZZ_CHECK(px->data.size() == std::size_t(px->width) * std::size_t(px->height) * std::size_t(px->bands));

  const std::string again = images::EncodeBmp(px->data.data(), px->width, px->height, px->bands);
  const auto back = images::DecodeBmp(again);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->width == px->width && back->height == px->height && back->bands == px->bands);
  FUZZ_CHECK(back->data == px->data);
  return 0;
}
