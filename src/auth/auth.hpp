#pragma once
// Password hashes (bcrypt) and bearer tokens (JWT, HS256).
#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/env.hpp"
#include "core/error.hpp"
#include "core/work_pool.hpp"

namespace nookery {

struct User;

// The bytes of a password that bcrypt reads. Hashes stored before longer passwords were refused
// still check: their passwords sign in, as does anything sharing the first this many bytes.
inline constexpr std::size_t kMaxPasswordBytes = 72;

// A token that passed verification: its decoded header and claims.
struct VerifiedToken {
  std::string raw;
  boost::json::object header;
  boost::json::object claims;
};

class Auth {
 public:
  // hashing: the pool bcrypt runs on, so that logins cannot take every core; without one it
  // runs on the caller's thread (the admin tool).
  explicit Auth(const Env& env, WorkPool* hashing = nullptr) : env_(env), hashing_(hashing) {}

  // bcrypt "$2a$", cost 10, 16 bytes of salt from the system's secure source. bcrypt reads only
  // the first kMaxPasswordBytes: a longer password is refused (400), so that no new password
  // signs in with a different tail.
  Result<std::string> GeneratePasswordHash(std::string_view password) const;
  // Token with claims exactly {"exp": now + JWT_LIFETIME, "name": username}.
  Result<std::string> GenerateToken(const User& user) const;
  // The same as if issued in the given second (since 1970): a sign-in fixes the second before
  // its last look at the account, so that any change after that look is later than the token.
  Result<std::string> GenerateToken(const User& user, std::int64_t issuedSecond) const;
  // Accepts $2a$/$2b$/$2y$ hashes of cost 4..31; any problem is false.
  bool IsCorrectPassword(std::string_view password, std::string_view hash) const;

  // Verifies a compact JWS with HS256 and the configured key at the given time (seconds since
  // the epoch). The error text is the guard's failure text ("signature is invalid", ...).
  Result<VerifiedToken> Verify(std::string_view token, std::int64_t nowSeconds) const;

 private:
  const Env& env_;
  WorkPool* hashing_;
};

// The failure text of the time claims ("exp", "iat", "nbf") at the given time; nullopt when
// they hold. Verify runs this check; a remembered token runs it again on every use.
std::optional<std::string_view> TimeClaimsFailure(const boost::json::object& claims, std::int64_t nowSeconds);

// The claims of the token the guard stored for the request.
const boost::json::object& GetClaims(const VerifiedToken& token);

}  // namespace nookery
