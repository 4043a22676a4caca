// base64url segments of a compact token.
#include <array>
#include <cstdint>

#include "auth/codec.hpp"

namespace nookery::authcodec {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> makeDecodeMap() {
  std::array<std::int8_t, 256> map{};
  for (auto& v : map) v = -1;
  for (int i = 0; i < 64; ++i) map[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return map;
}
constexpr auto kDecodeMap = makeDecodeMap();

std::unexpected<std::string> corrupt(std::size_t at) {
  return std::unexpected("illegal base64 data at input byte " + std::to_string(at));
}

bool isNewline(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace

std::string EncodeSegment(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    if (rest == 2) out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

// Unpadded base64url, not strict: CR and LF are skipped, unused trailing bits are ignored, "="
// is an illegal character. The byte offsets in the error texts count the input as given.
std::expected<std::string, std::string> DecodeSegment(std::string_view src) {
  std::string out;
  out.reserve(src.size() / 4 * 3 + 2);
  std::size_t si = 0;
  while (si < src.size()) {
    std::uint32_t dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return out;
        if (j == 1) return corrupt(si - 1);
        dlen = j;
        break;
      }
      char in = src[si++];
      std::int8_t v = kDecodeMap[static_cast<unsigned char>(in)];
      if (v >= 0) {
        dbuf[j] = static_cast<std::uint32_t>(v);
        continue;
      }
      if (isNewline(in)) {
        --j;
        continue;
      }
      return corrupt(si - 1);
    }
    std::uint32_t val = dbuf[0] << 18 | dbuf[1] << 12 | dbuf[2] << 6 | dbuf[3];
    out += static_cast<char>(val >> 16 & 0xFF);
    if (dlen >= 3) out += static_cast<char>(val >> 8 & 0xFF);
    if (dlen == 4) out += static_cast<char>(val & 0xFF);
  }
  return out;
}

}  // namespace nookery::authcodec
