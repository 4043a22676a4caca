#include <openssl/crypto.h>

#include "app/service_provider.hpp"
#include "core/base64.hpp"
#include "core/strings.hpp"
#include "http/page_policy.hpp"
#include "metrics/metrics.hpp"

namespace nookery::metrics {

bool BasicAuthorized(std::string_view h, std::string_view user, std::string_view password) {
  if (user.empty() || password.empty()) return false;
  if (h.size() <= 6 || !IEquals(h.substr(0, 5), "basic")) return false;
  auto decoded = StdBase64Decode(h.substr(6));
  if (!decoded) return false;
  auto colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  std::string_view u = std::string_view(*decoded).substr(0, colon);
  std::string_view p = std::string_view(*decoded).substr(colon + 1);
  bool userOk = u == user;
  bool passOk = p.size() == password.size() && CRYPTO_memcmp(p.data(), password.data(), p.size()) == 0;
  return userOk && passOk;
}

http::Handler MetricsHandler(ServiceProvider& sp) {
  // Shared by the GET and HEAD routes; goes, and stops its thread, with the route table.
  auto sampler = std::make_shared<Sampler>();
  return [&sp, sampler](http::Context& ctx) -> Status {
    const Env& env = sp.GetEnvService();
    if (!BasicAuthorized(ctx.header("Authorization"), env.GetBasicAuthUser(), env.GetBasicAuthPassword())) {
      // Answered here, not by the error handler; headers set so far (CORS) stay.
      ctx.res.status = 401;
      ctx.res.contentType = "text/plain; charset=utf-8";
      ctx.res.set("WWW-Authenticate", "basic realm=Restricted");
      ctx.res.body = "Unauthorized";
      return {};
    }
    if (ctx.method != "GET") return httpError(405, "Method Not Allowed");
    if (ctx.header("Accept") == "application/json") return ctx.json(*sampler->Latest());
    static const std::string policy = http::PolicyFor(Page());
    ctx.res.contentType = "text/html; charset=utf-8";
    ctx.res.body = Page();
    http::SetPageHeaders(ctx.res, policy);
    return {};
  };
}

}  // namespace nookery::metrics
