/*
 * Escapes text for quoted, one-line output: control bytes, backslash and double quote become \xNN,
 * so a newline prints as \x0a.
 */
#include <cstdio>

#include "admin/admin.hpp"

namespace nookery::admin {

std::string Printable(std::string_view s) {
  std::string out;
  for (const char c : s) {
    // Unsigned, because a negative char from UTF-8 text would pass the test for control bytes.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '\\' || c == '"') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace nookery::admin
