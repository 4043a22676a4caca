#include "repositories/place_image_repository.hpp"

namespace nookery {
namespace {

constexpr const char* kAdd = "INSERT INTO place_image (place_id,image) VALUES ($1,$2)";
constexpr const char* kGet = "SELECT id, image, place_id, created_at FROM place_image WHERE id = $1";
// UNION (not UNION ALL) so the walk ends even on a cycle written outside the service. The walk's
// ids reach the listing as one array: the planner then sizes the listing as a few places' rows
// and probes the place_id index, where a join with the walk (guessed at hundreds of places) had
// it read whole tables. The walk itself probes place_parent_id_idx (migration 4).
constexpr const char* kGetByPlaceID =
    "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION SELECT p.id, "
    "p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id ) "
    "SELECT pi.id, pi.image, pi.place_id, pi.created_at FROM place_image pi WHERE pi.place_id = ANY "
    "(ARRAY(SELECT id FROM cte)) ORDER BY pi.created_at DESC";
constexpr const char* kDelete = "DELETE FROM place_image WHERE id = $1";
constexpr const char* kDeleteByPlaceID =
    "DELETE FROM place_image WHERE place_id = $1 RETURNING id, image, place_id, created_at";

Result<Image> Scan(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 0);
  auto place = rows.optInt64(i, 2);
  auto created = rows.time(i, 3);
  if (!id) return fail(id.error());
  if (!place) return fail(place.error());
  if (!created) return fail(created.error());
  Image img;
  img.ID = *id;
  img.Image = std::string(rows.text(i, 1));
  img.PlaceID = *place;
  img.CreatedAt = *created;
  return img;
}

}  // namespace

Status PlaceImageRepository::Add(const models::AddPlaceImageRequest& req, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kAdd, {db::P(req.PlaceID), db::P(req.Image)});
  if (!rows) return fail(rows.error());
  return {};
}

Status PlaceImageRepository::Delete(std::int64_t id, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kDelete, {db::P(id)});
  if (!rows) return fail(rows.error());
  return {};
}

Result<std::vector<Image>> PlaceImageRepository::DeleteByPlaceID(std::int64_t placeId, db::Tx& tx) const {
  auto rows = tx.Query(kDeleteByPlaceID, {db::P(placeId)});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, Scan);
}

Result<Image> PlaceImageRepository::Get(std::int64_t id) const {
  auto rows = db.Query(kGet, {db::P(id)});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, Scan);
}

Result<std::vector<Image>> PlaceImageRepository::GetByPlaceID(std::int64_t placeId) const {
  auto rows = db.Query(kGetByPlaceID, {db::P(placeId)});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, Scan);
}

}  // namespace nookery
