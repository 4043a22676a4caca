#include "api/v1/thing/search_text.hpp"

#include <cstdint>

#include "core/strings.hpp"

namespace nookery::api {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one UTF-8 sequence at s[i]; false on a malformed one (which the pattern never admits).
bool NextCodePoint(std::string_view s, std::size_t& i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + static_cast<std::size_t>(len) > s.size()) return false;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += static_cast<std::size_t>(len);
  return true;
}

// [A-Za-zА-Яа-я0-9 ]: А..Я is U+0410..U+042F and а..я U+0430..U+044F, one unbroken range.
bool Admitted(char32_t cp) {
  return (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9') ||
         cp == U' ' || (cp >= 0x0410 && cp <= 0x044F);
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
      const int hi = HexValue(raw[i + 1]);
      const int lo = HexValue(raw[i + 2]);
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
    char32_t cp = 0;
    if (!NextCodePoint(decoded, i, cp) || !Admitted(cp)) return std::nullopt;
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
