#include "inventory/places.hpp"

#include "core/wire_texts.hpp"
#include "db/pool.hpp"
#include "inventory/things.hpp"
#include "repositories/file_repository.hpp"
#include "repositories/place_image_repository.hpp"
#include "repositories/place_repository.hpp"
#include "repositories/thing_image_repository.hpp"
#include "repositories/thing_repository.hpp"

namespace nookery::inventory {

Result<std::vector<Place>> Places::All() const {
  return s_.places.GetAll();
}

Result<Place> Places::Get(std::int64_t id) const {
  return s_.places.Get(id);
}

Result<std::vector<Place>> Places::Nested(std::int64_t parentId) const {
  return s_.places.GetNestedPlaces(parentId);
}

Result<Place> Places::Add(const models::AddPlaceRequest& req) const {
  auto id = s_.places.Add(req);
  if (!id) return fail(id.error());
  return s_.places.Get(*id);
}

Result<Place> Places::Update(const models::UpdatePlaceRequest& req) const {
  // The move and its check share one transaction, serialised against other moves, so no
  // place ever becomes its own ancestor (every subtree walk relies on that).
  auto tx = s_.pool.Begin(db::kBeginReadCommitted);
  if (!tx) return fail(tx.error());
  if (req.ParentID) {
    if (auto st = s_.places.LockTree(*tx); !st) return fail(st.error());
    auto inside = s_.places.IsInSubtree(req.ID, *req.ParentID, *tx);
    if (!inside) return fail(inside.error());
    if (*inside) return fail(Error::refused(std::string(wire::kMovedInsideItself)));
  }
  if (auto st = s_.places.Update(req, &*tx); !st) return fail(st.error());
  if (auto st = tx->Commit(); !st) return fail(st.error());
  return s_.places.Get(req.ID);
}

Status Places::Delete(std::int64_t id) const {
  // Checks and reads first, on the pool, one statement each whatever the place holds. With no
  // place below it, the subtree reads see just this place.
  auto place = s_.places.Get(id);
  if (!place) return fail(place.error());
  auto nested = s_.places.GetNestedPlaces(id);
  if (!nested) return fail(nested.error());
  if (!nested->empty()) return fail(Error::refused());
  auto placeImages = s_.placeImages.GetByPlaceID(id);
  if (!placeImages) return fail(placeImages.error());
  auto things = s_.things.GetByPlaceID(id);
  if (!things) return fail(things.error());
  auto thingImages = s_.thingImages.GetByPlaceID(id);
  if (!thingImages) return fail(thingImages.error());

  // All rows in one transaction; any failure drops it, which rolls it back. A place gained
  // below this one meanwhile keeps its parent's row by its key, which fails the commit.
  auto tx = s_.pool.Begin(db::kBeginReadCommitted);
  if (!tx) return fail(tx.error());
  for (const auto& image : *placeImages) {
    if (auto st = s_.placeImages.Delete(image.ID, &*tx); !st) return fail(st.error());
  }
  for (const auto& image : *thingImages) {
    if (auto st = s_.thingImages.Delete(image.ID, &*tx); !st) return fail(st.error());
  }
  for (const auto& thing : *things) {
    if (auto st = things_.DeleteRows(thing.ID, *tx); !st) return fail(st.error());
  }
  if (auto st = s_.places.Delete(id, &*tx); !st) return fail(st.error());
  if (auto st = tx->Commit(); !st) return fail(st.error());

  // Files go only once their rows are gone for good.
  for (const auto& image : *placeImages) {
    if (auto st = s_.files.Delete(image.Image); !st) return fail(st.error());
  }
  for (const auto& image : *thingImages) {
    if (auto st = s_.files.Delete(image.Image); !st) return fail(st.error());
  }
  return {};
}

}  // namespace nookery::inventory
