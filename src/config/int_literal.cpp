/*
 * Turns the text of an integer setting into a signed 64-bit value, or into an error text that
 * quotes the input. ParseIntLiteral strips the sign, picks the base from the prefix and gathers
 * the magnitude unsigned, then checks the underscores and last the signed range. Its failures go
 * through numError, which quotes the whole original text by way of QuoteText, so sign and prefix
 * stay visible. QuoteText relies on isPrint to choose what is escaped.
 */
#include "config/int_literal.hpp"

#include "core/utf8.hpp"

#include <limits>

namespace nookery::config {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Setting bit 0x20 brings only A-Z and a-z into the range a-z, so comparing the result with a
// letter never matches another byte.
char lower(char c) {
  return static_cast<char>(c | ('x' - 'X'));
}

// Printable for the quoted texts: controls, separators other than the blank, format characters,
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
  // The class of the previous character: '^' at the start, '0' for a digit or base prefix, '_' for
  // an underscore, '!' for anything else. So "0x_1f" passes, while "_1", "1__2" and "1_" fail.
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

  // Keeps the prefix for underscoreOK, which must see it to allow an underscore directly after it.
  const std::string_view digitsWithPrefix = s;
  unsigned base = 10;
  // A prefix counts only with something after it: "0x" alone is taken as octal and fails on the x.
  // "010" gives 8, "08" is invalid, and "0" leaves no digits and yields 0.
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
  // The smallest n whose product with base no longer fits 64 bits, 1844674407370955162 for base
  // 10. Testing against it first keeps n * base from wrapping in the second test.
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

  // The negative side reaches one further: -9223372036854775808 is accepted, the same number
  // without the sign is out of range.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (outOfRange || (!neg && n >= kLimit) || (neg && n > kLimit))
    return std::unexpected(numError(whole, "value out of range"));
  // A magnitude of 2^63 has no positive int64_t form to negate, so it returns the minimum
  // directly.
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
    const Rune r = DecodeRune(text);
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
