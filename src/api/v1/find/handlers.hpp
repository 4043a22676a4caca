#pragma once
// Handler of /api/v1/find: the search made for people, over things and places at once.
#include "http/context.hpp"

namespace nookery::inventory {
class Finder;
}

namespace nookery::api {

http::Handler FindHandler(const inventory::Finder& finder);

}  // namespace nookery::api
