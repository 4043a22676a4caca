#pragma once
// The route table: first match in registration order; letter case and trailing slashes
// ignored; ":name" segments, with "<int>" for signed 64-bit decimals; "*" for a wildcard tail.
#include <string>
#include <string_view>
#include <vector>

#include "http/context.hpp"

namespace nookery::http {

class Router {
 public:
  // pattern like "/api/v1/places/:placeId<int>/nested". A GET route also answers HEAD.
  void add(std::string_view method, std::string_view pattern, Handler handler);

  struct Route;
  struct Match {
    const Handler* handler = nullptr;
    const Route* route = nullptr;
    std::vector<std::pair<std::string, std::string>> params;
  };
  // The first route of this method matching the path (as sent).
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
  };
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// The nine methods the server knows, in the order Allow lists them.
const std::vector<std::string>& KnownMethods();

}  // namespace nookery::http
