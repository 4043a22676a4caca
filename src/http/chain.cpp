#include "http/chain.hpp"

#include <exception>

#include "dto/common.hpp"
#include "http/compression.hpp"
#include "http/page_policy.hpp"
#include "http/static_answer.hpp"
#include "http/token_guard.hpp"
#include "timezone/zone.hpp"

namespace nookery::http {
namespace {

std::string RemoveBlanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty string gives one empty piece,
// so the constructor handles empty settings before calling this.
std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    auto c = s.find(',', i);
    out.push_back(s.substr(i, c == std::string::npos ? std::string::npos : c - i));
    if (c == std::string::npos) break;
    i = c + 1;
  }
  return out;
}

bool IsKnownMethod(std::string_view m) {
  for (const auto& k : KnownMethods()) {
    if (k == m) return true;
  }
  return false;
}

// "scheme://*.domain" matches an origin of that scheme whose host ends with the domain's labels.
bool WildcardOriginMatches(std::string_view pattern, std::string_view origin) {
  auto sep = pattern.find("://*.");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = pattern.substr(0, sep);
  std::string_view domain = pattern.substr(sep + 5);
  auto osep = origin.find("://");
  if (osep == std::string_view::npos || origin.substr(0, osep) != scheme) return false;
  std::string_view host = origin.substr(osep + 3);
  if (host.size() > 253) return false;
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

Response Plain(unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

}  // namespace

Chain::Chain(Router router, ErrorSink onServerError, const ChainOptions& options)
    : static_(options.publicDir), router_(std::move(router)), onServerError_(std::move(onServerError)) {
  std::string origins = RemoveBlanks(options.corsAllowOrigins);
  corsOrigins_ = origins.empty() ? std::vector<std::string>{"*"} : SplitComma(origins);
  corsMethods_ = RemoveBlanks(options.corsAllowMethods);
  if (corsMethods_.empty()) corsMethods_ = "GET,POST,HEAD,PUT,DELETE,PATCH";
}

Router::Group ApiGroup(Router& router, const Auth& auth, Revocation& revocation) {
  return router.group(kApiPrefix, TokenGuard(auth, revocation));
}

std::optional<Response> Chain::Refuse(const Request& req) {
  if (!IsKnownMethod(req.method_string())) return Plain(400, "Invalid http method");
  // "api/v1/places", "*" or "http://host/api/v1/places" would each be a second spelling of a
  // path, read one way by one entry and another way by the next: none is taken.
  if (!OriginPath(req.target())) return ParserError(Error::http(400, "bad target"));
  return std::nullopt;
}

std::optional<Response> Chain::Static(const Request& req, bool cacheOnly) {
  auto m = req.method_string();
  if (m != "GET" && m != "HEAD") return std::nullopt;
  auto path = OriginPath(req.target());
  if (!path) return std::nullopt;
  auto file = cacheOnly ? static_.cached(*path) : static_.lookup(*path);
  if (!file) return std::nullopt;
  Response r = StaticAnswer(req, *file);
  if (r.status == 200 && r.contentType.starts_with("text/html"))
    SetPageHeaders(r, std::string(kClientPolicy));
  // Also on a 304, whose headers replace those a browser keeps with its copy.
  if (StaticFiles::IsPhotograph(file->rel)) r.set("Content-Security-Policy", std::string(kPicturePolicy));
  return r;
}

std::optional<Response> Chain::TryCached(const Request& req) {
  // A request that Refuse rejects gives nullopt here, so its error answer is left to the full
  // chain.
  if (Refuse(req)) return std::nullopt;
  return Static(req, true);
}

void Chain::Cors(Context& ctx) {
  std::string_view origin = ctx.header("Origin");
  std::string allowed;
  for (const auto& o : corsOrigins_) {
    if (o == "*") {
      allowed = "*";
      break;
    }
    if (o == origin || WildcardOriginMatches(o, origin)) {
      allowed = std::string(origin);
      break;
    }
  }
  if (ctx.method != "OPTIONS") {
    // Vary is added whether or not the origin matched, since a shared cache must not hand one
    // origin's copy to another.
    ctx.res.append("Vary", "Origin");
    ctx.res.set("Access-Control-Allow-Origin", allowed);
    return;
  }
  ctx.res.append("Vary", "Origin");
  ctx.res.append("Vary", "Access-Control-Request-Method");
  ctx.res.append("Vary", "Access-Control-Request-Headers");
  ctx.res.set("Access-Control-Allow-Origin", allowed);
  ctx.res.set("Access-Control-Allow-Methods", corsMethods_);
  if (ctx.hasHeader("Access-Control-Request-Headers")) {
    ctx.res.set("Access-Control-Allow-Headers", std::string(ctx.header("Access-Control-Request-Headers")));
  }
  ctx.res.status = 204;
}

Status Chain::Dispatch(Context& ctx) {
  // Time-zone layer: the client's zone, when it names one the service knows.
  if (ctx.hasHeader("Timezone")) {
    if (auto zone = tz::Resolve(ctx.header("Timezone"))) ctx.zone = *zone;
  }

  // The route and the group guard come from one reading of the path, so no spelling that
  // reaches a guarded route can miss its guard.
  auto match = router_.find(ctx.method, ctx.path);
  if (auto st = Pass(ctx, match); !st) return st;
  ctx.params = std::move(match.params);
  // A compressed body is read as what it decompresses to, within the same size limit as a
  // plain one (so a small bomb cannot grow past it).
  if (!ctx.req.body().empty() && ctx.hasHeader("Content-Encoding")) {
    const std::size_t limit = match.route->ownBodyLimit ? match.route->ownBodyLimit : kBodyLimit;
    auto plain = Decode(ctx.header("Content-Encoding"), ctx.req.body(), limit);
    if (!plain) return fail(plain.error());
    ctx.setDecodedBody(std::move(*plain));
  }
  return (*match.handler)(ctx);
}

// Everything before the handler, which alone reads the body: the guard, then 405 or 404 when
// no route takes the request.
Status Chain::Pass(Context& ctx, const Router::Match& match) {
  if (match.guard) {
    if (auto g = (*match.guard)(ctx); !g) return g;
  }
  if (match.handler) return {};
  auto allow = router_.allowed(ctx.method, ctx.path);
  if (!allow.empty()) {
    std::string list;
    for (const auto& a : allow) {
      if (!list.empty()) list += ", ";
      list += a;
    }
    ctx.res.set("Allow", list);
    return httpError(405, "Method Not Allowed");
  }
  return httpError(404, "Cannot " + ctx.method + " " + ctx.path);
}

Response Chain::Handle(const Request& req, std::string peer) {
  // Status, content type and body are final before CompressAnswer looks at them, and error answers
  // pass through it as well.
  Response res = Answer(req, std::move(peer));
  // Here on the worker, never on an I/O thread: compressing a large answer takes milliseconds.
  CompressAnswer(AcceptEncoding(req), res);
  return res;
}

Response Chain::Answer(const Request& req, std::string peer) {
  // Both early answers leave before a Context exists, so they skip Cors, the time zone and the
  // guard.
  if (auto r = Refuse(req)) return std::move(*r);
  if (auto r = Static(req, false)) return std::move(*r);

  Context ctx(req, std::move(peer));
  Cors(ctx);
  // Has to stand before Dispatch: browsers send a CORS preflight without credentials, so a
  // bearer-token guard would turn it away. Cors has already set the 204 and the headers.
  if (ctx.method == "OPTIONS") return std::move(ctx.res);

  Status st;
  try {
    st = Dispatch(ctx);
  } catch (const std::exception& e) {
    st = fail(Error::other(e.what()));
  } catch (...) {
    st = fail(Error::other("unknown failure"));
  }
  if (!st) HandleError(ctx, st.error());
  return std::move(ctx.res);
}

Chain::Admission Chain::Admit(const Request& head, std::string peer) {
  Admission a;
  auto answer = [&](Response r) {
    CompressAnswer(AcceptEncoding(head), r);
    a.answer = std::move(r);
    return std::move(a);
  };
  // The steps of Answer, up to the handler.
  if (auto r = Refuse(head)) return answer(std::move(*r));
  if (auto r = Static(head, false)) return answer(std::move(*r));
  Context ctx(head, std::move(peer));
  Cors(ctx);
  if (ctx.method == "OPTIONS") return answer(std::move(ctx.res));
  Status st;
  try {
    auto match = router_.find(ctx.method, ctx.path);
    st = Pass(ctx, match);
    if (st) {
      a.ownBodyLimit = match.route->ownBodyLimit;
      return a;
    }
  } catch (const std::exception& e) {
    st = fail(Error::other(e.what()));
  } catch (...) {
    st = fail(Error::other("unknown failure"));
  }
  HandleError(ctx, st.error());
  return answer(std::move(ctx.res));
}

// Replaces status, content type and body only. Headers set before the failure stay, so a 405 keeps
// its Allow and a browser script can still read an error under the CORS headers.
void Chain::HandleError(Context& ctx, const Error& e) {
  ctx.res.status = static_cast<unsigned>(e.status());
  ctx.res.contentType = "application/json";
  if (e.text().empty()) {
    ctx.res.body = "{}";
    return;
  }
  // Failures without a text have returned above, so the sink hears only of 500s that have
  // something to report.
  if (e.status() == 500 && onServerError_) onServerError_(e.text());
  ctx.res.body = json::Encode(dto::ErrorResponse{e.text()});
}

// Needs no Context or Chain, so it also serves requests that never enter the chain; unlike
// HandleError it does not call the sink.
Response Chain::ParserError(const Error& e) {
  Response r;
  r.status = static_cast<unsigned>(e.status());
  r.contentType = "application/json";
  r.body = json::Encode(dto::ErrorResponse{e.text()});
  return r;
}

}  // namespace nookery::http
