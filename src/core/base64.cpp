/*
 * Decodes base64 one character at a time through a table chosen by alphabet, gathering six bits
 * each in acc and emitting three bytes per four characters. Complete padding ends the main loop,
 * after which a second loop accepts nothing but permitted line breaks. The closing checks judge an
 * unfinished quantum before its last one or two bytes are written.
 */
#include "core/base64.hpp"

#include <array>

namespace nookery {
namespace {

constexpr std::array<signed char, 256> Values(bool url) {
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<signed char, 256> v{};
  for (auto& x : v) x = -1;
  for (std::size_t i = 0; i < kLetters.size(); ++i)
    v[static_cast<unsigned char>(kLetters[i])] = static_cast<signed char>(i);
  v[static_cast<unsigned char>(url ? '-' : '+')] = 62;
  v[static_cast<unsigned char>(url ? '_' : '/')] = 63;
  return v;
}
constexpr auto kStandard = Values(false);
constexpr auto kUrl = Values(true);

bool IsLineBreak(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

std::expected<std::string, std::size_t> Base64Decode(std::string_view in, Base64Form form) {
  const auto& value = form.url ? kUrl : kStandard;
  std::string out;
  // Three bytes per full quantum plus at most two from an unpadded rest: seven characters need 3 +
  // 2.
  out.reserve(in.size() / 4 * 3 + 2);
  unsigned acc = 0;
  int have = 0;     // sextets in the current quantum
  int padding = 0;  // "=" seen in the current quantum
  std::size_t pos = 0;
  for (; pos < in.size(); ++pos) {
    const char c = in[pos];
    if (form.skipLineBreaks && IsLineBreak(c)) continue;
    if (form.padded && c == '=') {
      // Padding may only fill the third and fourth places of the last quantum.
      if (have + padding < 2) return std::unexpected(pos);
      if (++padding + have == 4) {
        ++pos;
        break;
      }
      continue;
    }
    const int v = value[static_cast<unsigned char>(c)];
    // Data after "=" is refused here, and so is "=" itself in the unpadded form, where its table
    // value is -1.
    if (padding > 0 || v < 0) return std::unexpected(pos);
    acc = acc << 6 | static_cast<unsigned>(v);
    if (++have == 4) {
      out +=
          {static_cast<char>(acc >> 16), static_cast<char>((acc >> 8) & 255), static_cast<char>(acc & 255)};
      acc = 0;
      have = 0;
    }
  }
  for (; pos < in.size(); ++pos) {
    if (!(form.skipLineBreaks && IsLineBreak(in[pos]))) return std::unexpected(pos);
  }
  if (have + padding == 0) return out;
  if (form.padded ? have + padding != 4 : have == 1)
    return std::unexpected(form.padded ? in.size() : in.size() - 1);
  // Two sextets hold 12 bits, the upper eight being the byte: "QQ==" leaves acc at 1040, and 1040
  // >> 4 is 65, "A".
  if (have == 2) {
    out.push_back(static_cast<char>((acc >> 4) & 255));
  } else if (have == 3) {
    out += {static_cast<char>((acc >> 10) & 255), static_cast<char>((acc >> 2) & 255)};
  }
  return out;
}

}  // namespace nookery
