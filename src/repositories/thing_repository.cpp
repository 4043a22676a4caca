#include "repositories/thing_repository.hpp"

namespace nookery {
namespace {

constexpr const char* kGet =
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN "
    "place_thing p "
    "ON p.thing_id = t.id WHERE id = $1";
constexpr const char* kGetByPlaceID =
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN "
    "place_thing p "
    "ON p.thing_id = t.id WHERE p.place_id = $1 ORDER BY t.updated_at DESC";
// Case-insensitive, and е and ё count as one letter: both sides are lowered (as ILIKE does) and
// have ё written as е. The trigram indexes of migration 3 are on exactly these expressions.
// Planned for each pattern: one plan for all patterns would scan every thing.
constexpr db::PlannedPerRun kSearch{
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN "
    "place_thing p "
    "ON p.thing_id = t.id WHERE translate(lower(t.title), 'ё', 'е') LIKE translate(lower($1), 'ё', 'е') "
    "OR translate(lower(t.description), 'ё', 'е') LIKE translate(lower($2), 'ё', 'е') "
    "ORDER BY t.updated_at DESC"};
// UNION (not UNION ALL) so the walk ends even on a cycle written outside the service. The walk's
// ids reach the listing as one array: the planner then sizes the listing as a few places' rows
// and probes the place_id index, where a join with the walk (guessed at hundreds of places) had
// it read whole tables. The walk itself probes place_parent_id_idx (migration 4).
constexpr const char* kGetAllByPlaceID =
    "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION SELECT p.id, "
    "p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id ) "
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, pt.place_id FROM place_thing pt JOIN "
    "thing t ON t.id = pt.thing_id WHERE pt.place_id = ANY (ARRAY(SELECT id FROM cte)) ORDER BY t.updated_at "
    "DESC";
constexpr const char* kAdd = "INSERT INTO thing (title,description) VALUES ($1,$2) RETURNING id";
constexpr const char* kUpdate =
    "UPDATE thing SET title = $1, description = $2, updated_at = $3 WHERE id = $4";
constexpr const char* kDelete = "DELETE FROM thing WHERE id = $1";
// FOR UPDATE (not NO KEY UPDATE): it also waits out, and holds off, the key-share locks that
// inserting a row that refers to the thing takes.
constexpr const char* kLockForDeletion = "SELECT id FROM thing WHERE id = $1 FOR UPDATE";
// In id order, as the placements are then locked.
constexpr const char* kLockForDeletionByPlaceID =
    "SELECT id FROM thing WHERE id IN (SELECT thing_id FROM place_thing WHERE place_id = $1) ORDER BY id "
    "FOR UPDATE";

// Columns: id, title, description, created_at, updated_at, place_id.
Result<Thing> Scan(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 0);
  auto created = rows.time(i, 3);
  auto updated = rows.time(i, 4);
  auto place = rows.int64(i, 5);
  if (!id) return fail(id.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  if (!place) return fail(place.error());
  Thing t;
  t.ID = *id;
  t.Title = std::string(rows.text(i, 1));
  t.Description = std::string(rows.text(i, 2));
  t.CreatedAt = *created;
  t.UpdatedAt = *updated;
  t.PlaceID = *place;
  return t;
}

template <class Statement>
Result<std::vector<Thing>> List(db::Pool& pool, Statement sql, const std::vector<db::Param>& params) {
  auto rows = pool.Query(sql, params);
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, Scan);
}

}  // namespace

Result<std::int64_t> ThingRepository::Add(const models::AddThingRequest& req, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kAdd, {db::P(req.Title), db::P(req.Description)});
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail(Error::noRows());
  return rows->int64(0, 0);
}

Status ThingRepository::Delete(std::int64_t id, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kDelete, {db::P(id)});
  if (!rows) return fail(rows.error());
  return {};
}

Result<Thing> ThingRepository::Get(std::int64_t id) const {
  auto rows = db.Query(kGet, {db::P(id)});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, Scan);
}

Result<std::vector<Thing>> ThingRepository::GetAllByPlaceID(std::int64_t placeId) const {
  return List(db, kGetAllByPlaceID, {db::P(placeId)});
}

Result<std::vector<Thing>> ThingRepository::GetByPlaceID(std::int64_t placeId) const {
  return List(db, kGetByPlaceID, {db::P(placeId)});
}

Result<std::vector<Thing>> ThingRepository::Search(const std::string& text) const {
  // The text goes in as it is: the search endpoint admits only letters, digits and spaces.
  const std::string pattern = "%" + text + "%";
  return List(db, kSearch, {db::P(pattern), db::P(pattern)});
}

Status ThingRepository::LockForDeletion(std::int64_t id, db::Tx& tx) const {
  auto rows = tx.Query(kLockForDeletion, {db::P(id)});
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail(Error::noRows());
  return {};
}

Status ThingRepository::LockForDeletionByPlaceID(std::int64_t placeId, db::Tx& tx) const {
  auto rows = tx.Query(kLockForDeletionByPlaceID, {db::P(placeId)});
  if (!rows) return fail(rows.error());
  return {};
}

Status ThingRepository::Update(const models::UpdateThingRequest& req, db::Tx* tx) const {
  auto rows =
      db::Run(db, tx, kUpdate, {db::P(req.Title), db::P(req.Description), db::P("NOW()"), db::P(req.ID)});
  if (!rows) return fail(rows.error());
  return {};
}

}  // namespace nookery
