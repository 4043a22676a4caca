#pragma once
// The store of thing photographs (thing_image), with its SQL.
#include <cstdint>
#include <vector>

#include "models/image.hpp"
#include "repositories/common.hpp"

namespace nookery {

// The only access to the table "thing_image". Reads run on the pool; writes in the given
// transaction, or on the pool when there is none.
class ThingImageRepository {
 public:
  explicit ThingImageRepository(db::Pool& pool) : db(pool) {}

  Status Add(const models::AddThingImageRequest& req, db::Tx* tx = nullptr) const;
  Status Delete(std::int64_t id, db::Tx* tx = nullptr) const;
  // Deletes the photograph rows of the things and returns them, so that exactly their files go.
  Result<std::vector<Image>> DeleteByThingIDs(const std::vector<std::int64_t>& thingIds, db::Tx& tx) const;
  Result<Image> Get(std::int64_t id) const;
  // The pictures of every thing placed in the place or anywhere below it, newest first.
  Result<std::vector<Image>> GetByPlaceID(std::int64_t placeId) const;
  // The same read, sent now so that another runs on the server meanwhile.
  Later<std::vector<Image>> SendGetByPlaceID(std::int64_t placeId) const;
  Result<std::vector<Image>> GetByThingID(std::int64_t thingId) const;

 private:
  db::Pool& db;
};

}  // namespace nookery
