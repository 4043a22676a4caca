#pragma once
// The store of placements (place_thing): which place holds a thing.
#include <cstdint>

#include "models/thing.hpp"
#include "repositories/common.hpp"

namespace nookery {

// The only access to the table "place_thing": which place a thing lies in.
class PlaceThingRepository {
 public:
  explicit PlaceThingRepository(db::Pool& pool) : db(pool) {}

  Status Add(const models::AddPlaceThingRequest& req, db::Tx* tx = nullptr) const;
  Status DeleteThing(std::int64_t thingId, db::Tx* tx = nullptr) const;
  Result<PlaceThing> GetByThingID(std::int64_t thingId) const;
  // Moves the thing; the thing row (and its updated_at) is left alone.
  Status UpdatePlace(const models::UpdatePlaceThingRequest& req, db::Tx* tx = nullptr) const;

 private:
  db::Pool& db;
};

}  // namespace nookery
