/*
 * Drives password hashing and checking through an Auth built from default settings, with no
 * database or server. Hashes come from two sources: GeneratePasswordHash makes fresh ones, and
 * literal ones stand for rows already stored, and both go to IsCorrectPassword. The two directions
 * have different limits: a new password over 72 bytes is refused, while a stored hash still checks
 * such a password by its first 72 bytes. The last tests hold authcodec::IsBcryptHash, which judges
 * form alone, against malformed and well-formed strings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "auth/auth.hpp"
#include "auth/codec.hpp"

namespace nookery {
namespace {

class PasswordTest : public ::testing::Test {
 protected:
  // Must stay above auth_, which is constructed from it: members are initialised in declaration
  // order.
  Env env_{EnvValues{}};
  Auth auth_{env_};
};

TEST_F(PasswordTest, HashHasTheStoredFormAndChecksOnlyItsPassword) {
  auto hash = auth_.GeneratePasswordHash("correct horse battery staple");
  ASSERT_TRUE(hash.has_value()) << hash.error().text();
  // The 53 characters are 22 of salt and 31 of digest. MatchesRegex has to match the whole string,
  // so this also fixes the length at 7 + 53 = 60 and the cost of new hashes at 10.
  EXPECT_THAT(*hash, ::testing::MatchesRegex(R"(\$2a\$10\$[./A-Za-z0-9]{53})"));
  EXPECT_TRUE(auth_.IsCorrectPassword("correct horse battery staple", *hash));
  EXPECT_FALSE(auth_.IsCorrectPassword("correct horse battery stapler", *hash));
  EXPECT_FALSE(auth_.IsCorrectPassword("", *hash));
}

TEST_F(PasswordTest, SamePasswordTwiceGivesDifferentHashesThatBothCheck) {
  auto first = auth_.GeneratePasswordHash("hunter2");
  auto second = auth_.GeneratePasswordHash("hunter2");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // Skips the 7 characters of "$2a$10$" and compares the 22 salt characters alone.
  EXPECT_NE(first->substr(7, 22), second->substr(7, 22)) << "salts must differ";
  EXPECT_TRUE(auth_.IsCorrectPassword("hunter2", *first));
  EXPECT_TRUE(auth_.IsCorrectPassword("hunter2", *second));
}

TEST_F(PasswordTest, NewPasswordsPastWhatBcryptReadsAreRefused) {
  // Exactly at the limit, so still accepted. Changing byte 71 or dropping it must then fail, which
  // shows that the last permitted byte really counts.
  const std::string prefix(72, 'k');
  auto hash = auth_.GeneratePasswordHash(prefix);
  ASSERT_TRUE(hash) << hash.error().text();
  EXPECT_TRUE(auth_.IsCorrectPassword(prefix, *hash));
  std::string differsAtLastByte = prefix;
  differsAtLastByte[71] = 'j';
  EXPECT_FALSE(auth_.IsCorrectPassword(differsAtLastByte, *hash));
  EXPECT_FALSE(auth_.IsCorrectPassword(prefix.substr(0, 71), *hash));

  // 73 bytes, one past the limit, and a length far beyond it get the same refusal instead of a
  // silent cut.
  for (const std::string& tooLong : {prefix + "Z", std::string(4096, 'k')}) {
    auto refused = auth_.GeneratePasswordHash(tooLong);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), 400);
    EXPECT_EQ(refused.error().text(), "a password may be at most 72 bytes long");
  }
}

TEST_F(PasswordTest, StoredHashesOfLongerPasswordsCheckTheirFirst72Bytes) {
  // Made elsewhere, or here before longer passwords were refused.
  const std::string prefix = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const char* hash = "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui";
  EXPECT_TRUE(auth_.IsCorrectPassword(prefix + "chars after 72 are ignored", hash));
  EXPECT_TRUE(auth_.IsCorrectPassword(prefix + "another tail", hash));
  EXPECT_TRUE(auth_.IsCorrectPassword(prefix, hash));
  // With 71 bytes the key is shorter than what was hashed, so the leniency covers extra bytes
  // only, not missing ones.
  EXPECT_FALSE(auth_.IsCorrectPassword(prefix.substr(0, 71), hash));
}

// Hashes made by other bcrypt implementations. Each one was also checked here with the OpenBSD
// code in python3-bcrypt; the "gen" ones were made by it or by htpasswd -B.
struct Vector {
  // Used only in the trace of a failing check.
  const char* origin;
  std::string password;
  const char* hash;
};

// Repeated passwords with the same salt and digest under "$2a$", "$2b$" and "$2y$" require the
// three variants to be treated alike. Costs are mostly 4 to 6, since each step up doubles the
// work.
const Vector kVectors[] = {
    {"crypt_blowfish", "U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
    {"crypt_blowfish", "U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
    {"crypt_blowfish", "U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
    {"crypt_blowfish", "", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
    {"crypt_blowfish",
     "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored",
     "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"},
    {"crypt_blowfish", "\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
    {"crypt_blowfish", "\xa3", "$2b$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
    {"crypt_blowfish", "\xa3", "$2y$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
    // OpenBSD and Go give "$2a$" the "$2b$" result here; libxcrypt's own "$2a$" would not.
    {"OpenBSD", "\xff\xff\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
    {"crypt_blowfish", "\xff\xff\xa3", "$2b$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
    {"PHP password_verify docs", "rasmuslerdorf",
     "$2y$10$.vGA1O9wmRjrwAVXD98HNOgsNpDczlqm3Jq7KnEd1rVAGv3Fykk1a"},
    {"gen htpasswd", "x<&y", "$2y$04$5c0VyQ9QIY8Qh1LznHGIG.Ik7NPZJUjjuh.pNn8Dwce063gIkr0VC"},
    {"gen python3-bcrypt", "nookery", "$2b$04$abcdefghijklmnopqrstuuSXv4NwFimn1w2Eil0yh96CY8FMb/POy"},
    {"gen python3-bcrypt", "p\xc3\xa4ssw\xc3\xb6rd",
     "$2b$06$6UDZcQ.6ODWlKzJPJQ903.DMv2bScHszfVw8j.hYxxziaqUoYBwgy"},
};

TEST_F(PasswordTest, ChecksHashesOfOtherImplementations) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(std::string(v.origin) + " " + v.hash);
    EXPECT_TRUE(auth_.IsCorrectPassword(v.password, v.hash));
    // An empty password has no byte to change, so "x" takes its place. Flipping the lowest bit of
    // the first byte always gives a different password: "U*U" becomes "T*U", and "x" becomes "y".
    std::string wrong = v.password.empty() ? "x" : v.password;
    wrong[0] = static_cast<char>(wrong[0] ^ 1);
    EXPECT_FALSE(auth_.IsCorrectPassword(wrong, v.hash));
  }
}

// The 22 salt characters hold 132 bits, four more than the salt has. In bcrypt's alphabet "." is 0
// and "E" is 6 (000110), so they differ only within those last four bits and the digest of the
// first vector still fits.
TEST_F(PasswordTest, SaltBitsBeyond128AreIgnoredAsByGo) {
  // "E" in the last salt position carries two unused bits compared with ".".
  EXPECT_TRUE(auth_.IsCorrectPassword("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCCEE5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
}

TEST_F(PasswordTest, MalformedOrUnsupportedHashesAreFalse) {
  const std::string body = "CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";  // 53 characters
  const std::string good = "$2a$05$" + body;
  // Proves that the unaltered hash checks, so a refusal below comes from the alteration and not
  // from a wrong password or digest.
  ASSERT_TRUE(auth_.IsCorrectPassword("U*U", good));
  const std::string bad[] = {
      "U*U",  // a plain password stored as it is
      "",
      "$2x$05$" + body,  // crypt_blowfish's buggy variant
      "$2$05$" + body,   // bcrypt's first version
      "$3a$05$" + body,
      "$2A$05$" + body,
      "$2a$03$" + body,       // cost below 4
      "$2a$32$" + body,       // cost above 31
      "$2a$5$" + body + "W",  // one-digit cost
      "$2a$0x$" + body,
      "$2a$05" + body + "W",  // "$" missing after the cost
      good.substr(0, 59),     // truncated
      good + "W",             // too long
      "$2a$05$" + body.substr(0, 52) + "!",
      "$2a$05$" + body.substr(0, 52) + "=",
      "$2a$05$" + body.substr(0, 52) + "+",
  };
  // Several entries keep the full 60 characters, such as the one-digit cost padded with "W" (6 +
  // 53 + 1), so a length test alone would not refuse them.
  for (const auto& h : bad) {
    SCOPED_TRACE(h);
    EXPECT_FALSE(authcodec::IsBcryptHash(h));
    EXPECT_FALSE(auth_.IsCorrectPassword("U*U", h));
  }
}

TEST_F(PasswordTest, EveryCostFrom4To31IsAcceptedAsForm) {
  const std::string body(53, 'a');
  for (int cost = 4; cost <= 31; ++cost) {
    // The cost field has two digits: 4 becomes "04", 31 stays "31".
    std::string digits = (cost < 10 ? "0" : "") + std::to_string(cost);
    for (const char* variant : {"$2a$", "$2b$", "$2y$"}) {
      EXPECT_TRUE(authcodec::IsBcryptHash(variant + digits + "$" + body)) << variant << digits;
    }
  }
  // Computing cost 31 would take days; cost 4 is cheap and decides a real check.
  EXPECT_FALSE(auth_.IsCorrectPassword("anything", "$2b$04$" + body));
}

}  // namespace
}  // namespace nookery
