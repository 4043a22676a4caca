#include "config/int_literal.hpp"

#include <limits>

namespace nookery::config {
namespace {

constexpr char kHex[] = "0123456789abcdef";

char lower(char c) {
  return static_cast<char>(c | ('x' - 'X'));
}

struct Rune {
  char32_t value;
  std::size_t width;
  bool valid;
};

// UTF-8 decoding with the same rejections as Go: overlong forms, surrogates, beyond U+10FFFF.
Rune decodeRune(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) return {b0, 1, true};
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return {char32_t(b0 & 0x1F) << 6 | (b(1) & 0x3F), 2, true};
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2))
      return {char32_t(b0 & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3))
      return {char32_t(b0 & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 | char32_t(b(2) & 0x3F) << 6 |
                  (b(3) & 0x3F),
              4, true};
  }
  return {0xFFFD, 1, false};
}

// Close to Go's unicode.IsPrint: controls, separators other than the blank, format characters,
// private use and noncharacters are escaped. Unassigned code points are not tracked.
bool isPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB))
    return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xF0000) return false;
  return true;
}

std::string numError(std::string_view text, const char* reason) {
  return "strconv.ParseInt: parsing " + QuoteText(text) + ": " + reason;
}

// Underscores only between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

std::expected<std::int64_t, std::string> ParseIntLiteral(std::string_view text) {
  const std::string_view whole = text;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::unexpected(numError(whole, "invalid syntax"));

  const std::string_view digitsWithPrefix = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  bool outOfRange = false;
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return std::unexpected(numError(whole, "invalid syntax"));
    }
    if (d >= base) return std::unexpected(numError(whole, "invalid syntax"));
    // Overflow is reported at the first digit that causes it, before later digits are looked at.
    if (n >= cutoff || n * base > kMax - d) {
      outOfRange = true;
      break;
    }
    n = n * base + d;
  }
  if (!outOfRange && underscores && !underscoreOK(digitsWithPrefix))
    return std::unexpected(numError(whole, "invalid syntax"));

  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (outOfRange || (!neg && n >= kLimit) || (neg && n > kLimit))
    return std::unexpected(numError(whole, "value out of range"));
  if (neg) return n == kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  auto hex = [&](const char* prefix, std::uint32_t v, int digits) {
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  };
  while (!text.empty()) {
    const Rune r = decodeRune(text);
    if (!r.valid) {
      hex("\\x", static_cast<unsigned char>(text[0]), 2);
    } else if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += static_cast<char>(r.value);
    } else if (isPrint(r.value)) {
      out.append(text.substr(0, r.width));
    } else {
      switch (r.value) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r.value < 0x20 || r.value == 0x7F) {
            hex("\\x", r.value, 2);
          } else if (r.value < 0x10000) {
            hex("\\u", r.value, 4);
          } else {
            hex("\\U", r.value, 8);
          }
      }
    }
    text.remove_prefix(r.width);
  }
  out += '"';
  return out;
}

}  // namespace nookery::config
