/*
 * Builds a user update from optional texts, trimming Unicode white space at both ends first.
 * TrimWhiteSpace decodes one character at a time with DecodeFirst and stops at the first that is
 * malformed or not white space.
 */
#include "mappers/user.hpp"

namespace nookery::mappers {
namespace {

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the well-formed UTF-8 sequence at the start of s and its code point; 0 when malformed.
std::size_t DecodeFirst(std::string_view s, char32_t& out) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  // Bytes 0x80 to 0xC1 cannot start a sequence: they are continuation bytes or leads of overlong
  // two-byte forms.
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || len > s.size() || b0 > 0xF4) return 0;
  // The mask keeps the lead byte's payload: for E3 80 80, 0x7F >> 3 is 0x0F, leaving 3, and two
  // six-bit shifts give U+3000.
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  out = c;
  return len;
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view s) {
  for (;;) {
    char32_t c = 0;
    const std::size_t n = DecodeFirst(s, c);
    if (n == 0 || !IsWhiteSpace(c)) break;
    s.remove_prefix(n);
  }
  // Every white-space character is at most three bytes long.
  for (;;) {
    bool trimmed = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      char32_t c = 0;
      const std::string_view tail = s.substr(s.size() - n);
      // The decoded length must equal n, so that the tail is exactly one character and not a
      // shorter one followed by other bytes.
      if (DecodeFirst(tail, c) == n && IsWhiteSpace(c)) {
        s.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  return s;
}

models::UpdateUserRequest ConvertToUpdateUserRequestModel(std::int64_t id,
                                                          std::optional<std::string_view> username,
                                                          std::optional<std::string_view> password) {
  models::UpdateUserRequest out;
  out.ID = id;
  // Absent, empty and blank texts all end up empty here, and the field is then left unset.
  const std::string_view name = TrimWhiteSpace(username.value_or(""));
  const std::string_view pass = TrimWhiteSpace(password.value_or(""));
  if (!name.empty()) out.Username = std::string(name);
  if (!pass.empty()) out.Password = std::string(pass);
  return out;
}

}  // namespace nookery::mappers
