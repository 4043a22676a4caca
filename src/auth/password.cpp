// bcrypt password hashes through libxcrypt.
#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "auth/auth.hpp"
#include "auth/codec.hpp"
#include "core/wire_texts.hpp"

namespace nookery {
namespace {

constexpr std::size_t kHashLength = 60;
constexpr std::size_t kDigestOffset = 29;  // "$2a$10$" and 22 characters of salt
constexpr int kCost = 10;
constexpr std::string_view kAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The key and its schedule pass through these buffers; wipe them on every way out.
struct Scratch {
  std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
  std::string phrase;
  ~Scratch() {
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    if (!phrase.empty()) OPENSSL_cleanse(phrase.data(), phrase.size());
  }
};

// Computes with the "$2b$" rules whatever the stored variant says: for keys of at most 72 bytes
// the three variants are one computation, and hashes stored by other programs were made so.
// libxcrypt's own "$2a$" adds a countermeasure for some 8-bit keys ("\xff\xff\xa3") that would
// make those hashes differ.
std::optional<std::string> bcrypt(std::string_view password, std::string setting) {
  setting[2] = 'b';
  Scratch s;
  // crypt reads a C string: a key stops at its first NUL byte.
  s.phrase.assign(password.substr(0, kMaxPasswordBytes));
  const char* out = crypt_rn(s.phrase.c_str(), setting.c_str(), s.data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') return std::nullopt;
  std::string hash(out);
  if (hash.size() != kHashLength) return std::nullopt;
  return hash;
}

std::string openSslError(std::string_view what) {
  char buf[256];
  unsigned long code = ERR_get_error();
  if (code == 0) return std::string(what) + " failed";
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

}  // namespace

namespace authcodec {

bool IsBcryptHash(std::string_view h) {
  if (h.size() != kHashLength) return false;
  if (h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$') return false;
  if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return false;
  if (h[4] < '0' || h[4] > '9' || h[5] < '0' || h[5] > '9') return false;
  int cost = (h[4] - '0') * 10 + (h[5] - '0');
  if (cost < 4 || cost > 31) return false;
  return h.substr(7).find_first_not_of(kAlphabet) == std::string_view::npos;
}

}  // namespace authcodec

namespace {

Result<std::string> generateHash(std::string_view password) {
  unsigned char salt[16];
  if (RAND_bytes(salt, sizeof salt) != 1) return fail(Error::other(openSslError("RAND_bytes")));
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* made = crypt_gensalt_rn("$2b$", kCost, reinterpret_cast<const char*>(salt), sizeof salt,
                                      setting, sizeof setting);
  OPENSSL_cleanse(salt, sizeof salt);
  if (made == nullptr) {
    return fail(Error::other("crypt_gensalt: " + std::error_code(errno, std::generic_category()).message()));
  }
  auto hash = bcrypt(password, setting);
  if (!hash) return fail(Error::other("bcrypt: hashing failed"));
  (*hash)[2] = 'a';  // same computation, stored under the customary "$2a$" label
  return *hash;
}

bool isCorrect(std::string_view password, std::string_view hash) {
  if (!authcodec::IsBcryptHash(hash)) return false;
  auto computed = bcrypt(password, std::string(hash));
  if (!computed) return false;
  // Only the digest is compared: libxcrypt re-encodes a salt whose last character carries
  // unused bits, and such hashes are valid elsewhere.
  return CRYPTO_memcmp(computed->data() + kDigestOffset, hash.data() + kDigestOffset,
                       kHashLength - kDigestOffset) == 0;
}

}  // namespace

Result<std::string> Auth::GeneratePasswordHash(std::string_view password) const {
  if (password.size() > kMaxPasswordBytes) return fail(Error::refused(std::string(wire::kPasswordTooLong)));
  if (hashing_ != nullptr) return hashing_->run([password] { return generateHash(password); });
  return generateHash(password);
}

bool Auth::IsCorrectPassword(std::string_view password, std::string_view hash) const {
  if (hashing_ != nullptr) return hashing_->run([password, hash] { return isCorrect(password, hash); });
  return isCorrect(password, hash);
}

}  // namespace nookery
