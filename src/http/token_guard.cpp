#include "http/token_guard.hpp"

#include <chrono>

#include "core/strings.hpp"

namespace nookery::http {

Status TokenGuard::operator()(Context& ctx) const {
  // No route answers the other methods (they end in 404 or 405), and signing in needs no token:
  // the login path is compared exactly as sent, so "/api/v1/auth/login/" still needs one.
  const std::string& m = ctx.method;
  if (m != "GET" && m != "HEAD" && m != "POST" && m != "PUT" && m != "DELETE") return {};
  if (ctx.path == "/api/v1/auth/login") return {};

  std::string_view h = ctx.header("Authorization");
  if (h.size() <= 7 || !IEquals(h.substr(0, 6), "Bearer")) return httpError(403, "Missing or malformed JWT");
  std::string_view token = TrimSpace(h.substr(6));
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto verified = tokens_->Verify(token, now.count());
  if (!verified) return httpError(403, verified.error().text());
  if (auto r = revocation_->Check((*verified)->claims); !r) return r;
  ctx.locals.user = std::move(*verified);
  return {};
}

}  // namespace nookery::http
