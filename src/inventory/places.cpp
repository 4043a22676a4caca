#include "inventory/places.hpp"

#include "core/wire_texts.hpp"
#include "db/pool.hpp"
#include "inventory/things.hpp"
#include "repositories/file_repository.hpp"
#include "repositories/place_image_repository.hpp"
#include "repositories/place_repository.hpp"
#include "repositories/thing_image_repository.hpp"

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
  // One transaction, whose reads come after its locks: the place's row first, so that nothing
  // new is put into it; then the things lying in it, so that a thing moved away before is left
  // alone and one moving away now is waited for. What it deletes is what it locked, and the
  // files that go are those of the photograph rows it deleted. Any failure drops the
  // transaction, which rolls it back.
  auto tx = s_.pool.Begin(db::kBeginReadCommitted);
  if (!tx) return fail(tx.error());
  if (auto st = s_.places.LockForDeletion(id, *tx); !st) return st;
  auto nested = s_.places.HasNested(id, *tx);
  if (!nested) return fail(nested.error());
  if (*nested) return fail(Error::refused());
  auto placeImages = s_.placeImages.DeleteByPlaceID(id, *tx);
  if (!placeImages) return fail(placeImages.error());
  auto thingIds = things_.LockInPlace(id, *tx);
  if (!thingIds) return fail(thingIds.error());
  auto thingImages = s_.thingImages.DeleteByThingIDs(*thingIds, *tx);
  if (!thingImages) return fail(thingImages.error());
  for (const auto thingId : *thingIds) {
    if (auto st = things_.DeleteRows(thingId, *tx); !st) return fail(st.error());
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
