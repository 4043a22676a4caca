// Adding an account, and changing the caller's own name or password.
#include "api/v1/user/handlers.hpp"
#include "auth/revocation.hpp"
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

}  // namespace nookery::api
