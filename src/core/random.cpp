#include "core/random.hpp"

#include <openssl/rand.h>

#include <array>
#include <string_view>

namespace nookery {
namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The largest multiple of 62 that fits a byte: bytes at or above it are dropped, so every
// character is equally likely.
constexpr unsigned kLimit = 256 / kAlphabet.size() * kAlphabet.size();

}  // namespace

Result<std::string> GenerateRandomString(std::size_t n) {
  std::string out;
  out.reserve(n);
  std::array<unsigned char, 64> buf{};
  while (out.size() < n) {
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
      return fail(Error::other("random: the secure generator failed"));
    }
    for (unsigned char b : buf) {
      if (b >= kLimit) continue;
      out += kAlphabet[b % kAlphabet.size()];
      if (out.size() == n) break;
    }
  }
  return out;
}

}  // namespace nookery
