// The thing search segment: decoding and the letter rules. What comes out is trimmed UTF-8 of
// admitted letters, digits and spaces, at least three code points long.
#include <string>

#include "api/v1/thing/search_text.hpp"
#include "fuzz.hpp"

using namespace nookery;

namespace {

// Decodes the whole text as UTF-8 into code points; false when it is not UTF-8.
bool CodePoints(std::string_view s, std::u32string& out) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size() &&
               (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      const char32_t cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      if (cp < 0x80) return false;
      out.push_back(cp);
      i += 2;
    } else {
      return false;  // the admitted letters all have one or two bytes
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = fuzz::Text(data, size);
  const std::string decoded = api::DecodeQueryComponent(raw);
  FUZZ_CHECK(decoded.size() <= raw.size());

  const auto text = api::SearchText(raw);
  if (!text) return 0;
  std::u32string cps;
  FUZZ_CHECK(CodePoints(*text, cps));
  FUZZ_CHECK(cps.size() >= 3);
  FUZZ_CHECK(cps.front() != U' ' && cps.back() != U' ');
  for (char32_t c : cps) {
    FUZZ_CHECK((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
               c == U' ' || (c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451);
  }
  // The text is the decoded segment with only its surrounding spaces removed.
  FUZZ_CHECK(decoded.find(*text) != std::string::npos);
  return 0;
}
