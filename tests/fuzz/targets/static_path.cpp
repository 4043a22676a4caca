// The static-file path normaliser: whatever the request path, the result stays inside the root.
#include <string>

#include "fuzz.hpp"
#include "http/static_files.hpp"

using namespace nookery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto rel = http::StaticFiles::Normalize(fuzz::Text(data, size));
  if (!rel) return 0;
  FUZZ_CHECK(rel->find('\0') == std::string::npos);
  FUZZ_CHECK(rel->find('\\') == std::string::npos);
  if (rel->empty()) return 0;
  // Relative, no empty, "." or ".." segment.
  std::string_view rest = *rel;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    FUZZ_CHECK(!seg.empty() && seg != "." && seg != "..");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return 0;
}
