#pragma once
// Handlers of /api/v1/things: one thing, a place's subtree of things, the search, add, change, delete.
#include "http/context.hpp"

namespace nookery::inventory {
class Things;
}

namespace nookery::api {

http::Handler GetThingHandler(const inventory::Things& things);
http::Handler SearchThingHandler(const inventory::Things& things);
http::Handler GetPlaceThingsHandler(const inventory::Things& things);
http::Handler AddThingHandler(const inventory::Things& things);
http::Handler UpdateThingHandler(const inventory::Things& things);
http::Handler DeleteThingHandler(const inventory::Things& things);

}  // namespace nookery::api
