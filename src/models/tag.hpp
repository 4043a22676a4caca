#pragma once
// Rows of the tag tables (tag, thing_tag) and the store's requests for them.
#include <cstdint>
#include <string>

#include "core/time.hpp"

namespace nookery {

// One row of "tag".
struct Tag {
  std::int64_t ID = 0;
  std::string Title;
  std::string Style;  // chosen by the client, stored as sent
  Time CreatedAt;
  Time UpdatedAt;
};

// A tag as attached to one thing.
struct ThingTag {
  Tag tag;
  std::int64_t ThingID = 0;
};

namespace models {
struct AddTagRequest {
  std::string Title;
  std::string Style;
};
struct UpdateTagRequest {
  std::int64_t ID = 0;
  std::string Title;
  std::string Style;
};
struct AddThingTagRequest {
  std::int64_t ThingID = 0;
  std::int64_t TagID = 0;
};
struct DeleteThingTagRequest {
  std::int64_t ThingID = 0;
  std::int64_t TagID = 0;
};
}  // namespace models

}  // namespace nookery
