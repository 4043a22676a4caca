#pragma once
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
