#pragma once
// The store of tags (tag), with its SQL.
#include <cstdint>
#include <vector>

#include "models/tag.hpp"
#include "repositories/common.hpp"

namespace nookery {

// The only access to the table "tag". Reads run on the pool; writes in the given
// transaction, or on the pool when there is none.
class TagRepository {
 public:
  explicit TagRepository(db::Pool& pool) : db(pool) {}

  Result<std::int64_t> Add(const models::AddTagRequest& req, db::Tx* tx = nullptr) const;
  Status Delete(std::int64_t id, db::Tx* tx = nullptr) const;
  Result<Tag> Get(std::int64_t id) const;
  // In the database's order; the endpoints sort.
  Result<std::vector<Tag>> GetAll() const;
  Result<std::vector<Tag>> GetByThingID(std::int64_t thingId) const;
  Status Update(const models::UpdateTagRequest& req, db::Tx* tx = nullptr) const;
  // Inside a deletion: locks the tag's row, so that no attachment is added meanwhile (one being
  // added waits, then finds the tag gone). A missing tag is Error::noRows.
  Status LockForDeletion(std::int64_t id, db::Tx& tx) const;

 private:
  db::Pool& db;
};

}  // namespace nookery
