#pragma once
// The thing workflows: reading and finding things, adding one with its placement, changing
// its texts or its place, and deleting it with everything attached to it. Each write owns its
// transaction; files go only after the commit.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "models/tag.hpp"
#include "models/thing.hpp"

namespace nookery {
class FileRepository;
class PlaceThingRepository;
class ThingImageRepository;
class ThingNotificationRepository;
class ThingRepository;
class ThingTagRepository;
namespace db {
class Pool;
class Tx;
}  // namespace db
}  // namespace nookery

namespace nookery::inventory {

struct NewThing {
  std::string Title;
  std::string Description;
  std::int64_t PlaceID = 0;
};

struct ThingEdit {
  std::int64_t ID = 0;
  std::string Title;
  std::string Description;
  std::int64_t PlaceID = 0;
};

// The things of a place's subtree with the tags attached to them.
struct PlaceContents {
  std::vector<Thing> things;
  std::vector<ThingTag> tags;
};

class Things {
 public:
  struct Stores {
    db::Pool& pool;
    const ThingRepository& things;
    const PlaceThingRepository& placeThings;
    const ThingTagRepository& thingTags;
    const ThingNotificationRepository& notifications;
    const ThingImageRepository& thingImages;
    const FileRepository& files;
  };
  explicit Things(const Stores& stores) : s_(stores) {}

  // A missing thing is Error::noRows.
  Result<Thing> Get(std::int64_t id) const;
  Result<std::vector<Thing>> Search(const std::string& text) const;
  Result<PlaceContents> InPlace(std::int64_t placeId) const;
  // The thing and its placement together, read back with the database's times.
  Result<Thing> Add(const NewThing& thing) const;
  // Writes only what changed, so a move alone keeps the thing's updated_at. A thing or
  // placement that cannot be read is refused with the reader's text.
  Result<Thing> Update(const ThingEdit& edit) const;
  // The thing with its pictures and all its rows, then the picture files. A missing thing is
  // Error::noRows.
  Status Delete(std::int64_t id) const;

  // Inside tx, for the deletion of a place: locks the things lying directly in it, each thing's
  // row before its placement (the order every write of both takes them), and returns their ids.
  // A thing moved away before its placement is locked is not among them.
  Result<std::vector<std::int64_t>> LockInPlace(std::int64_t placeId, db::Tx& tx) const;

  // Inside tx: the thing's placement, tag attachments, reminder and the thing row itself. Its
  // picture rows must be gone first.
  Status DeleteRows(std::int64_t thingId, db::Tx& tx) const;

 private:
  Stores s_;
};

}  // namespace nookery::inventory
