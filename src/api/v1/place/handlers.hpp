#pragma once
#include "http/context.hpp"

namespace nookery::api {

http::Handler GetPlacesHandler(ServiceProvider& sp);
http::Handler GetPlaceTreeHandler(ServiceProvider& sp);
http::Handler GetPlaceHandler(ServiceProvider& sp);
http::Handler GetNestedPlacesHandler(ServiceProvider& sp);
http::Handler AddPlaceHandler(ServiceProvider& sp);
http::Handler UpdatePlaceHandler(ServiceProvider& sp);
http::Handler DeletePlaceHandler(ServiceProvider& sp);

}  // namespace nookery::api
