// Adding an account, and changing the caller's own name or password.
#include "api/v1/user/handlers.hpp"

#include "api/v1/auth/handlers.hpp"
#include "auth/revocation.hpp"
#include "auth/throttle.hpp"
#include "http/client_address.hpp"
#include "dto/common.hpp"
#include "dto/user.hpp"
#include "mappers/user.hpp"
#include "repositories/user_repository.hpp"

namespace nookery::api {

http::Handler AddUserHandler(const UserServices& s) {
  return [s](http::Context& ctx) -> Status {
    dto::AddUserRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    // The rules see the texts as sent; trimming comes after.
    if (!ctx.validate(body)) return {};
    auto hash = s.auth.GeneratePasswordHash(mappers::TrimWhiteSpace(body.Password));
    if (!hash) return fail(hash.error());
    const std::string_view name = mappers::TrimWhiteSpace(body.Username);
    auto id = s.users.Add(name, *hash);
    if (!id) return fail(id.error());
    // Not "no such account" any more.
    s.revocation.Forget(name);
    return ctx.json(dto::EmptyResponse{});
  };
}

http::Handler UpdateUserHandler(const UserServices& s) {
  return [s](http::Context& ctx) -> Status {
    dto::UpdateUserRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    // Not given counts as empty.
    const std::string_view name = body.Username ? mappers::TrimWhiteSpace(*body.Username) : "";
    const std::string_view password = body.Password ? mappers::TrimWhiteSpace(*body.Password) : "";
    std::string hash;
    if (!password.empty()) {
      auto made = s.auth.GeneratePasswordHash(password);
      if (!made) return fail(made.error());
      hash = std::move(*made);
    }
    if (name.empty() && hash.empty()) return httpError(400);

    // The account changed is always the token holder's, found by the name in the token.
    if (!ctx.locals.user) return fail(Error::other("no verified token for this request"));
    const boost::json::value* claim = GetClaims(*ctx.locals.user).if_contains("name");
    if (claim == nullptr || !claim->is_string()) {
      return fail(Error::other("the token's \"name\" claim is missing or not a text"));
    }
    // The guard may have judged the token from an answer up to a second old; an account is
    // changed only on a fresh one.
    Revocation& revocation = s.revocation;
    if (auto st = revocation.CheckFresh(GetClaims(*ctx.locals.user)); !st) return st;
    const auto& users = s.users;
    auto user = users.Get(std::string_view(claim->get_string()));
    if (!user) return user.error().isNoRows() ? httpError(400) : fail(user.error());
    if (auto st = users.Update(mappers::ConvertToUpdateUserRequestModel(user->ID, name, hash)); !st) {
      return fail(st.error());
    }
    if (!name.empty()) {
      // The old name now belongs to nobody, the new one to this account.
      revocation.Forget(user->Username);
      revocation.Forget(name);
    }
    return ctx.json(dto::EmptyResponse{});
  };
}

http::Handler ChangePasswordHandler(const LoginServices& s) {
  return [s](http::Context& ctx) -> Status {
    dto::ChangePasswordRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    // The new password is trimmed as PUT /api/v1/users trims it; the current one is taken as a
    // sign-in takes it, as sent.
    const std::string_view password = mappers::TrimWhiteSpace(body.Password);
    if (password.empty()) return httpError(400);
    if (!ctx.locals.user) return fail(Error::other("no verified token for this request"));
    const auto& claims = GetClaims(*ctx.locals.user);
    const boost::json::value* claim = claims.if_contains("name");
    if (claim == nullptr || !claim->is_string()) {
      return fail(Error::other("the token's \"name\" claim is missing or not a text"));
    }
    Revocation& revocation = s.revocation;
    if (auto st = revocation.CheckFresh(claims); !st) return st;
    const std::string name(claim->get_string());
    // Naming the current password is a guess like a sign-in: wrong ones count towards the same limit.
    GuessThrottle& throttle = s.throttle;
    const std::string client = http::ClientAddress(ctx, s.proxies);
    if (auto wait = throttle.RetryAfter(client, name)) {
      ctx.res.set("Retry-After", std::to_string(*wait));
      return httpError(429, "Too Many Requests");
    }
    auto user = s.users.Get(name);
    if (!user) return user.error().isNoRows() ? httpError(403) : fail(user.error());
    if (!s.auth.IsCorrectPassword(body.CurrentPassword, user->Password)) {
      throttle.Failed(client, name);
      return httpError(403);
    }
    throttle.Succeeded(client, name);
    auto hash = s.auth.GeneratePasswordHash(password);
    if (!hash) return fail(hash.error());
    // Only over the hash just checked: a change made meanwhile is not overwritten unseen.
    auto changed = s.users.ChangePassword(user->ID, user->Password, *hash);
    if (!changed) return fail(changed.error());
    if (!*changed) return httpError(403);
    // Every token issued up to now is revoked, this one too: the caller goes on with a new one,
    // issued in a later second than the revocation so that it counts.
    revocation.Forget(name);
    if (auto st = revocation.AwaitIssuable(name); !st) return fail(st.error());
    auto token = s.auth.GenerateToken(*user);
    if (!token) return fail(token.error());
    return ctx.json(dto::LoginResponse{std::move(*token)});
  };
}

}  // namespace nookery::api
