#pragma once
// The store of things (thing), with its SQL, the subtree listing and the search included.
#include <cstdint>
#include <string>
#include <vector>

#include "models/thing.hpp"
#include "repositories/common.hpp"

namespace nookery {

// The only access to the table "thing". Every read joins the placement, so a thing without
// one reads as missing. Reads run on the pool; writes in the given transaction, or on the
// pool when there is none.
class ThingRepository {
 public:
  explicit ThingRepository(db::Pool& pool) : db(pool) {}

  Result<std::int64_t> Add(const models::AddThingRequest& req, db::Tx* tx = nullptr) const;
  Status Delete(std::int64_t id, db::Tx* tx = nullptr) const;
  Result<Thing> Get(std::int64_t id) const;
  // Things in the place and in every place below it, newest change first.
  Result<std::vector<Thing>> GetAllByPlaceID(std::int64_t placeId) const;
  // Things lying directly in the place, newest change first.
  Result<std::vector<Thing>> GetByPlaceID(std::int64_t placeId) const;
  // Title or description contains text (case-insensitive, е and ё alike), newest change first.
  Result<std::vector<Thing>> Search(const std::string& text) const;
  Status Update(const models::UpdateThingRequest& req, db::Tx* tx = nullptr) const;
  // Inside a deletion: locks the thing's row, so that nothing new is attached to it meanwhile (an
  // attachment, photograph or reminder waits, then finds the thing gone). A missing thing is
  // Error::noRows.
  Status LockForDeletion(std::int64_t id, db::Tx& tx) const;
  // The same for every thing placed directly in the place.
  Status LockForDeletionByPlaceID(std::int64_t placeId, db::Tx& tx) const;

 private:
  db::Pool& db;
};

}  // namespace nookery
