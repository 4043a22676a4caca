#pragma once
// The store of placements (place_thing): which place holds a thing.
#include <cstdint>
#include <vector>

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
  // Locks the placements of the things lying directly in the place and returns those things'
  // ids, in order. A thing whose move away committed before its placement was locked is not
  // among them; one moving away meanwhile is waited for and then left out.
  Result<std::vector<std::int64_t>> LockByPlaceID(std::int64_t placeId, db::Tx& tx) const;
  // Moves the thing; the thing row (and its updated_at) is left alone.
  Status UpdatePlace(const models::UpdatePlaceThingRequest& req, db::Tx* tx = nullptr) const;

 private:
  db::Pool& db;
};

}  // namespace nookery
