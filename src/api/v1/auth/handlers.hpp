#pragma once
// Handlers of /api/v1/auth: sign-in and the token check.
#include "http/context.hpp"

namespace nookery {
class GuessThrottle;
class Revocation;
class UserRepository;
namespace http {
class TrustedProxies;
}
}  // namespace nookery

namespace nookery::api {

// What signing in uses: the accounts, the password and token codec, the throttle of failed
// guesses with the proxies that say who the client is, and the token revocation table.
struct LoginServices {
  const Auth& auth;
  const UserRepository& users;
  GuessThrottle& throttle;
  const http::TrustedProxies& proxies;
  Revocation& revocation;
};

// A sign-in is a name and a password, a few hundred bytes: its body has a limit of its own and
// is read outside the shared body budget, so that bodies held elsewhere never keep anyone from
// signing in. A larger one is answered 413.
inline constexpr std::size_t kLoginBodyLimit = 8 * 1024;

http::Handler LoginHandler(const LoginServices& s);
http::Handler CheckAuthHandler(const UserRepository& users);

}  // namespace nookery::api
