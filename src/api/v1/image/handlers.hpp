#pragma once
// Handlers of /api/v1/images: the upload, the galleries of a place's subtree and of a thing, deletions.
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
