// HS256 bearer tokens: issuing, and the guard's verification with its failure texts.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "auth/auth.hpp"
#include "auth/codec.hpp"
#include "core/json_writer.hpp"
#include "models/user.hpp"

namespace nookery {
namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

// Every signing method name a token may carry; a known one other than HS256 is refused with its
// own text, an unknown one with another.
constexpr std::array<std::string_view, 14> kKnownMethods = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
    "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA", "none",
};

std::optional<std::string> hmacSha256(std::string_view key, std::string_view data) {
  static const unsigned char kEmpty = 0;  // HMAC() wants a pointer even for an empty key
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), md, &len) == nullptr) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::unexpected<Error> refuse(std::string text) {
  return httpError(403, std::move(text));
}

bool startsWithBearer(std::string_view token) {
  constexpr std::string_view kPrefix = "bearer ";
  if (token.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = token[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// The expiry as it is compared: the claim is a double, split into int64 seconds (a value out
// of range becomes the smallest int64, as the x86-64 conversion gives it) and nanoseconds,
// truncated to the second and counted from 0001-01-01 with two's-complement wrap-around. Absurd
// values are thus refused or accepted by fixed rules, without undefined behaviour.
std::int64_t goClock(std::int64_t unixSeconds) {
  constexpr std::uint64_t kUnixToInternal = 62135596800;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(unixSeconds) + kUnixToInternal);
}

std::int64_t goClock(double unixSeconds) {
  double whole = std::trunc(unixSeconds);
  if (!(whole >= -0x1p63 && whole < 0x1p63)) return goClock(std::numeric_limits<std::int64_t>::min());
  auto seconds = static_cast<std::int64_t>(whole);
  // A negative fraction borrows a second, unless it is below one nanosecond.
  if (static_cast<std::int64_t>((unixSeconds - whole) * 1e9) < 0) --seconds;
  return goClock(seconds);
}

enum class TimeClaim { Exp, Iat, Nbf };

// A claim that is absent or 0 is not checked; one that is not a number always fails.
bool timeClaimHolds(const boost::json::object& claims, std::string_view name, TimeClaim kind,
                    std::int64_t now) {
  const boost::json::value* v = claims.if_contains(name);
  if (v == nullptr) return true;
  double seconds = 0;
  if (v->is_int64()) {
    seconds = static_cast<double>(v->get_int64());
  } else if (v->is_uint64()) {
    seconds = static_cast<double>(v->get_uint64());
  } else if (v->is_double()) {
    seconds = v->get_double();
  } else {
    return false;
  }
  if (seconds == 0) return true;
  std::int64_t claim = goClock(seconds);
  std::int64_t current = goClock(now);
  return kind == TimeClaim::Exp ? current < claim : claim <= current;
}

}  // namespace

std::optional<std::string_view> TimeClaimsFailure(const boost::json::object& claims,
                                                  std::int64_t nowSeconds) {
  // When several time claims fail, the last one checked names the failure.
  std::optional<std::string_view> failure;
  if (!timeClaimHolds(claims, "exp", TimeClaim::Exp, nowSeconds)) failure = "Token is expired";
  if (!timeClaimHolds(claims, "iat", TimeClaim::Iat, nowSeconds)) failure = "Token used before issued";
  if (!timeClaimHolds(claims, "nbf", TimeClaim::Nbf, nowSeconds)) failure = "Token is not valid yet";
  return failure;
}

Result<std::string> Auth::GenerateToken(const User& user) const {
  using namespace std::chrono;
  return GenerateToken(user, floor<seconds>(system_clock::now()).time_since_epoch().count());
}

Result<std::string> Auth::GenerateToken(const User& user, std::int64_t now) const {
  std::int64_t lifetime = env_.GetJWTLifetime();
  std::int64_t exp = 0;
  if (__builtin_add_overflow(now, lifetime, &exp)) {
    exp = lifetime > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }

  std::string claims = "{\"exp\":" + std::to_string(exp) + ",\"name\":";
  json::WriteString(claims, user.Username);
  claims += '}';

  std::string token = authcodec::EncodeSegment(kHeader);
  token += '.';
  token += authcodec::EncodeSegment(claims);
  auto signature = hmacSha256(env_.GetJWTSecretKey(), token);
  if (!signature) return fail(Error::other("HMAC-SHA256 signing failed"));
  token += '.';
  token += authcodec::EncodeSegment(*signature);
  return token;
}

// The checks run in a fixed order (segments; header and claims decoded; signing method; time
// claims; signature, which outranks a failed time claim), so that a token failing several of
// them is always refused with the same text.
Result<VerifiedToken> Auth::Verify(std::string_view token, std::int64_t nowSeconds) const {
  std::size_t dot1 = token.find('.');
  std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return refuse("token contains an invalid number of segments");
  }
  std::string_view headerPart = token.substr(0, dot1);
  std::string_view claimsPart = token.substr(dot1 + 1, dot2 - dot1 - 1);
  std::string_view signaturePart = token.substr(dot2 + 1);

  auto headerBytes = authcodec::DecodeSegment(headerPart);
  if (!headerBytes) {
    if (startsWithBearer(token)) return refuse("tokenstring should not contain 'bearer '");
    return refuse(headerBytes.error());
  }
  auto header = authcodec::DecodeHeader(*headerBytes);
  if (!header) return refuse(header.error());
  auto claimsBytes = authcodec::DecodeSegment(claimsPart);
  if (!claimsBytes) return refuse(claimsBytes.error());
  auto claims = authcodec::DecodeClaims(*claimsBytes);
  if (!claims) return refuse(claims.error());

  const boost::json::value* alg = header->if_contains("alg");
  if (alg == nullptr || !alg->is_string()) return refuse("signing method (alg) is unspecified.");
  std::string_view method = alg->get_string();
  bool known = false;
  for (auto m : kKnownMethods) known = known || m == method;
  if (!known) return refuse("signing method (alg) is unavailable.");
  if (method != "HS256") return refuse("Unexpected jwt signing method=" + std::string(method));

  const std::optional<std::string_view> claimsFailure = TimeClaimsFailure(*claims, nowSeconds);

  // A signature problem outranks any claims failure.
  auto given = authcodec::DecodeSegment(signaturePart);
  if (!given) return refuse(given.error());
  auto expected = hmacSha256(env_.GetJWTSecretKey(), token.substr(0, dot2));
  if (!expected) return refuse("HMAC-SHA256 verification failed");
  if (given->size() != expected->size() ||
      CRYPTO_memcmp(given->data(), expected->data(), expected->size()) != 0) {
    return refuse("signature is invalid");
  }
  if (claimsFailure) return refuse(std::string(*claimsFailure));

  return VerifiedToken{std::string(token), std::move(*header), std::move(*claims)};
}

const boost::json::object& GetClaims(const VerifiedToken& token) {
  return token.claims;
}

}  // namespace nookery
