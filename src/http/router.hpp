#pragma once
// The route table: first match in registration order; letter case and trailing slashes
// ignored; ":name" segments, with "<int>" for signed 64-bit decimals; "*" for a wildcard tail.
// Routes may belong to a group, whose guard every request to them passes first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.hpp"

namespace nookery::http {

// The path of an origin-form request target ("/" first), without its query; nullopt for any
// other form ("api/v1", "*", "http://host/path", "host:443"). Nothing is routed or served
// for a target in another form.
std::optional<std::string_view> OriginPath(std::string_view target);

class Router {
 public:
  // A set of routes under one path prefix, each reached only through the group's guard.
  class Group {
   public:
    // Registers the prefix followed by `pattern` ("/v1/places" under "/api") in this group.
    // ownBodyLimit: the largest body the route takes, read without a share of the shared body
    // budget (for small bodies that must get through while the budget is spent); 0: kBodyLimit,
    // from the budget.
    void add(std::string_view method, std::string_view pattern, Handler handler, std::size_t ownBodyLimit = 0);
    // What the group's routes carry in Route::group.
    std::size_t id() const { return id_; }

   private:
    friend class Router;
    Group(Router& router, std::size_t id) : router_(&router), id_(id) {}
    Router* router_;
    std::size_t id_;
  };

  // `prefix` is compared with the path lower-cased, trailing slashes removed, as characters:
  // "/api" covers "/api", "/API/v1/x/" and "/apix". The guard covers every such path, also
  // one that no route of the group matches, so that it answers before a 404 or 405 does.
  Group group(std::string_view prefix, Handler guard);

  // pattern like "/api/v1/places/:placeId<int>/nested". A GET route also answers HEAD.
  void add(std::string_view method, std::string_view pattern, Handler handler);

  static constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);

  struct Route;
  struct Match {
    const Handler* handler = nullptr;
    const Route* route = nullptr;
    std::vector<std::pair<std::string, std::string>> params;
    // The guard to pass before anything else is said about the request (route, 404, 405):
    // the matched route's group's, or that of a group whose prefix covers the path.
    const Handler* guard = nullptr;
  };
  // The first route of this method matching the path (as sent). A path that does not begin
  // with "/" matches nothing.
  Match find(std::string_view method, std::string_view path) const;
  // Methods other than `method` with a route for this path, in the standard method order.
  std::vector<std::string> allowed(std::string_view method, std::string_view path) const;

  struct Route {
    std::string method;
    std::string pattern;
    struct Segment {
      std::string text;  // lower-cased literal, or the parameter name
      enum Kind { Literal, Param, IntParam, Wildcard } kind;
    };
    std::vector<Segment> segments;
    Handler handler;
    std::size_t group = kNoGroup;
    std::size_t ownBodyLimit = 0;
  };
  const std::vector<Route>& routes() const { return routes_; }

 private:
  struct GroupEntry {
    std::string prefix;  // lower-cased
    Handler guard;
  };
  void addRoute(std::string_view method, std::string_view pattern, Handler handler, std::size_t group,
                std::size_t ownBodyLimit = 0);
  const Handler* guardFor(const Route* route, const std::vector<std::string_view>& segments) const;

  std::vector<Route> routes_;
  std::vector<GroupEntry> groups_;
};

// The nine methods the server knows, in the order Allow lists them.
const std::vector<std::string>& KnownMethods();

}  // namespace nookery::http
