#include "repositories/thing_tag_repository.hpp"

namespace nookery {
namespace {

// The (thing_id, tag_id) key makes a second attachment of the same pair a no-op.
constexpr const char* kAdd = "INSERT INTO thing_tag (thing_id,tag_id) VALUES ($1,$2) ON CONFLICT DO NOTHING";
constexpr const char* kDelete = "DELETE FROM thing_tag WHERE thing_id = $1 AND tag_id = $2";
constexpr const char* kDeleteByTagID = "DELETE FROM thing_tag WHERE tag_id = $1";
constexpr const char* kDeleteByThingID = "DELETE FROM thing_tag WHERE thing_id = $1";
// UNION (not UNION ALL) so the walk ends even on a cycle written outside the service. The walk's
// ids reach the placements as one array, and the placed things' ids the tag rows as another: the
// planner then sizes each step as a few rows and probes its index, where a join with the walk
// (guessed at hundreds of places) had it read whole tables; and the outer join of two tables is
// quicker to plan, which every run does. A thing has one placement, so no thing comes twice.
// The walk itself probes place_parent_id_idx (migration 4).
constexpr const char* kGetByPlaceID =
    "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION SELECT p.id, "
    "p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id ) "
    "SELECT t.id, t.title, t.style, t.created_at, t.updated_at, tt.thing_id FROM thing_tag tt "
    "JOIN tag t ON t.id = tt.tag_id WHERE tt.thing_id = ANY (ARRAY(SELECT pt.thing_id FROM place_thing pt "
    "WHERE pt.place_id = ANY (ARRAY(SELECT id FROM cte)))) ORDER BY t.updated_at DESC";

// Columns: the five tag columns, then thing_id.
Result<ThingTag> Scan(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 0);
  auto created = rows.time(i, 3);
  auto updated = rows.time(i, 4);
  auto thing = rows.int64(i, 5);
  if (!id) return fail(id.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  if (!thing) return fail(thing.error());
  return ThingTag{Tag{*id, std::string(rows.text(i, 1)), std::string(rows.text(i, 2)), *created, *updated},
                  *thing};
}

Status Write(db::Pool& pool, db::Tx* tx, const char* sql, const std::vector<db::Param>& params) {
  auto rows = db::Run(pool, tx, sql, params);
  if (!rows) return fail(rows.error());
  return {};
}

}  // namespace

Status ThingTagRepository::Add(const models::AddThingTagRequest& req, db::Tx* tx) const {
  return Write(db, tx, kAdd, {db::P(req.ThingID), db::P(req.TagID)});
}

Status ThingTagRepository::Delete(const models::DeleteThingTagRequest& req, db::Tx* tx) const {
  return Write(db, tx, kDelete, {db::P(req.ThingID), db::P(req.TagID)});
}

Status ThingTagRepository::DeleteByTagID(std::int64_t tagId, db::Tx* tx) const {
  return Write(db, tx, kDeleteByTagID, {db::P(tagId)});
}

Status ThingTagRepository::DeleteByThingID(std::int64_t thingId, db::Tx* tx) const {
  return Write(db, tx, kDeleteByThingID, {db::P(thingId)});
}

Result<std::vector<ThingTag>> ThingTagRepository::GetByPlaceID(std::int64_t placeId) const {
  auto rows = db.Query(kGetByPlaceID, {db::P(placeId)});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, Scan);
}

Later<std::vector<ThingTag>> ThingTagRepository::SendGetByPlaceID(std::int64_t placeId) const {
  return {db.Send(kGetByPlaceID, {db::P(placeId)}), [](const db::Rows& rows) { return ScanAll(rows, Scan); }};
}

}  // namespace nookery
