// Bearer token verification. The first byte picks the mode:
//   0: the rest is a token as sent;
//   1: the rest is "header JSON\nclaims JSON", signed here with the right key, so the decoders
//      and the claim checks are reached; the signature must then never be the complaint;
//   2: as 1, then one byte of the signature is changed: the token must be refused.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "auth/auth.hpp"
#include "auth/codec.hpp"
#include "fuzz.hpp"

using namespace nookery;

namespace {

constexpr std::string_view kKey = "fuzz-secret-key";
constexpr std::int64_t kNow = 1'700'000'000;

const Auth& TheAuth() {
  static const Env env([] {
    EnvValues v;
    v.JWTSecretKey = std::string(kKey);
    v.JWTLifeTime = 3600;
    return v;
  }());
  static const Auth auth(env);
  return auth;
}

std::string Sign(std::string_view signingInput) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()),
       reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), md, &len);
  return authcodec::EncodeSegment(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  std::string_view rest = fuzz::Text(data + 1, size - 1);
  if (mode == 0) {
    auto v = TheAuth().Verify(rest, kNow);
    if (v) {
      FUZZ_CHECK(v->raw == rest);
    } else {
      FUZZ_CHECK(v.error().status() == 403 && !v.error().text().empty());
    }
    return 0;
  }

  const std::string_view header = fuzz::FirstLine(rest);
  std::string token = authcodec::EncodeSegment(header) + "." + authcodec::EncodeSegment(rest);
  std::string signature = Sign(token);
  if (mode == 2) signature[signature.size() / 2] = signature[signature.size() / 2] == 'A' ? 'B' : 'A';
  token += "." + signature;
  auto v = TheAuth().Verify(token, kNow);
  if (mode == 1) {
    if (!v) FUZZ_CHECK(v.error().text() != "signature is invalid");
  } else {
    FUZZ_CHECK(!v);
  }
  return 0;
}
