// Multipart forms: the part splitter, then the reader into every request record. After the
// byte choosing the record, the first line holds the Content-Type parameters (the boundary);
// the rest is the body.
#include "body_common.hpp"

using namespace nookery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest = fuzz::Text(data + 1, size - 1);
  const std::string contentType = "multipart/form-data; " + std::string(fuzz::FirstLine(rest));

  auto parts = http::ParseMultipart(contentType, rest);
  if (parts) {
    for (const auto& p : *parts) {
      // Part contents are cut out of the body, never made up.
      FUZZ_CHECK(p.data.size() <= rest.size());
      FUZZ_CHECK(rest.find(p.data) != std::string_view::npos);
    }
  } else {
    FUZZ_CHECK(parts.error().status() == 400);
  }
  fuzz::ReadAnyRecord(data[0], contentType, rest);
  return 0;
}
