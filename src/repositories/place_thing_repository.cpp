/*
 * Keeps the table that ties a thing to its place: adds, moves, deletes and looks up a placement by
 * thing, and locks the placements of a whole place. Writes go through Write, which passes the
 * optional transaction on and keeps only success or the error. LockByPlaceID insists on a
 * transaction, because its row locks last only until that transaction ends.
 */
#include "repositories/place_thing_repository.hpp"

namespace nookery {
namespace {

constexpr const char* kGetByThingID =
    "SELECT place_id, thing_id, created_at FROM place_thing WHERE thing_id = $1";
constexpr const char* kAdd = "INSERT INTO place_thing (place_id,thing_id) VALUES ($1,$2)";
constexpr const char* kUpdatePlace =
    "UPDATE place_thing SET place_id = $1, updated_at = $2 WHERE thing_id = $3";
constexpr const char* kDeleteThing = "DELETE FROM place_thing WHERE thing_id = $1";
// The rows are locked in ascending thing_id, so two transactions that lock the same place take
// them in the same order and do not deadlock on each other here.
constexpr const char* kLockByPlaceID =
    "SELECT thing_id FROM place_thing WHERE place_id = $1 ORDER BY thing_id FOR UPDATE";

Result<PlaceThing> Scan(const db::Rows& rows, int i) {
  auto place = rows.int64(i, 0);
  auto thing = rows.int64(i, 1);
  auto created = rows.time(i, 2);
  if (!place) return fail(place.error());
  if (!thing) return fail(thing.error());
  if (!created) return fail(created.error());
  return PlaceThing{*place, *thing, *created};
}

// Success means the statement ran, not that it changed a row: moving or deleting a thing that has
// no placement also returns success.
Status Write(db::Pool& pool, db::Tx* tx, const char* sql, const std::vector<db::Param>& params) {
  auto rows = db::Run(pool, tx, sql, params);
  if (!rows) return fail(rows.error());
  return {};
}

}  // namespace

Status PlaceThingRepository::Add(const models::AddPlaceThingRequest& req, db::Tx* tx) const {
  return Write(db, tx, kAdd, {db::P(req.PlaceID), db::P(req.ThingID)});
}

Status PlaceThingRepository::DeleteThing(std::int64_t thingId, db::Tx* tx) const {
  return Write(db, tx, kDeleteThing, {db::P(thingId)});
}

Result<PlaceThing> PlaceThingRepository::GetByThingID(std::int64_t thingId) const {
  auto rows = db.Query(kGetByThingID, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, Scan);
}

Result<std::vector<std::int64_t>> PlaceThingRepository::LockByPlaceID(std::int64_t placeId, db::Tx& tx) const {
  auto rows = tx.Query(kLockByPlaceID, {db::P(placeId)});
  if (!rows) return fail(rows.error());
  std::vector<std::int64_t> ids;
  ids.reserve(static_cast<std::size_t>(rows->size()));
  for (int i = 0; i < rows->size(); ++i) {
    auto id = rows->int64(i, 0);
    if (!id) return fail(id.error());
    ids.push_back(*id);
  }
  return ids;
}

Status PlaceThingRepository::UpdatePlace(const models::UpdatePlaceThingRequest& req, db::Tx* tx) const {
  return Write(db, tx, kUpdatePlace, {db::P(req.PlaceID), db::P("NOW()"), db::P(req.ThingID)});
}

}  // namespace nookery
