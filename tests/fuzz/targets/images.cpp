// An uploaded picture: recognised by its content, decoded, resized and written in the format
// that the stored name's extension asks for. The first byte picks the extension. Pictures
// above kMaxFuzzPixels are left out from their header, so the fuzzer does not spend its time
// on large decodes (the size limit itself is a plain comparison).
#include <string>

#include "fuzz.hpp"
#include "images/bmp.hpp"
#include "images/codec_module.hpp"
#include "images/convert.hpp"
#include "images/format.hpp"
#include "images/lanczos.hpp"

using namespace nookery;

namespace {

constexpr std::int64_t kMaxFuzzPixels = 256 * 256;

// Width and height from the header alone; nullopt when the header is unreadable.
std::optional<images::Size> HeaderSize(std::string_view bytes) {
  auto picture = images::Picture::Open(bytes, images::kNoPixelLimit);
  if (!picture) return std::nullopt;
  return images::Size{picture->width(), picture->height()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Loads the codec module and starts libvips the way the service does (its loaders limited to
  // the four it uses).
  if (!images::Codec()) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kExtensions[] = {".jpg",  ".png",  ".gif", ".bmp",
                                                     ".tiff", ".JPEG", ".txt"};
  const std::string_view ext = kExtensions[data[0] % 7];
  const std::string_view upload = fuzz::Text(data + 1, size - 1);

  const auto in = HeaderSize(upload);
  if (in && std::int64_t(in->width) * in->height > kMaxFuzzPixels) return 0;

  auto out = images::Convert(upload, ext);
  if (!out) {
    FUZZ_CHECK(!out.error().text().empty());
    return 0;
  }
  // Written in the asked format, at the stored size.
  FUZZ_CHECK(in.has_value());
  FUZZ_CHECK(images::ForExtension(ext).has_value());
  FUZZ_CHECK(images::Detect(*out) == images::ForExtension(ext));
  const auto written = HeaderSize(*out);
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK(*written == images::TargetSize(in->width, in->height));
  return 0;
}
