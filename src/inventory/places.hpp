#pragma once
// The place workflows: reading the tree, adding, renaming or moving a place, and deleting one
// with everything lying directly in it. Each write owns its transaction; files go only after
// the commit.
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "models/place.hpp"

namespace nookery {
class FileRepository;
class PlaceImageRepository;
class PlaceRepository;
class ThingImageRepository;
namespace db {
class Pool;
}
}  // namespace nookery

namespace nookery::inventory {

class Things;

class Places {
 public:
  struct Stores {
    db::Pool& pool;
    const PlaceRepository& places;
    const PlaceImageRepository& placeImages;
    const ThingImageRepository& thingImages;
    const FileRepository& files;
  };
  // things locks and removes the rows of each thing a deleted place held.
  Places(const Stores& stores, const Things& things) : s_(stores), things_(things) {}

  Result<std::vector<Place>> All() const;
  // A missing place is Error::noRows.
  Result<Place> Get(std::int64_t id) const;
  Result<std::vector<Place>> Nested(std::int64_t parentId) const;
  // The stored place, read back with the database's times.
  Result<Place> Add(const models::AddPlaceRequest& req) const;
  // A move below the place itself is refused ("a place cannot be moved inside itself"); the
  // check and the move share one transaction, serialised against other moves.
  Result<Place> Update(const models::UpdatePlaceRequest& req) const;
  // The place with its pictures and the things lying directly in it (with all their rows),
  // then the picture files. A missing place is Error::noRows; one that holds places is refused.
  Status Delete(std::int64_t id) const;

 private:
  Stores s_;
  const Things& things_;
};

}  // namespace nookery::inventory
