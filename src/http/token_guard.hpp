#pragma once
// The bearer-token guard of the "/api" group: a request reaches the group's routes (and its
// 404 and 405 answers) only through it.
#include <memory>

#include "auth/auth.hpp"
#include "auth/revocation.hpp"
#include "auth/token_cache.hpp"
#include "http/context.hpp"

namespace nookery::http {

class TokenGuard {
 public:
  TokenGuard(const Auth& auth, Revocation& revocation)
      : tokens_(std::make_shared<TokenCache>(auth)), revocation_(&revocation) {}

  // Passes the request on (and stores the verified token under "user"), or refuses it with
  // 403 and the failure text; a correctly signed token of an account that no longer holds its
  // name, or signed out since, is refused too.
  Status operator()(Context& ctx) const;

 private:
  // Shared by the copies of the guard: one memory of verified tokens for the group.
  std::shared_ptr<TokenCache> tokens_;
  Revocation* revocation_;
};

}  // namespace nookery::http
