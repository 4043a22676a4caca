#pragma once
// The chain every request passes, in order: static web client, CORS, failure recovery,
// time-zone layer, /docs and /metrics, then "/api" behind the bearer-token guard.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/context.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"

namespace nookery {
class Revocation;
}

namespace nookery::http {

// Told the text of every failure answered 500 (the operator's error mail, say); runs inside the
// request, so it must not wait.
using ErrorSink = std::function<void(const std::string& text)>;

struct ChainOptions {
  std::string publicDir;         // the directory of the static files (kPublicDir)
  std::string corsAllowOrigins;  // comma-separated; empty allows every origin
  std::string corsAllowMethods;  // comma-separated; empty is the usual six
};

class Chain {
 public:
  // router holds every route the chain dispatches to, the API group among them.
  Chain(Router router, ErrorSink onServerError, const ChainOptions& options);

  // The answer for a request that no entry of the chain takes: a method the server does not
  // know, or a target that is not origin-form ("/" first). nullopt for every other request.
  static std::optional<Response> Refuse(const Request& req);
  // Answers from the static cache alone; nullopt when the full chain must run.
  std::optional<Response> TryCached(const Request& req);
  // The full chain, its answer compressed for the client that asks; may block (files, database,
  // bcrypt, mail, compression): run it on a worker. peer is the socket's peer address.
  Response Handle(const Request& req, std::string peer = {});
  // What the chain makes of a request from its head alone, its body not yet read.
  struct Admission {
    // Set when the chain answers before any handler would read the body (the guard refuses, no
    // route, a static file, a preflight): the answer the full chain gives, so that the body
    // need be neither read nor held.
    std::optional<Response> answer;
    // The route's own body limit, outside the shared body budget; 0 when it has none.
    std::size_t ownBodyLimit = 0;
  };
  // May block like Handle (the guard may ask the database): run it on a worker.
  Admission Admit(const Request& head, std::string peer = {});
  // Renders a failure the way every error is answered.
  void HandleError(Context& ctx, const Error& e);
  // An answer for a request the parser refused (413, 431, 400).
  static Response ParserError(const Error& e);

  Router& routes() { return router_; }

 private:
  Response Answer(const Request& req, std::string peer);
  std::optional<Response> Static(const Request& req, bool cacheOnly);
  void Cors(Context& ctx);
  Status Dispatch(Context& ctx);
  Status Pass(Context& ctx, const Router::Match& match);

  StaticFiles static_;
  Router router_;
  ErrorSink onServerError_;
  std::vector<std::string> corsOrigins_;
  std::string corsMethods_;
};

// The prefix of the API group.
inline constexpr std::string_view kApiPrefix = "/api";

// The API group: its routes are reached only through the bearer-token guard, which also covers
// every other path under the prefix.
Router::Group ApiGroup(Router& router, const Auth& auth, Revocation& revocation);

}  // namespace nookery::http
