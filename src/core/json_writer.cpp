#include "core/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/utf8.hpp"

namespace nookery::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void escapeByte(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Bytes that go out as they are: printable ASCII other than the quote, the backslash and the
// three HTML-significant characters. Everything else takes the slow path below.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}();

// True when one of the eight bytes of w needs the slow path: a control character, a byte of
// a multi-byte sequence, or one of the five characters above. Bit tricks from "Bit Twiddling
// Hacks" (haszero/hasless), exact for the question "is there any such byte".
bool NeedsCare(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t special = hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\')) |
                                hasZero(w ^ (kOnes * '<')) | hasZero(w ^ (kOnes * '>')) |
                                hasZero(w ^ (kOnes * '&'));
  const std::uint64_t control = (w - kOnes * 0x20) & ~w & kHigh;
  return (special | control | (w & kHigh)) != 0;
}

}  // namespace

bool IsPlainFast(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::uint64_t w;
  if (n < 8) {
    unsigned plain = 1;
    for (std::size_t i = 0; i < n; ++i)
      plain &= static_cast<unsigned>(kPlain[static_cast<unsigned char>(p[i])]);
    return plain != 0;
  }
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (NeedsCare(w)) return false;
  }
  std::memcpy(&w, p + n - 8, 8);  // the last bytes, overlapping the word before
  return !NeedsCare(w);
}

bool IsPlain(std::string_view s) {
  for (char c : s) {
    if (!kPlain[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

void WriteString(std::string& out, std::string_view s) {
  out += '"';
  // Runs of bytes that need no change are copied in one piece.
  std::size_t run = 0, i = 0;
  while (i < s.size()) {
    // Eight plain bytes at a time; most text has nothing to escape.
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (NeedsCare(w)) break;
      i += 8;
    }
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const Rune r = DecodeRune(s.substr(i));
      if (r.valid) {
        i += r.width;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";  // U+FFFD for each invalid byte
      run = ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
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
      default:  // "<", ">", "&" and the other control characters
        escapeByte(out, c);
    }
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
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
