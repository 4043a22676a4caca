#pragma once
// The store of thing tags (thing_tag), with its SQL.
#include <cstdint>
#include <vector>

#include "models/tag.hpp"
#include "repositories/common.hpp"

namespace nookery {

// The only access to the table "thing_tag": which tag is attached to which thing.
class ThingTagRepository {
 public:
  explicit ThingTagRepository(db::Pool& pool) : db(pool) {}

  // Attaching a tag that is already attached changes nothing.
  Status Add(const models::AddThingTagRequest& req, db::Tx* tx = nullptr) const;
  Status Delete(const models::DeleteThingTagRequest& req, db::Tx* tx = nullptr) const;
  Status DeleteByTagID(std::int64_t tagId, db::Tx* tx = nullptr) const;
  Status DeleteByThingID(std::int64_t thingId, db::Tx* tx = nullptr) const;
  // One row per (thing in the place's subtree, tag attached to it), newest tag change first.
  Result<std::vector<ThingTag>> GetByPlaceID(std::int64_t placeId) const;
  // The same read, sent now so that another runs on the server meanwhile.
  Later<std::vector<ThingTag>> SendGetByPlaceID(std::int64_t placeId) const;

 private:
  db::Pool& db;
};

}  // namespace nookery
