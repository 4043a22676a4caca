#pragma once
// The tag workflow that spans tables: deleting a tag with its attachments to things.
#include <cstdint>

#include "core/error.hpp"

namespace nookery {
class TagRepository;
class ThingTagRepository;
namespace db {
class Pool;
}
}  // namespace nookery

namespace nookery::inventory {

class Tags {
 public:
  struct Stores {
    db::Pool& pool;
    const TagRepository& tags;
    const ThingTagRepository& thingTags;
  };
  explicit Tags(const Stores& stores) : s_(stores) {}

  // The attachments and the tag go in one commit, or neither does. A missing tag is
  // Error::noRows.
  Status Delete(std::int64_t tagId) const;

 private:
  Stores s_;
};

}  // namespace nookery::inventory
