#pragma once
// Strict UTF-8 decoding, one code point at a time.
#include <cstddef>
#include <string_view>

namespace nookery {

struct Rune {
  char32_t value;     // U+FFFD when invalid
  std::size_t width;  // bytes taken; 1 for an invalid byte
  bool valid;
};

// Decodes the UTF-8 sequence at the start of s (which must not be empty), refusing overlong
// forms, surrogates and code points beyond U+10FFFF.
inline Rune DecodeRune(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) return {b0, 1, true};
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return {char32_t(b0 & 0x1F) << 6 | (b(1) & 0x3F), 2, true};
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2)) {
      return {char32_t(b0 & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3, true};
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3)) {
      return {char32_t(b0 & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 | char32_t(b(2) & 0x3F) << 6 |
                  (b(3) & 0x3F),
              4, true};
    }
  }
  return {0xFFFD, 1, false};
}

}  // namespace nookery
