#pragma once
// The store of places (place), with its SQL, subtree walks included.
#include <cstdint>
#include <vector>

#include "models/place.hpp"
#include "repositories/common.hpp"

namespace nookery {

// The only access to the table "place". Reads run on the pool; writes in the given
// transaction, or on the pool when there is none.
class PlaceRepository {
 public:
  explicit PlaceRepository(db::Pool& pool) : db(pool) {}

  Result<std::int64_t> Add(const models::AddPlaceRequest& req, db::Tx* tx = nullptr) const;
  Status Delete(std::int64_t id, db::Tx* tx = nullptr) const;
  Result<Place> Get(std::int64_t id) const;
  Result<std::vector<Place>> GetAll() const;
  Result<std::vector<Place>> GetNestedPlaces(std::int64_t parentId) const;
  Status Update(const models::UpdatePlaceRequest& req, db::Tx* tx = nullptr) const;

  // Serialises moves within the transaction, so two concurrent moves cannot close a loop.
  Status LockTree(db::Tx& tx) const;
  // Inside a deletion: locks the place's row, so that nothing new can be put into it (a place,
  // thing or photograph put there waits for the deletion, then finds the place gone). A missing
  // place is Error::noRows.
  Status LockForDeletion(std::int64_t id, db::Tx& tx) const;
  // Whether any place lies directly below the place, as the transaction sees it.
  Result<bool> HasNested(std::int64_t id, db::Tx& tx) const;
  // Whether candidate is the place itself or lies anywhere below it.
  Result<bool> IsInSubtree(std::int64_t placeId, std::int64_t candidate, db::Tx& tx) const;

 private:
  db::Pool& db;
};

// The places and every place above them, each once, in no order: what paths are made of. For
// the stores that show paths beside their own rows.
Result<std::vector<PlaceStep>> PlacesWithAncestors(db::Pool& pool, const std::vector<std::int64_t>& placeIds);

}  // namespace nookery
