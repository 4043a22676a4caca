#pragma once
// The bearer-token guard of the "/api" group: a request reaches the group's routes (and its
// 404 and 405 answers) only through it.
#include "auth/auth.hpp"
#include "http/context.hpp"

namespace nookery::http {

class TokenGuard {
 public:
  explicit TokenGuard(const Auth& auth) : auth_(&auth) {}

  // Passes the request on (and stores the verified token under "user"), or refuses it with
  // 403 and the failure text.
  Status operator()(Context& ctx) const;

 private:
  const Auth* auth_;
};

}  // namespace nookery::http
