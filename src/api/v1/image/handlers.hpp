#pragma once
#include "http/context.hpp"

namespace nookery::api {

http::Handler GetPlaceImagesHandler(ServiceProvider& sp);
http::Handler GetThingImagesHandler(ServiceProvider& sp);
http::Handler AddImageHandler(ServiceProvider& sp);
http::Handler DeletePlaceImageHandler(ServiceProvider& sp);
http::Handler DeleteThingImageHandler(ServiceProvider& sp);

}  // namespace nookery::api
