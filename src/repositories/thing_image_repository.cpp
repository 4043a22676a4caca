#include "repositories/thing_image_repository.hpp"

namespace nookery {
namespace {

constexpr const char* kAdd = "INSERT INTO thing_image (thing_id,image) VALUES ($1,$2)";
constexpr const char* kGet = "SELECT id, image, thing_id, created_at FROM thing_image WHERE id = $1";
constexpr const char* kGetByThingID =
    "SELECT id, image, thing_id, created_at FROM thing_image WHERE thing_id = $1 ORDER BY created_at DESC";
// UNION (not UNION ALL) so the walk ends even on a cycle written outside the service. The walk's
// ids reach the placements as one array, and the placed things' ids the pictures as another: the
// planner then sizes each step as a few rows and probes its index, where a join with the walk
// (guessed at hundreds of places) had it read whole tables. A thing has one placement, so no
// picture comes twice. The walk itself probes place_parent_id_idx (migration 4).
constexpr const char* kGetByPlaceID =
    "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION SELECT p.id, "
    "p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id ) "
    "SELECT ti.id, ti.image, ti.thing_id, ti.created_at FROM thing_image ti WHERE ti.thing_id = ANY "
    "(ARRAY(SELECT pt.thing_id FROM place_thing pt WHERE pt.place_id = ANY (ARRAY(SELECT id FROM cte)))) "
    "ORDER BY ti.created_at DESC";
constexpr const char* kDelete = "DELETE FROM thing_image WHERE id = $1";
constexpr const char* kDeleteByThingIDs =
    "DELETE FROM thing_image WHERE thing_id = ANY ($1::bigint[]) RETURNING id, image, thing_id, created_at";

Result<Image> Scan(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 0);
  auto thing = rows.optInt64(i, 2);
  auto created = rows.time(i, 3);
  if (!id) return fail(id.error());
  if (!thing) return fail(thing.error());
  if (!created) return fail(created.error());
  Image img;
  img.ID = *id;
  img.Image = std::string(rows.text(i, 1));
  img.ThingID = *thing;
  img.CreatedAt = *created;
  return img;
}

}  // namespace

Status ThingImageRepository::Add(const models::AddThingImageRequest& req, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kAdd, {db::P(req.ThingID), db::P(req.Image)});
  if (!rows) return fail(rows.error());
  return {};
}

Status ThingImageRepository::Delete(std::int64_t id, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kDelete, {db::P(id)});
  if (!rows) return fail(rows.error());
  return {};
}

Result<std::vector<Image>> ThingImageRepository::DeleteByThingIDs(const std::vector<std::int64_t>& thingIds,
                                                                 db::Tx& tx) const {
  auto rows = tx.Query(kDeleteByThingIDs, {db::P(thingIds)});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, Scan);
}

Result<Image> ThingImageRepository::Get(std::int64_t id) const {
  auto rows = db.Query(kGet, {db::P(id)});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, Scan);
}

Result<std::vector<Image>> ThingImageRepository::GetByPlaceID(std::int64_t placeId) const {
  auto rows = db.Query(kGetByPlaceID, {db::P(placeId)});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, Scan);
}

Later<std::vector<Image>> ThingImageRepository::SendGetByPlaceID(std::int64_t placeId) const {
  return {db.Send(kGetByPlaceID, {db::P(placeId)}), [](const db::Rows& rows) { return ScanAll(rows, Scan); }};
}

Result<std::vector<Image>> ThingImageRepository::GetByThingID(std::int64_t thingId) const {
  auto rows = db.Query(kGetByThingID, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, Scan);
}

}  // namespace nookery
