#include <openssl/crypto.h>

#include "auth/throttle.hpp"
#include "core/base64.hpp"
#include "core/strings.hpp"
#include "http/page_policy.hpp"
#include "http/client_address.hpp"
#include "metrics/metrics.hpp"

namespace nookery::metrics {
namespace {

// The user name a Basic header claims, for counting its failures; empty when it claims none.
std::string ClaimedUser(std::string_view h) {
  if (h.size() <= 6 || !IEquals(h.substr(0, 5), "basic")) return {};
  auto decoded = StdBase64Decode(h.substr(6));
  if (!decoded) return {};
  return decoded->substr(0, decoded->find(':'));
}

// Answered here, not by the error handler, like the refusal; headers set so far (CORS) stay.
void Refuse(http::Context& ctx, unsigned status, std::string body) {
  ctx.res.status = status;
  ctx.res.contentType = "text/plain; charset=utf-8";
  ctx.res.body = std::move(body);
}

}  // namespace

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

http::Handler MetricsHandler(MetricsAccess access) {
  // Shared by the GET and HEAD routes; goes, and stops its thread, with the route table.
  auto sampler = std::make_shared<Sampler>();
  return [access = std::move(access), sampler](http::Context& ctx) -> Status {
    const std::string_view authorization = ctx.header("Authorization");
    const std::string client = http::ClientAddress(ctx, access.proxies);
    const std::string user = ClaimedUser(authorization);
    GuessThrottle& throttle = access.throttle;
    if (auto wait = throttle.RetryAfter(client, user)) {
      ctx.res.set("Retry-After", std::to_string(*wait));
      Refuse(ctx, 429, "Too Many Requests");
      return {};
    }
    if (!BasicAuthorized(authorization, access.user, access.password)) {
      // Only credentials sent count as a guess: a browser asks without them first.
      if (ctx.hasHeader("Authorization")) throttle.Failed(client, user);
      ctx.res.set("WWW-Authenticate", "basic realm=Restricted");
      Refuse(ctx, 401, "Unauthorized");
      return {};
    }
    throttle.Succeeded(client, user);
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
