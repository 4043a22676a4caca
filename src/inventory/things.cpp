#include "inventory/things.hpp"

#include "db/pool.hpp"
#include "repositories/file_repository.hpp"
#include "repositories/place_thing_repository.hpp"
#include "repositories/thing_image_repository.hpp"
#include "repositories/thing_notification_repository.hpp"
#include "repositories/thing_repository.hpp"
#include "repositories/thing_tag_repository.hpp"

namespace nookery::inventory {

Result<Thing> Things::Get(std::int64_t id) const {
  return s_.things.Get(id);
}

Result<std::vector<Thing>> Things::Search(const std::string& text) const {
  return s_.things.Search(text);
}

Result<PlaceContents> Things::InPlace(std::int64_t placeId) const {
  // The tag rows are read on a second connection while the things are: the server runs both
  // walks at once, and the answer waits for the longer one instead of for both in turn.
  auto pendingTags = s_.thingTags.SendGetByPlaceID(placeId);
  auto things = s_.things.GetAllByPlaceID(placeId);
  if (!things) return fail(things.error());
  auto tags = pendingTags.Get();
  if (!tags) return fail(tags.error());
  return PlaceContents{.things = std::move(*things), .tags = std::move(*tags)};
}

Result<Thing> Things::Add(const NewThing& thing) const {
  // The thing and its placement are stored together or not at all.
  auto tx = s_.pool.Begin(db::kBeginReadCommitted);
  if (!tx) return fail(tx.error());
  auto id =
      s_.things.Add(models::AddThingRequest{.Title = thing.Title, .Description = thing.Description}, &*tx);
  if (!id) return fail(id.error());
  if (auto st =
          s_.placeThings.Add(models::AddPlaceThingRequest{.PlaceID = thing.PlaceID, .ThingID = *id}, &*tx);
      !st) {
    return fail(st.error());
  }
  if (auto st = tx->Commit(); !st) return fail(st.error());
  return s_.things.Get(*id);
}

Result<Thing> Things::Update(const ThingEdit& edit) const {
  auto stored = s_.things.Get(edit.ID);
  if (!stored) return fail(Error::refused(stored.error().text()));
  auto placement = s_.placeThings.GetByThingID(edit.ID);
  if (!placement) return fail(Error::refused(placement.error().text()));

  auto tx = s_.pool.Begin(db::kBeginReadCommitted);
  if (!tx) return fail(tx.error());
  if (edit.Title != stored->Title || edit.Description != stored->Description) {
    auto st = s_.things.Update(
        models::UpdateThingRequest{.ID = edit.ID, .Title = edit.Title, .Description = edit.Description},
        &*tx);
    if (!st) return fail(st.error());
  }
  if (edit.PlaceID != placement->PlaceID) {
    auto st = s_.placeThings.UpdatePlace(
        models::UpdatePlaceThingRequest{.ThingID = edit.ID, .PlaceID = edit.PlaceID}, &*tx);
    if (!st) return fail(st.error());
  }
  if (auto st = tx->Commit(); !st) return fail(st.error());
  return s_.things.Get(edit.ID);
}

Status Things::Delete(std::int64_t id) const {
  if (auto thing = s_.things.Get(id); !thing) return fail(thing.error());

  // Every row goes in one transaction; any failure drops it, which rolls it back. The thing's
  // row is locked first, so that nothing new is attached to it meanwhile, and its pictures are
  // the rows this transaction deletes: exactly their files go.
  auto tx = s_.pool.Begin(db::kBeginReadCommitted);
  if (!tx) return fail(tx.error());
  if (auto st = s_.things.LockForDeletion(id, *tx); !st) return st;
  auto images = s_.thingImages.DeleteByThingIDs({id}, *tx);
  if (!images) return fail(images.error());
  if (auto st = DeleteRows(id, *tx); !st) return st;
  if (auto st = tx->Commit(); !st) return fail(st.error());

  // Files go only once their rows are gone for good.
  for (const auto& image : *images) {
    if (auto st = s_.files.Delete(image.Image); !st) return fail(st.error());
  }
  return {};
}

Result<std::vector<std::int64_t>> Things::LockInPlace(std::int64_t placeId, db::Tx& tx) const {
  if (auto st = s_.things.LockForDeletionByPlaceID(placeId, tx); !st) return fail(st.error());
  return s_.placeThings.LockByPlaceID(placeId, tx);
}

Status Things::DeleteRows(std::int64_t thingId, db::Tx& tx) const {
  if (auto st = s_.placeThings.DeleteThing(thingId, &tx); !st) return st;
  if (auto st = s_.thingTags.DeleteByThingID(thingId, &tx); !st) return st;
  if (auto st = s_.notifications.Delete(thingId, &tx); !st) return st;
  return s_.things.Delete(thingId, &tx);
}

}  // namespace nookery::inventory
