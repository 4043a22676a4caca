// base64url segments of a compact token.
#include <array>
#include <cstdint>

#include "auth/codec.hpp"
#include "core/base64.hpp"

namespace nookery::authcodec {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::unexpected<std::string> corrupt(std::size_t at) {
  return std::unexpected("illegal base64 data at input byte " + std::to_string(at));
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

// Unpadded base64url read leniently: CR and LF are skipped, unused trailing bits are ignored,
// "=" is an illegal byte; the failure names the offset of the byte that cannot be read.
std::expected<std::string, std::string> DecodeSegment(std::string_view src) {
  auto out = Base64Decode(src, {.url = true, .padded = false, .skipLineBreaks = true});
  if (!out) return corrupt(out.error());
  return std::move(*out);
}

}  // namespace nookery::authcodec
