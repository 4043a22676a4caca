#include "repositories/thing_tag_repository.hpp"

#include "repositories/tag_row.hpp"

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
// The walk itself probes place_parent_id_idx (migration 4). Each tag comes once, with the ids of
// the listed things that carry it: a listing holds few tags many times over, and a row per
// attachment would send (and have us read) the same tag again for every thing.
constexpr const char* kGetByPlaceID =
    "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION SELECT p.id, "
    "p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id ) "
    "SELECT t.id, t.title, t.style, t.created_at, t.updated_at, g.thing_ids FROM (SELECT tt.tag_id, "
    "array_agg(tt.thing_id) AS thing_ids FROM thing_tag tt WHERE tt.thing_id = ANY (ARRAY(SELECT pt.thing_id "
    "FROM place_thing pt WHERE pt.place_id = ANY (ARRAY(SELECT id FROM cte)))) GROUP BY tt.tag_id) g "
    "JOIN tag t ON t.id = g.tag_id ORDER BY t.updated_at DESC";

// Columns of the subtree's tags: the five tag columns, then the things' ids. Each id gives one
// row of the list, in the order of the tags and then of the ids: newest change first, as a row
// per attachment sorted by the tag's updated_at would come.
Result<std::vector<ThingTag>> ScanGrouped(const db::Rows& rows) {
  // Every row's ids first, so that the list is allocated once.
  std::vector<std::int64_t> ids;
  std::vector<std::size_t> ends;  // per row: the end of its ids
  ends.reserve(static_cast<std::size_t>(rows.size()));
  for (int i = 0; i < rows.size(); ++i) {
    if (auto st = rows.int64Array(i, 5, ids); !st) return fail(st.error());
    ends.push_back(ids.size());
  }
  std::vector<ThingTag> out;
  out.reserve(ids.size());
  std::size_t from = 0;
  for (int i = 0; i < rows.size(); ++i) {
    auto tag = ScanTag(rows, i);
    if (!tag) return fail(tag.error());
    const std::size_t to = ends[static_cast<std::size_t>(i)];
    for (; from < to; ++from) out.push_back(ThingTag{*tag, ids[from]});
  }
  return out;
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
  return ScanGrouped(*rows);
}

Later<std::vector<ThingTag>> ThingTagRepository::SendGetByPlaceID(std::int64_t placeId) const {
  return {db.Send(kGetByPlaceID, {db::P(placeId)}), ScanGrouped};
}

}  // namespace nookery
