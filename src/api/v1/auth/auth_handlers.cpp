// Signing in and asking whose token this is.
#include <chrono>

#include "api/v1/auth/handlers.hpp"
#include "auth/revocation.hpp"
#include "auth/throttle.hpp"
#include "dto/user.hpp"
#include "http/client_address.hpp"
#include "repositories/user_repository.hpp"

namespace nookery::api {
namespace {

// A cost-10 hash of a random password nobody knows. Checking against it for a name no account
// has costs what a real check costs, so the answer time does not tell which names exist.
constexpr std::string_view kDummyHash = "$2b$10$5PAvzs64Y2015SOT2aslSeH6x6253RdWXULwUcWDIsoYI0sq1vc9y";

// A client that guessed wrong too often is turned away before anything is checked.
Status TooManyRequests(http::Context& ctx, std::int64_t retryAfter) {
  ctx.res.set("Retry-After", std::to_string(retryAfter));
  return httpError(429, "Too Many Requests");
}

bool SameAsChecked(const SignInAccount& checked, const SignInAccount& now) {
  return now.user.ID == checked.user.ID && now.nameTakenAt == checked.nameTakenAt &&
         now.user.Password == checked.user.Password;
}

std::int64_t WallSecond() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

}  // namespace

http::Handler LoginHandler(const LoginServices& s) {
  return [s](http::Context& ctx) -> Status {
    dto::LoginRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    const Auth& auth = s.auth;
    GuessThrottle& throttle = s.throttle;
    const std::string client = http::ClientAddress(ctx, s.proxies);
    if (auto wait = throttle.RetryAfter(client, body.Username)) return TooManyRequests(ctx, *wait);
    // The name as sent: no trimming, letter case kept.
    auto account = s.users.GetForSignIn(body.Username);
    if (!account) {
      if (!account.error().isNoRows()) return fail(account.error());
      (void)auth.IsCorrectPassword(body.Password, kDummyHash);
      throttle.Failed(client, body.Username);
      return httpError(403);
    }
    const User& user = account->user;
    if (!auth.IsCorrectPassword(body.Password, user.Password)) {
      throttle.Failed(client, body.Username);
      return httpError(403);
    }
    // A token from the second in which the account took its name would be refused.
    if (auto st = s.revocation.AwaitIssuable(user.Username); !st) {
      return fail(st.error());
    }
    // The check took a while: the name may since have gone to another account, or the password
    // changed. The token is for the account checked, as it was checked, or for nobody.
    const std::int64_t issued = WallSecond();
    auto now = s.users.GetForSignInSettled(body.Username);
    if (!now && !now.error().isNoRows()) return fail(now.error());
    if (!now || !SameAsChecked(*account, *now)) {
      throttle.Failed(client, body.Username);
      return httpError(403);
    }
    throttle.Succeeded(client, body.Username);
    auto token = auth.GenerateToken(user, issued);
    if (!token) return fail(token.error());
    return ctx.json(dto::LoginResponse{std::move(*token)});
  };
}

http::Handler CheckAuthHandler(const UserRepository& users) {
  return [&users](http::Context& ctx) -> Status {
    if (!ctx.locals.user) return fail(Error::other("no verified token for this request"));
    const auto& claims = GetClaims(*ctx.locals.user);
    const boost::json::value* name = claims.if_contains("name");
    if (name == nullptr || !name->is_string()) {
      return fail(Error::other("the token's \"name\" claim is missing or not a text"));
    }
    auto user = users.Get(std::string_view(name->get_string()));
    if (!user) return user.error().isNoRows() ? httpError(403) : fail(user.error());
    return ctx.json(dto::UserResponse{std::move(user->Username)});
  };
}

}  // namespace nookery::api
