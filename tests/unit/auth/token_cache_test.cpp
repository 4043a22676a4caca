/*
 * Checks that TokenCache gives the same verdicts as Auth::Verify while holding no more entries
 * than its limit. Tokens are signed here with HMAC-SHA256, so a test can choose the claims, the
 * key and any damage. They then go through judge(), which asks both sides about the same token at
 * the same time and returns the verdict as text. Each test has its own cache, and the order of its
 * calls matters, since earlier calls decide what is remembered.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "auth/auth.hpp"
#include "auth/codec.hpp"
#include "auth/token_cache.hpp"

namespace nookery {
namespace {

// Verify takes the time as an argument, so the tests count from this fixed second and not from the
// real clock.
constexpr std::int64_t kNow = 1700000000;
constexpr const char* kKey = "cache-secret";
constexpr const char* kHs256 = R"({"alg":"HS256","typ":"JWT"})";

// The MAC covers the encoded "header.claims" text, not the JSON itself. Passing another key yields
// a well-formed token whose signature does not match.
std::string sign(std::string_view claims, std::string_view key = kKey) {
  std::string input = authcodec::EncodeSegment(kHs256) + "." + authcodec::EncodeSegment(claims);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), md, &len);
  // The length is passed because the digest is binary and may contain zero bytes.
  return input + "." + authcodec::EncodeSegment(std::string(reinterpret_cast<const char*>(md), len));
}

std::string claims(std::string_view fields) {
  return "{" + std::string(fields) + "}";
}

class TokenCacheTest : public ::testing::Test {
 protected:
  static Env makeEnv() {
    EnvValues v;
    // Has to equal the default key of sign(), or the tokens meant to be good would be refused.
    v.JWTSecretKey = kKey;
    v.JWTLifeTime = 3600;
    return Env(std::move(v));
  }
  // The cache's answer beside Verify's own, which it must always equal.
  std::string judge(TokenCache& cache, const std::string& token, std::int64_t now) {
    auto direct = auth_.Verify(token, now);
    auto cached = cache.Verify(token, now);
    // The checks in this helper are EXPECT ones, since the ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_EQ(bool(direct), bool(cached)) << token;
    if (!cached) {
      EXPECT_EQ(cached.error().status(), 403);
      // Reading direct.error() is valid only if the direct check failed too; a disagreement has
      // already been recorded above.
      if (!direct) {
        EXPECT_EQ(cached.error().text(), direct.error().text());
      }
      return cached.error().text();
    }
    // The cached result holds a pointer to the token, hence the second dereference, while direct
    // holds the token itself.
    EXPECT_EQ((*cached)->raw, token);
    if (direct) {
      EXPECT_EQ((*cached)->claims, direct->claims);
    }
    return "<accepted>";
  }

  Env env_ = makeEnv();
  Auth auth_{env_};
};

TEST_F(TokenCacheTest, ARememberedTokenIsJudgedAgainstTheClockOnEveryUse) {
  TokenCache cache(auth_);
  const std::string token = sign(claims(R"("exp":)" + std::to_string(kNow + 10) + R"(,"name":"ann")"));
  EXPECT_EQ(judge(cache, token, kNow), "<accepted>");
  // The token is now stored, so the calls below test a remembered entry at later times.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(judge(cache, token, kNow + 9), "<accepted>");
  // The expiry second itself is already too late: with exp at kNow + 10, the last accepted time is
  // kNow + 9.
  EXPECT_EQ(judge(cache, token, kNow + 10), "Token is expired");
  EXPECT_EQ(judge(cache, token, kNow + 1000), "Token is expired");

  // Not yet valid before its issue or start time, valid again once that comes.
  const std::string later = sign(claims(R"("nbf":)" + std::to_string(kNow) + R"(,"iat":)" +
                                        std::to_string(kNow - 5) + R"(,"name":"ann")"));
  EXPECT_EQ(judge(cache, later, kNow), "<accepted>");
  EXPECT_EQ(judge(cache, later, kNow - 1), "Token is not valid yet");
  // Here both limits fail, as iat is kNow - 5 and nbf is kNow, and the text for nbf wins.
  EXPECT_EQ(judge(cache, later, kNow - 6), "Token is not valid yet");
  EXPECT_EQ(judge(cache, later, kNow + 1), "<accepted>");
}

TEST_F(TokenCacheTest, OnlyCorrectlySignedValidTokensEnter) {
  TokenCache cache(auth_);
  const std::string good = sign(claims(R"("exp":)" + std::to_string(kNow + 60) + R"(,"name":"ann")"));
  const std::string forged =
      sign(claims(R"("exp":)" + std::to_string(kNow + 60) + R"(,"name":"ann")"), "other");
  const std::string expired = sign(claims(R"("exp":)" + std::to_string(kNow - 1) + R"(,"name":"ann")"));
  // The same claims and header with one signature byte changed.
  std::string flipped = good;
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  // The second round meets a cache that already holds the good and the expired token, so the
  // verdicts must not depend on what was stored before.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(judge(cache, forged, kNow), "signature is invalid");
    EXPECT_EQ(judge(cache, flipped, kNow), "signature is invalid");
    EXPECT_EQ(judge(cache, expired, kNow), "Token is expired");
    // This time lies before exp, so the token is accepted and enters the cache.
    EXPECT_EQ(judge(cache, expired, kNow - 100), "<accepted>") << "valid at that time";
    EXPECT_EQ(judge(cache, expired, kNow), "Token is expired") << "remembered, still judged now";
    EXPECT_EQ(judge(cache, good, kNow), "<accepted>");
    // A cached good token does not vouch for its truncation or for one with a suffix.
    EXPECT_EQ(judge(cache, good.substr(0, good.size() - 1), kNow), "signature is invalid");
    // A signature of 32 bytes takes 43 characters; one more makes 44, which decode to 33 bytes and
    // cannot match.
    EXPECT_EQ(judge(cache, good + "A", kNow), "signature is invalid");
  }
  EXPECT_EQ(cache.size(), 2u);  // good, and expired from when it was valid
}

TEST_F(TokenCacheTest, StaysWithinItsBound) {
  // Fifty distinct tokens against eight places force entries out many times over.
  TokenCache cache(auth_, 8);
  std::vector<std::string> tokens;
  for (int i = 0; i < 50; ++i) {
    tokens.push_back(
        sign(claims(R"("exp":)" + std::to_string(kNow + 60) + R"(,"name":"u)" + std::to_string(i) + "\"")));
    EXPECT_EQ(judge(cache, tokens.back(), kNow), "<accepted>");
    EXPECT_LE(cache.size(), 8u);
  }
  // Dropped ones verify again as they did at first.
  for (const auto& t : tokens) EXPECT_EQ(judge(cache, t, kNow), "<accepted>");
  EXPECT_LE(cache.size(), 8u);
  // With no room at all the verdict must still be delivered, though nothing is kept.
  TokenCache none(auth_, 0);
  EXPECT_EQ(judge(none, tokens[0], kNow), "<accepted>");
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
}  // namespace nookery
