#pragma once
// The store of place photographs (place_image), with its SQL.
#include <cstdint>
#include <vector>

#include "models/image.hpp"
#include "repositories/common.hpp"

namespace nookery {

// The only access to the table "place_image". Reads run on the pool; writes in the given
// transaction, or on the pool when there is none.
class PlaceImageRepository {
 public:
  explicit PlaceImageRepository(db::Pool& pool) : db(pool) {}

  Status Add(const models::AddPlaceImageRequest& req, db::Tx* tx = nullptr) const;
  Status Delete(std::int64_t id, db::Tx* tx = nullptr) const;
  // Deletes the place's own photograph rows and returns them, so that exactly their files go.
  Result<std::vector<Image>> DeleteByPlaceID(std::int64_t placeId, db::Tx& tx) const;
  Result<Image> Get(std::int64_t id) const;
  // The pictures of the place and of every place below it, newest first.
  Result<std::vector<Image>> GetByPlaceID(std::int64_t placeId) const;

 private:
  db::Pool& db;
};

}  // namespace nookery
