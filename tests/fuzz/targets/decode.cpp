// Compressed bodies: gzip, deflate (zlib-wrapped or raw) and brotli, with the size limit.
#include <string>

#include "fuzz.hpp"
#include "http/body.hpp"

using namespace nookery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kEncodings[] = {"gzip", "deflate", "br", "brotli", "identity"};
  const std::string_view encoding = kEncodings[data[0] % 5];
  // A small limit, so that bombs meet it quickly.
  constexpr std::size_t kLimit = 256 * 1024;
  auto out = http::Decode(encoding, std::string(fuzz::Text(data + 1, size - 1)), kLimit);
  if (out) {
    if (encoding != "identity") FUZZ_CHECK(out->size() <= kLimit);
  } else {
    FUZZ_CHECK(out.error().status() == 400 || out.error().status() == 413 || out.error().status() == 500);
  }
  return 0;
}
