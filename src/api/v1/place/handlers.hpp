#pragma once
// Handlers of /api/v1/places: the list, the tree, one place, its children, add, change, delete.
#include "http/context.hpp"

namespace nookery::inventory {
class Places;
}

namespace nookery::api {

http::Handler GetPlacesHandler(const inventory::Places& places);
http::Handler GetPlaceTreeHandler(const inventory::Places& places);
http::Handler GetPlaceHandler(const inventory::Places& places);
http::Handler GetNestedPlacesHandler(const inventory::Places& places);
http::Handler AddPlaceHandler(const inventory::Places& places);
http::Handler UpdatePlaceHandler(const inventory::Places& places);
http::Handler DeletePlaceHandler(const inventory::Places& places);

}  // namespace nookery::api
