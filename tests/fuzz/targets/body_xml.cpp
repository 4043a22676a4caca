// The XML body reader into every request record.
#include "body_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nookery::fuzz::ReadAnyRecord("application/xml", data, size);
  return 0;
}
