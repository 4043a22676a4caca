#pragma once
// Reading a tag from its five columns, for the stores that list tags.
#include <string>

#include "models/tag.hpp"
#include "repositories/common.hpp"

namespace nookery {

// Row i's first five columns: id, title, style, created_at, updated_at.
inline Result<Tag> ScanTag(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 0);
  auto created = rows.time(i, 3);
  auto updated = rows.time(i, 4);
  if (!id) return fail(id.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  return Tag{*id, std::string(rows.text(i, 1)), std::string(rows.text(i, 2)), *created, *updated};
}

}  // namespace nookery
