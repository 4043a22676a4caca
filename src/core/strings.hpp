/*
 * Inline helpers that work on bytes and keep no state: comparing and lowering go through
 * std::tolower, while the blank, hex and decimal checks compare characters directly and so ignore
 * the locale.
 */
#pragma once
// Small text helpers: ASCII letter case, blanks, hex digits, decimal integers.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nookery {

inline bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for most negative values, so a char above 0x7F must become an
    // unsigned char first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

inline std::string ToLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text and lives no longer than it; all blanks give an
// empty view.
inline std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The value of one hexadecimal digit, or -1.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class IntParse { Ok, Syntax, Range };

// A signed 64-bit decimal: optional '+' or '-', then digits only.
inline IntParse ParseDecimal(std::string_view text, std::int64_t& out) {
  std::string_view d = text;
  bool neg = false;
  if (!d.empty() && (d.front() == '+' || d.front() == '-')) {
    neg = d.front() == '-';
    d.remove_prefix(1);
  }
  if (d.empty()) return IntParse::Syntax;
  for (char c : d) {
    if (c < '0' || c > '9') return IntParse::Syntax;
  }
  // std::from_chars accepts '-' but not '+', so only the minus goes back on. It must be there
  // before converting: "-9223372036854775808" fits, while the same digits without it give Range
  // and leave out unchanged.
  std::string s = neg ? "-" + std::string(d) : std::string(d);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range) return IntParse::Range;
  return ec == std::errc() && end == s.data() + s.size() ? IntParse::Ok : IntParse::Syntax;
}

}  // namespace nookery
