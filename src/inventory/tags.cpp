#include "inventory/tags.hpp"

#include "db/pool.hpp"
#include "repositories/tag_repository.hpp"
#include "repositories/thing_tag_repository.hpp"

namespace nookery::inventory {

Status Tags::Delete(std::int64_t tagId) const {
  if (auto tag = s_.tags.Get(tagId); !tag) return fail(tag.error());
  // The tag's row is locked before its attachments are deleted, so none is added in between
  // (which would fail the tag's own deletion).
  auto tx = s_.pool.Begin(db::kBeginReadCommitted);
  if (!tx) return fail(tx.error());
  if (auto st = s_.tags.LockForDeletion(tagId, *tx); !st) return st;
  if (auto st = s_.thingTags.DeleteByTagID(tagId, &*tx); !st) return st;
  if (auto st = s_.tags.Delete(tagId, &*tx); !st) return st;
  return tx->Commit();
}

}  // namespace nookery::inventory
