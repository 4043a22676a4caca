#include "api/v1/thing/search_text.hpp"

#include <cstdint>

#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace nookery::api {
namespace {

// [A-Za-zЁА-Яа-яё0-9 ]: А..Я is U+0410..U+042F and а..я U+0430..U+044F, one unbroken range;
// Ё (U+0401) and ё (U+0451) lie outside it but are letters of the same alphabet.
bool Admitted(char32_t cp) {
  return (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9') ||
         cp == U' ' || (cp >= 0x0410 && cp <= 0x044F) || cp == 0x0401 || cp == 0x0451;
}

}  // namespace

std::string DecodeQueryComponent(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= raw.size()) return {};
      const int hi = HexDigit(raw[i + 1]);
      const int lo = HexDigit(raw[i + 2]);
      if (hi < 0 || lo < 0) return {};
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> SearchText(std::string_view rawSegment) {
  const std::string decoded = DecodeQueryComponent(rawSegment);
  if (decoded.empty()) return std::nullopt;
  for (std::size_t i = 0; i < decoded.size();) {
    const Rune r = DecodeRune(std::string_view(decoded).substr(i));
    if (!r.valid || !Admitted(r.value)) return std::nullopt;
    i += r.width;
  }
  // Only spaces can surround the text now; every code point left is a single character.
  const std::string_view trimmed = TrimSpace(decoded);
  std::size_t codePoints = 0;
  for (char c : trimmed) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++codePoints;
  }
  if (codePoints < 3) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace nookery::api
