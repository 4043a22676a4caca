#pragma once
#include "http/context.hpp"

namespace nookery::inventory {
class Pictures;
}

namespace nookery::api {

http::Handler GetPlaceImagesHandler(const inventory::Pictures& pictures);
http::Handler GetThingImagesHandler(const inventory::Pictures& pictures);
http::Handler AddImageHandler(const inventory::Pictures& pictures);
http::Handler DeletePlaceImageHandler(const inventory::Pictures& pictures);
http::Handler DeleteThingImageHandler(const inventory::Pictures& pictures);

}  // namespace nookery::api
