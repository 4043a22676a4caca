#pragma once
#include "http/context.hpp"

namespace nookery::api {

http::Handler GetThingHandler(ServiceProvider& sp);
http::Handler SearchThingHandler(ServiceProvider& sp);
http::Handler GetPlaceThingsHandler(ServiceProvider& sp);
http::Handler AddThingHandler(ServiceProvider& sp);
http::Handler UpdateThingHandler(ServiceProvider& sp);
http::Handler DeleteThingHandler(ServiceProvider& sp);

}  // namespace nookery::api
