/*
 * Checks how Auth signs and verifies tokens, down to the exact text of each refusal. Helpers build
 * tokens from any JSON text with a separate HMAC computation, so malformed headers and claims can
 * be correctly signed and reach the check under test. Those tokens are judged at a fixed time,
 * while tokens from GenerateToken carry the real time and are judged around it. Several refused
 * tokens have more than one fault, and the text expected for them fixes which check speaks first:
 * a bad signature, for one, is reported ahead of expired claims.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <string>

#include "auth/auth.hpp"
#include "auth/codec.hpp"
#include "models/user.hpp"

namespace nookery {
namespace {

// The present moment for hand-made tokens. Limits are written as offsets from it, so the boundary
// cases do not depend on when the test runs.
constexpr std::int64_t kNow = 1700000000;
constexpr const char* kKey = "test-secret";
constexpr const char* kHs256 = R"({"alg":"HS256","typ":"JWT"})";

// Returns the raw digest of 32 bytes, not hex. The length is given explicitly because the digest
// may contain zero bytes.
std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

// A compact token over the given JSON texts, signed with HS256.
std::string sign(std::string_view header, std::string_view claims, std::string_view key = kKey) {
  // The header is taken as it comes, without being parsed, and the signature covers the encoded
  // form of both parts.
  std::string input = authcodec::EncodeSegment(header) + "." + authcodec::EncodeSegment(claims);
  return input + "." + authcodec::EncodeSegment(hmacSha256(key, input));
}

// Adds the braces only. The fields must already be valid JSON members if the claims are meant to
// parse.
std::string claimsAt(std::string_view fields) {
  return "{" + std::string(fields) + "}";
}
// Gives bare digits, at(60) being 1700000060, so a caller can append ".5" for a fraction or put
// quotes around them to make the value a text.
std::string at(std::int64_t offset) {
  return std::to_string(kNow + offset);
}

// Drops the fraction of the second, as exp counts whole seconds. Two readings around a call
// therefore bracket the second in which it ran.
std::int64_t unixNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Sets the name alone, for tests in which the other fields do not matter.
User named(std::string username) {
  User u;
  u.Username = std::move(username);
  return u;
}

// Returns the decoded claims JSON. The token needs both dots: in "x.yz.s" they stand at 1 and 4,
// so the part starts at 2 and has 4 - 1 - 1 = 2 characters.
std::string middlePart(const std::string& token) {
  auto first = token.find('.');
  auto second = token.find('.', first + 1);
  auto decoded = authcodec::DecodeSegment(token.substr(first + 1, second - first - 1));
  // A segment that does not decode becomes a visible marker, so the caller's comparison fails with
  // readable text.
  return decoded.value_or("<undecodable>");
}

class TokenTest : public ::testing::Test {
 protected:
  // Key and lifetime are parameters because some tests build a second Auth that must differ from
  // the fixture's in just one of them.
  static Env makeEnv(std::string key, std::int64_t lifetime) {
    EnvValues v;
    v.JWTSecretKey = std::move(key);
    v.JWTLifeTime = lifetime;
    return Env(std::move(v));
  }

  std::string verifyFailure(const std::string& token, std::int64_t now = kNow) {
    auto r = auth_.Verify(token, now);
    // The marker equals none of the expected error texts, so a token accepted by mistake shows up
    // as a failed comparison.
    if (r) return "<accepted>";
    EXPECT_EQ(r.error().status(), 403);
    return r.error().text();
  }

  // Declared before auth_, which is constructed from it; swapping the two would hand auth_ an
  // environment not yet built.
  Env env_ = makeEnv(kKey, 3600);
  Auth auth_{env_};
};

// This token was not produced by the helpers above, so it would reveal a mistake made alike in
// sign() and in Verify.
TEST_F(TokenTest, KnownTokenFromTheJwtIntroductionVerifies) {
  EnvValues v;
  v.JWTSecretKey = "your-256-bit-secret";
  Env env(v);
  Auth auth(env);
  const std::string token =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0Ij"
      "oxNTE2MjM5MDIyfQ.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
  auto r = auth.Verify(token, kNow);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->raw, token);
  EXPECT_EQ(r->header.at("alg").as_string(), "HS256");
  EXPECT_EQ(GetClaims(*r).at("name").as_string(), "John Doe");
  EXPECT_EQ(GetClaims(*r).at("iat").to_number<std::int64_t>(), 1516239022);
  EXPECT_EQ(verifyFailure(token), "signature is invalid") << "another key";
  // One second before the token's iat of 1516239022. Its signature is good, so the time check
  // decides.
  EXPECT_EQ(auth.Verify(token, 1516239021).error().text(), "Token used before issued");
}

struct Case {
  // Names the row in the failure message, since the tokens themselves are hard to tell apart.
  const char* what;
  std::string token;
  std::string failure;
};

// Each row gives a token and the one text it must be refused with. The rows cover the number of
// parts, base64, JSON, alg, the times and the signature.
TEST_F(TokenTest, RefusesEachBrokenTokenWithItsText) {
  const std::string valid = sign(kHs256, claimsAt(R"("exp":)" + at(60) + R"(,"name":"alice")"));
  const std::string header = valid.substr(0, valid.find('.'));
  // This is the decoded JSON, so the rows that use it encode it again. Reusing the parts of one
  // valid token leaves the altered part as the only fault.
  const std::string claims = middlePart(valid);
  const std::string signature = valid.substr(valid.rfind('.') + 1);
  // Paired below with faulty headers and with another key, to show that those faults are reported
  // and not the expiry.
  const std::string expired = claimsAt(R"("exp":)" + at(-1));

  // Offsets count within the segment, not within the token: {"alg":"HS256"} has 15 bytes and
  // encodes to 20 characters, so an added "=" stands at 20. The last of the 43 signature
  // characters stands at 42. When several times fail, nbf is reported before iat, and iat before
  // exp.
  const Case cases[] = {
      {"two parts", header + "." + authcodec::EncodeSegment(claims),
       "token contains an invalid number of segments"},
      {"four parts", valid + ".", "token contains an invalid number of segments"},
      {"empty", "", "token contains an invalid number of segments"},
      {"scheme left in", "Bearer " + valid, "tokenstring should not contain 'bearer '"},
      {"scheme in lower case", "bearer x.y.z", "tokenstring should not contain 'bearer '"},
      {"header not base64url", "eyJ!." + authcodec::EncodeSegment(claims) + "." + signature,
       "illegal base64 data at input byte 3"},
      {"header with padding", authcodec::EncodeSegment(R"({"alg":"HS256"})") + "=.e30." + signature,
       "illegal base64 data at input byte 20"},
      {"claims not base64url", header + ".e." + signature, "illegal base64 data at input byte 0"},
      {"header is an array", sign("[]", expired),
       "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {"header is not JSON", sign("{x", expired),
       "invalid character 'x' looking for beginning of object key string"},
      {"header with trailing text", sign(R"({"alg":"HS256"} x)", expired),
       "invalid character 'x' after top-level value"},
      {"claims are an array", sign(kHs256, "[]"),
       "json: cannot unmarshal array into Go value of type jwt.MapClaims"},
      {"claims are empty", sign(kHs256, ""), "EOF"},
      {"claims cut short", sign(kHs256, "{"), "unexpected EOF"},
      {"no alg", sign(R"({"typ":"JWT"})", expired), "signing method (alg) is unspecified."},
      {"alg not a text", sign(R"({"alg":256})", expired), "signing method (alg) is unspecified."},
      {"unknown alg", sign(R"({"alg":"XYZ"})", expired), "signing method (alg) is unavailable."},
      {"alg in lower case", sign(R"({"alg":"hs256"})", expired), "signing method (alg) is unavailable."},
      {"other HMAC", sign(R"({"alg":"HS512","typ":"JWT"})", expired), "Unexpected jwt signing method=HS512"},
      {"alg none", sign(R"({"alg":"none"})", expired), "Unexpected jwt signing method=none"},
      {"expired", sign(kHs256, expired), "Token is expired"},
      {"expires now", sign(kHs256, claimsAt(R"("exp":)" + at(0))), "Token is expired"},
      {"exp not a number", sign(kHs256, claimsAt(R"("exp":")" + at(60) + "\"")), "Token is expired"},
      {"exp null", sign(kHs256, claimsAt(R"("exp":null)")), "Token is expired"},
      {"fraction of the current second", sign(kHs256, claimsAt(R"("exp":)" + at(0) + ".75")),
       "Token is expired"},
      {"exp beyond int64 seconds", sign(kHs256, claimsAt(R"("exp":1e300)")), "Token is expired"},
      {"issued in the future", sign(kHs256, claimsAt(R"("iat":)" + at(1))), "Token used before issued"},
      {"not valid yet", sign(kHs256, claimsAt(R"("nbf":)" + at(1))), "Token is not valid yet"},
      {"expired and not valid yet", sign(kHs256, claimsAt(R"("exp":)" + at(-5) + R"(,"nbf":)" + at(5))),
       "Token is not valid yet"},
      {"expired and issued in the future",
       sign(kHs256, claimsAt(R"("iat":)" + at(5) + R"(,"exp":)" + at(-5))), "Token used before issued"},
      {"all three fail",
       sign(kHs256, claimsAt(R"("nbf":)" + at(9) + R"(,"iat":)" + at(9) + R"(,"exp":)" + at(-9))),
       "Token is not valid yet"},
      {"other key, expired", sign(kHs256, expired, "other-secret"), "signature is invalid"},
      {"other key, not valid yet", sign(kHs256, claimsAt(R"("nbf":)" + at(5)), "other-secret"),
       "signature is invalid"},
      {"empty signature", valid.substr(0, valid.rfind('.') + 1), "signature is invalid"},
      {"claims altered",
       header + "." + authcodec::EncodeSegment(R"({"exp":)" + at(60) + R"(,"name":"admin"})") + "." +
           signature,
       "signature is invalid"},
      {"signature not base64url", valid.substr(0, valid.size() - 1) + "=",
       "illegal base64 data at input byte 42"},
      {"claims nested too deep", sign(kHs256, std::string(10001, '[') + std::string(10001, ']')),
       "invalid character '[' exceeded max depth"},
  };
  for (const auto& c : cases) {
    // An EXPECT lets the remaining rows run, so one failure does not hide the others.
    EXPECT_EQ(verifyFailure(c.token), c.failure) << c.what;
  }
}

TEST_F(TokenTest, AcceptsTokensWhoseClaimsHold) {
  // The counterparts of the refused times: iat and nbf may equal the current second, whereas exp
  // has to lie at least one second ahead. The deep row has 9999 arrays inside one object, 10000
  // levels, and passes where 10001 levels are refused.
  const std::string accepted[] = {
      sign(kHs256, claimsAt(R"("exp":)" + at(1))),
      sign(kHs256, claimsAt(R"("exp":)" + at(1) + ".5")),
      sign(kHs256, claimsAt(R"("exp":0,"iat":0,"nbf":0)")),  // 0 means absent
      sign(kHs256, claimsAt(R"("exp":-0.0)")),
      sign(kHs256, claimsAt(R"("iat":)" + at(0) + R"(,"nbf":)" + at(0))),
      sign(kHs256, "{}"),
      sign(kHs256, "null"),                                     // decodes as no claims at all
      sign(kHs256, R"({"exp":)" + at(60) + "} trailing text"),  // only the first value is read
      sign(R"({"alg":"HS256","kid":"\ud800"})", "{}"),          // a lone surrogate becomes U+FFFD
      sign(kHs256, R"({"deep":)" + std::string(9999, '[') + std::string(9999, ']') + "}"),
  };
  for (const auto& token : accepted) {
    auto r = auth_.Verify(token, kNow);
    // The claims are cut to 60 characters because the deep row alone holds about twenty thousand.
    EXPECT_TRUE(r) << middlePart(token).substr(0, 60) << ": " << (r ? "" : r.error().text());
  }
}

TEST_F(TokenTest, GeneratedTokenCarriesExactlyExpAndName) {
  User user;
  // The ID and password are set so that the exact comparison of the claims below would show either
  // of them leaking into the token.
  user.ID = 42;
  user.Username = "alice";
  user.Password = "$2a$10$ignored";
  // The second used by GenerateToken is not known, but it lies between these two readings, so exp
  // must lie between them plus the lifetime of 3600.
  std::int64_t before = unixNow();
  auto token = auth_.GenerateToken(user);
  std::int64_t after = unixNow();
  ASSERT_TRUE(token) << token.error().text();

  auto verified = auth_.Verify(*token, before);
  ASSERT_TRUE(verified) << verified.error().text();
  std::int64_t exp = GetClaims(*verified).at("exp").as_int64();
  EXPECT_GE(exp, before + 3600);
  EXPECT_LE(exp, after + 3600);

  EXPECT_EQ(authcodec::DecodeSegment(token->substr(0, token->find('.'))).value(), kHs256);
  // A comparison of the whole text fixes the order of the members, the lack of spaces and the
  // absence of further claims, which looking up single members would not.
  EXPECT_EQ(middlePart(*token), R"({"exp":)" + std::to_string(exp) + R"(,"name":"alice"})");
  // Recomputes the signature over what precedes the last dot and rebuilds the token, so the
  // signature is checked without relying on Verify.
  EXPECT_EQ(token->substr(0, token->rfind('.') + 1) +
                authcodec::EncodeSegment(hmacSha256(kKey, token->substr(0, token->rfind('.')))),
            *token);

  EXPECT_TRUE(auth_.Verify(*token, exp - 1)) << "valid through the last second before exp";
  EXPECT_EQ(verifyFailure(*token, exp), "Token is expired");
}

TEST_F(TokenTest, ZeroLifetimeIsRefusedAtOnce) {
  // A local environment, since the fixture's lifetime of 3600 would keep the token valid.
  Env env = makeEnv(kKey, 0);
  Auth auth(env);
  std::int64_t before = unixNow();
  auto token = auth.GenerateToken(named("bob"));
  ASSERT_TRUE(token);
  // exp is read from the token instead of being derived from the clock, so a second that ticks
  // over during the test cannot change the outcome.
  auto claims = authcodec::DecodeClaims(middlePart(*token));
  ASSERT_TRUE(claims);
  std::int64_t exp = claims->at("exp").as_int64();
  EXPECT_GE(exp, before);
  // With a lifetime of zero, exp is the second of issue itself, and a token is already expired at
  // its exp.
  auto r = auth.Verify(*token, exp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Token is expired");
}

TEST_F(TokenTest, NameIsWrittenWithHtmlSafeEscapes) {
  auto token = auth_.GenerateToken(named(R"(<b>&"x")"));
  ASSERT_TRUE(token);
  std::string claims = middlePart(*token);
  // The closing brace is part of the searched text, which also pins the name as the last member.
  EXPECT_NE(claims.find(R"("name":"\u003cb\u003e\u0026\"x\""})"), std::string::npos) << claims;
  auto verified = auth_.Verify(*token, unixNow());
  ASSERT_TRUE(verified);
  EXPECT_EQ(GetClaims(*verified).at("name").as_string(), R"(<b>&"x")");
}

// Three keys are compared: the fixture's, the same with one character added, and an empty one. A
// key that was cut short or ignored would let one of the foreign signatures pass.
TEST_F(TokenTest, KeyIsTheWholeSecretText) {
  Env emptyKeyEnv = makeEnv("", 60);
  Auth emptyKey(emptyKeyEnv);
  Env longerKeyEnv = makeEnv(std::string(kKey) + "!", 60);
  Auth longerKey(longerKeyEnv);

  auto token = auth_.GenerateToken(named("carol"));
  ASSERT_TRUE(token);
  // Read once after the token was made, so the verdicts below are given for the same second and
  // differ only by key.
  std::int64_t now = unixNow();
  EXPECT_TRUE(auth_.Verify(*token, now));
  EXPECT_EQ(longerKey.Verify(*token, now).error().text(), "signature is invalid");
  EXPECT_EQ(emptyKey.Verify(*token, now).error().text(), "signature is invalid");

  // An empty key works like any other: its token verifies under the same key and is refused under
  // the fixture's.
  auto unkeyed = emptyKey.GenerateToken(named("carol"));
  ASSERT_TRUE(unkeyed);
  EXPECT_TRUE(emptyKey.Verify(*unkeyed, now));
  EXPECT_EQ(auth_.Verify(*unkeyed, now).error().text(), "signature is invalid");
}

}  // namespace
}  // namespace nookery
