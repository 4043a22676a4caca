// The JSON body reader into every request record.
#include "body_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nookery::fuzz::ReadAnyRecord("application/json", data, size);
  return 0;
}
