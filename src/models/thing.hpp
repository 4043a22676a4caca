#pragma once
// Rows of the thing tables (thing, place_thing) and the store's requests for them.
#include <cstdint>
#include <string>

#include "core/time.hpp"

namespace nookery {

// One thing as every read sees it: the "thing" row joined with its placement.
struct Thing {
  std::int64_t ID = 0;
  std::int64_t PlaceID = 0;
  std::string Title;
  std::string Description;
  Time CreatedAt;
  Time UpdatedAt;
};

// One row of "place_thing".
struct PlaceThing {
  std::int64_t PlaceID = 0;
  std::int64_t ThingID = 0;
  Time CreatedAt;
};

namespace models {
struct AddThingRequest {
  std::string Title;
  std::string Description;
};
struct UpdateThingRequest {
  std::int64_t ID = 0;
  std::string Title;
  std::string Description;
};
struct AddPlaceThingRequest {
  std::int64_t PlaceID = 0;
  std::int64_t ThingID = 0;
};
struct UpdatePlaceThingRequest {
  std::int64_t ThingID = 0;
  std::int64_t PlaceID = 0;
};
}  // namespace models

}  // namespace nookery
