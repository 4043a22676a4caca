// The path decision of the chain, as the server makes it: Beast's request parser reads the
// request head, the chain's refusal of other target forms, then the router with the real route
// table in the "/api" group behind the real bearer-token guard. The input is a request line,
// optionally followed by header lines. The property: whatever the guard lets through matches no
// route of the group, but the login route by its exact path (which needs no token). No input
// holds a valid token: the fuzzer does not know the key.
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <string>

#include "auth/auth.hpp"
#include "config/env.hpp"
#include "fuzz.hpp"
#include "auth/revocation.hpp"
#include "http/chain.hpp"
#include "http/router.hpp"

using namespace nookery;
namespace bhttp = boost::beast::http;

namespace {

struct Pattern {
  const char* method;
  const char* path;
};
constexpr Pattern kRoutes[] = {
#include "route_table.inc"
};

http::Handler Noop() {
  return [](http::Context&) -> Status { return {}; };
}

EnvValues Settings() {
  EnvValues v;
  v.JWTSecretKey = "a key the fuzzer does not know";
  v.JWTLifeTime = 3600;
  return v;
}

struct Chain {
  Env env{Settings()};
  Auth auth{env};
  // No account exists here: a token that got this far would be refused, but none does.
  Revocation revocation{env.GetJWTLifetime(), [](std::string_view) -> Result<std::optional<std::int64_t>> {
                          return std::optional<std::int64_t>{};
                        }};
  http::Router router;
  std::size_t api = 0;

  Chain() {
    // The entries outside the group, as the application registers them.
    router.add("GET", "/docs/*", Noop());
    router.add("GET", "/metrics", Noop());
    auto group = http::ApiGroup(router, auth, revocation);
    api = group.id();
    for (const auto& p : kRoutes) group.add(p.method, p.path, Noop());
  }
};

const Chain& TheChain() {
  static const auto chain = std::make_unique<Chain>();
  return *chain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::Text(data, size);
  std::string head;
  for (std::string_view rest = input; !rest.empty();) {
    std::string_view line = fuzz::FirstLine(rest);
    if (line.ends_with('\r')) line.remove_suffix(1);
    head.append(line).append("\r\n");
  }
  head += "\r\n";

  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(4096);
  parser.body_limit(4 * 1024 * 1024);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(head), ec);
  if (ec || !parser.is_header_done()) return 0;  // refused by the parser: no entry sees it
  const http::Request req = parser.release();

  if (http::Chain::Refuse(req)) return 0;  // 400 before any entry
  const auto& chain = TheChain();
  http::Context ctx(req);
  const auto m = chain.router.find(ctx.method, ctx.path);
  if (m.route == nullptr || m.route->group != chain.api) return 0;

  // A route of the group is never reached but through the group's guard...
  FUZZ_CHECK(m.guard != nullptr);
  // ...and the guard lets nothing through to one without a valid token, but the login.
  if ((*m.guard)(ctx)) {
    FUZZ_CHECK(!ctx.locals.user);
    FUZZ_CHECK(m.route->method == "POST" && m.route->pattern == "/api/v1/auth/login");
    FUZZ_CHECK(ctx.path == "/api/v1/auth/login");
  }
  return 0;
}
