#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "core/utf8.hpp"

namespace nookery::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void escapeByte(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

}  // namespace

void WriteString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      Rune r = DecodeRune(s.substr(i));
      if (r.valid) {
        out.append(s.substr(i, r.width));
      } else {
        out += "\xEF\xBF\xBD";  // U+FFFD for each invalid byte
      }
      i += r.width;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      case '<':
      case '>':
      case '&':
        escapeByte(out, c);
        break;
      default:
        if (c < 0x20) {
          escapeByte(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void Writer::value(double v) {
  sep();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
}

}  // namespace nookery::json
