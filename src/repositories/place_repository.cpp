#include "repositories/place_repository.hpp"

namespace nookery {
namespace {

constexpr const char* kGetAll = "SELECT id, parent_id, title, created_at, updated_at FROM place";
// UNION ends the walk on a cycle written outside the service.
constexpr const char* kWithAncestors =
    "WITH RECURSIVE up (id, parent_id, title) AS (SELECT id, parent_id, title FROM place "
    "WHERE id = ANY ($1::bigint[]) UNION SELECT p.id, p.parent_id, p.title FROM place p "
    "JOIN up ON p.id = up.parent_id) SELECT id, parent_id, title FROM up";
constexpr const char* kGetNested =
    "SELECT id, parent_id, title, created_at, updated_at FROM place WHERE parent_id = $1";
constexpr const char* kGet = "SELECT id, parent_id, title, created_at, updated_at FROM place WHERE id = $1";
constexpr const char* kAdd = "INSERT INTO place (title,parent_id) VALUES ($1,$2) RETURNING id";
constexpr const char* kUpdate = "UPDATE place SET title = $1, parent_id = $2, updated_at = $3 WHERE id = $4";
constexpr const char* kDelete = "DELETE FROM place WHERE id = $1";
// FOR UPDATE (not NO KEY UPDATE): it also waits out, and holds off, the key-share locks that
// inserting or moving a row that refers to the place takes.
constexpr const char* kLockForDeletion = "SELECT id FROM place WHERE id = $1 FOR UPDATE";
constexpr const char* kHasNested = "SELECT 1 FROM place WHERE parent_id = $1 LIMIT 1";
// Any fixed key will do: it only has to be the same for every move.
constexpr const char* kLockTree = "SELECT pg_advisory_xact_lock(7316001)";
// $2 lies in the subtree of $1 exactly when $1 is among the ancestors of $2 (or $2 itself): the
// walk goes up from $2, one primary-key probe per level, instead of down through the whole
// subtree of $1. UNION (not UNION ALL) so it ends even on a cycle written outside the service.
constexpr const char* kInSubtree =
    "WITH RECURSIVE up (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $2 "
    "UNION SELECT p.id, p.parent_id FROM place p JOIN up ON p.id = up.parent_id) "
    "SELECT 1 FROM up WHERE id = $1";

Result<Place> Scan(const db::Rows& rows, int i) {
  Place p;
  auto id = rows.int64(i, 0);
  auto parent = rows.optInt64(i, 1);
  auto created = rows.time(i, 3);
  auto updated = rows.time(i, 4);
  if (!id) return fail(id.error());
  if (!parent) return fail(parent.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  p.ID = *id;
  p.ParentID = *parent;
  p.Title = std::string(rows.text(i, 2));
  p.CreatedAt = *created;
  p.UpdatedAt = *updated;
  return p;
}

}  // namespace

Result<std::int64_t> PlaceRepository::Add(const models::AddPlaceRequest& req, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kAdd, {db::P(req.Title), db::P(req.ParentID)});
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail(Error::noRows());
  return rows->int64(0, 0);
}

Status PlaceRepository::Delete(std::int64_t id, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kDelete, {db::P(id)});
  if (!rows) return fail(rows.error());
  return {};
}

Result<Place> PlaceRepository::Get(std::int64_t id) const {
  auto rows = db.Query(kGet, {db::P(id)});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, Scan);
}

Result<std::vector<Place>> PlaceRepository::GetAll() const {
  auto rows = db.Query(kGetAll, {});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, Scan);
}

Result<std::vector<Place>> PlaceRepository::GetNestedPlaces(std::int64_t parentId) const {
  auto rows = db.Query(kGetNested, {db::P(parentId)});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, Scan);
}

Status PlaceRepository::Update(const models::UpdatePlaceRequest& req, db::Tx* tx) const {
  auto rows =
      db::Run(db, tx, kUpdate, {db::P(req.Title), db::P(req.ParentID), db::P("NOW()"), db::P(req.ID)});
  if (!rows) return fail(rows.error());
  return {};
}

Status PlaceRepository::LockTree(db::Tx& tx) const {
  auto rows = tx.Query(kLockTree, {});
  if (!rows) return fail(rows.error());
  return {};
}

Status PlaceRepository::LockForDeletion(std::int64_t id, db::Tx& tx) const {
  auto rows = tx.Query(kLockForDeletion, {db::P(id)});
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail(Error::noRows());
  return {};
}

Result<bool> PlaceRepository::HasNested(std::int64_t id, db::Tx& tx) const {
  auto rows = tx.Query(kHasNested, {db::P(id)});
  if (!rows) return fail(rows.error());
  return !rows->empty();
}

Result<bool> PlaceRepository::IsInSubtree(std::int64_t placeId, std::int64_t candidate, db::Tx& tx) const {
  auto rows = tx.Query(kInSubtree, {db::P(placeId), db::P(candidate)});
  if (!rows) return fail(rows.error());
  return !rows->empty();
}

Result<std::vector<PlaceStep>> PlacesWithAncestors(db::Pool& pool, const std::vector<std::int64_t>& placeIds) {
  if (placeIds.empty()) return std::vector<PlaceStep>{};
  auto rows = pool.Query(kWithAncestors, {db::P(placeIds)});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, [](const db::Rows& r, int i) -> Result<PlaceStep> {
    auto id = r.int64(i, 0);
    auto parent = r.optInt64(i, 1);
    if (!id) return fail(id.error());
    if (!parent) return fail(parent.error());
    return PlaceStep{.ID = *id, .ParentID = *parent, .Title = std::string(r.text(i, 2))};
  });
}

}  // namespace nookery
