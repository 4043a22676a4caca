#include "repositories/find_repository.hpp"

#include <string_view>

#include "repositories/place_repository.hpp"
#include "repositories/tag_row.hpp"

namespace nookery {
namespace {

// The query's words, folded as the stored texts are (nookery_fold, migration 5), joined into
// text search queries: every word anywhere (any), every word in the title (weight A), every word
// in the title, tags or path (A or B). A word is the start of a word, or the whole word when the
// query is one word of one or two letters ("AA" must not find "Aardvark"). Folding leaves only
// letters, digits and single spaces, so a word cannot carry text search syntax, and %, _ and the
// backslash are separators like any punctuation. The handler admits at most ten words by its own count;
// the database's count is capped the same way.
#define NOOKERY_FIND_QUERIES                                                                            \
  "q AS (SELECT nookery_fold($1) AS folded, nookery_squash($1) AS squashed), "                          \
  "w AS (SELECT u.word, count(*) OVER () AS n FROM q, unnest(string_to_array(nullif(q.folded, ''), ' ')) " \
  "WITH ORDINALITY AS u(word, k) WHERE u.k <= 10), "                                                    \
  "e AS (SELECT quote_literal(word) || ':' || CASE WHEN n = 1 AND length(word) < 3 THEN '' ELSE '*' END " \
  "AS lexeme FROM w), "                                                                                 \
  "qs AS (SELECT string_agg(lexeme || 'ABCD', ' & ')::tsquery AS every, "                               \
  "string_agg(lexeme || 'A', ' & ')::tsquery AS in_title, "                                             \
  "string_agg(lexeme || 'AB', ' & ')::tsquery AS near FROM e) "

// Rank: 0 the title is the query (letters and digits alike), 1 it starts with the query, 2 every
// word is in the title (or the title holds the query's letters and digits in a row), 3 every
// word is in the title, tags or path, 4 some only in the description. Ties: newest change
// first, then the id, so pages never overlap. Only the page's rows are read from the things.
constexpr const char* kThings =
    "WITH " NOOKERY_FIND_QUERIES
    ", ranked AS (SELECT s.thing_id AS id, s.updated_at, CASE WHEN s.title_squashed = q.squashed THEN 0 "
    "WHEN s.title_squashed LIKE q.squashed || '%' THEN 1 WHEN s.words @@ qs.in_title "
    "OR (length(q.squashed) >= 3 AND s.title_squashed LIKE '%' || q.squashed || '%') THEN 2 "
    "WHEN s.words @@ qs.near THEN 3 ELSE 4 END AS rank "
    "FROM thing_search s, q, qs WHERE s.words @@ qs.every "
    "OR (length(q.squashed) >= 3 AND s.title_squashed LIKE '%' || q.squashed || '%')) "
    "SELECT total.n, page.* FROM (SELECT count(*) AS n FROM ranked) total LEFT JOIN LATERAL ("
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, pt.place_id "
    "FROM (SELECT id, rank, updated_at FROM ranked ORDER BY rank, updated_at DESC, id DESC "
    "LIMIT $2 OFFSET $3) r JOIN thing t ON t.id = r.id JOIN place_thing pt ON pt.thing_id = t.id "
    "ORDER BY r.rank, r.updated_at DESC, r.id DESC) page ON true";

// Rank as for things: 0 equal, 1 starts with, 2 every word in the title, 3 some in the path.
constexpr const char* kPlaces =
    "WITH " NOOKERY_FIND_QUERIES
    ", ranked AS (SELECT s.place_id AS id, s.updated_at, CASE WHEN s.title_squashed = q.squashed THEN 0 "
    "WHEN s.title_squashed LIKE q.squashed || '%' THEN 1 WHEN s.words @@ qs.in_title "
    "OR (length(q.squashed) >= 3 AND s.title_squashed LIKE '%' || q.squashed || '%') THEN 2 ELSE 3 END "
    "AS rank FROM place_search s, q, qs WHERE s.words @@ qs.every "
    "OR (length(q.squashed) >= 3 AND s.title_squashed LIKE '%' || q.squashed || '%')) "
    "SELECT total.n, page.* FROM (SELECT count(*) AS n FROM ranked) total LEFT JOIN LATERAL ("
    "SELECT p.id, p.parent_id, p.title, p.created_at, p.updated_at "
    "FROM (SELECT id, rank, updated_at FROM ranked ORDER BY rank, updated_at DESC, id DESC "
    "LIMIT $2 OFFSET $3) r JOIN place p ON p.id = r.id "
    "ORDER BY r.rank, r.updated_at DESC, r.id DESC) page ON true";
#undef NOOKERY_FIND_QUERIES

// The typo fallback compares the whole folded query with the folded titles by trigrams (the
// best matching stretch of the title counts), at the session's threshold (db/exec.cpp).
constexpr const char* kThingsLike =
    "WITH q AS (SELECT nookery_fold($1) AS folded), "
    "ranked AS (SELECT s.thing_id AS id, s.updated_at, word_similarity(q.folded, s.title_folded) AS alike "
    "FROM q, thing_search s WHERE q.folded <% s.title_folded) "
    "SELECT total.n, page.* FROM (SELECT count(*) AS n FROM ranked) total LEFT JOIN LATERAL ("
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, pt.place_id "
    "FROM (SELECT id, alike, updated_at FROM ranked ORDER BY alike DESC, updated_at DESC, id DESC "
    "LIMIT $2 OFFSET $3) r JOIN thing t ON t.id = r.id JOIN place_thing pt ON pt.thing_id = t.id "
    "ORDER BY r.alike DESC, r.updated_at DESC, r.id DESC) page ON true";
constexpr const char* kPlacesLike =
    "WITH q AS (SELECT nookery_fold($1) AS folded), "
    "ranked AS (SELECT s.place_id AS id, s.updated_at, word_similarity(q.folded, s.title_folded) AS alike "
    "FROM q, place_search s WHERE q.folded <% s.title_folded) "
    "SELECT total.n, page.* FROM (SELECT count(*) AS n FROM ranked) total LEFT JOIN LATERAL ("
    "SELECT p.id, p.parent_id, p.title, p.created_at, p.updated_at "
    "FROM (SELECT id, alike, updated_at FROM ranked ORDER BY alike DESC, updated_at DESC, id DESC "
    "LIMIT $2 OFFSET $3) r JOIN place p ON p.id = r.id "
    "ORDER BY r.alike DESC, r.updated_at DESC, r.id DESC) page ON true";

constexpr const char* kTagsOf =
    "SELECT g.id, g.title, g.style, g.created_at, g.updated_at, tt.thing_id FROM thing_tag tt "
    "JOIN tag g ON g.id = tt.tag_id WHERE tt.thing_id = ANY ($1::bigint[])";


// Columns after the total: id, title, description, created_at, updated_at, place_id.
Result<Thing> ScanThing(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 1);
  auto created = rows.time(i, 4);
  auto updated = rows.time(i, 5);
  auto place = rows.int64(i, 6);
  if (!id) return fail(id.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  if (!place) return fail(place.error());
  return Thing{.ID = *id,
               .PlaceID = *place,
               .Title = std::string(rows.text(i, 2)),
               .Description = std::string(rows.text(i, 3)),
               .CreatedAt = *created,
               .UpdatedAt = *updated};
}

// Columns after the total: id, parent_id, title, created_at, updated_at.
Result<Place> ScanPlace(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 1);
  auto parent = rows.optInt64(i, 2);
  auto created = rows.time(i, 4);
  auto updated = rows.time(i, 5);
  if (!id) return fail(id.error());
  if (!parent) return fail(parent.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  return Place{.ID = *id,
               .Title = std::string(rows.text(i, 3)),
               .ParentID = *parent,
               .CreatedAt = *created,
               .UpdatedAt = *updated};
}

// The first column is the total on every row; a page past the end is one row of it alone.
template <class Scan>
auto ReadPage(const db::Rows& rows, Scan scan) -> Result<Found<typename decltype(scan(rows, 0))::value_type>> {
  Found<typename decltype(scan(rows, 0))::value_type> out;
  if (rows.empty()) return out;
  auto total = rows.int64(0, 0);
  if (!total) return fail(total.error());
  out.total = *total;
  for (int i = 0; i < rows.size(); ++i) {
    if (rows.isNull(i, 1)) continue;
    auto hit = scan(rows, i);
    if (!hit) return fail(hit.error());
    out.hits.push_back(std::move(*hit));
  }
  return out;
}

std::vector<db::Param> Params(const std::string& query, FindPage page) {
  return {db::P(query), db::P(page.limit), db::P(page.offset)};
}

Result<Found<Thing>> ReadThings(const db::Rows& rows) {
  return ReadPage(rows, ScanThing);
}

Result<Found<Place>> ReadPlaces(const db::Rows& rows) {
  return ReadPage(rows, ScanPlace);
}

Result<std::vector<ThingTag>> ReadTags(const db::Rows& rows) {
  return ScanAll(rows, [](const db::Rows& r, int i) -> Result<ThingTag> {
    auto tag = ScanTag(r, i);
    auto thing = r.int64(i, 5);
    if (!tag) return fail(tag.error());
    if (!thing) return fail(thing.error());
    return ThingTag{.tag = std::move(*tag), .ThingID = *thing};
  });
}

}  // namespace

Result<Found<Thing>> FindRepository::Things(const std::string& query, FindPage page) const {
  auto rows = db.Query(kThings, Params(query, page));
  if (!rows) return fail(rows.error());
  return ReadThings(*rows);
}

Later<Found<Place>> FindRepository::SendPlaces(const std::string& query, FindPage page) const {
  return {db.Send(kPlaces, Params(query, page)), ReadPlaces};
}

Result<Found<Thing>> FindRepository::ThingsLike(const std::string& query, FindPage page) const {
  auto rows = db.Query(kThingsLike, Params(query, page));
  if (!rows) return fail(rows.error());
  return ReadThings(*rows);
}

Later<Found<Place>> FindRepository::SendPlacesLike(const std::string& query, FindPage page) const {
  return {db.Send(kPlacesLike, Params(query, page)), ReadPlaces};
}

Later<std::vector<ThingTag>> FindRepository::SendTagsOf(const std::vector<std::int64_t>& thingIds) const {
  return {db.Send(kTagsOf, {db::P(thingIds)}), ReadTags};
}

Result<std::vector<PlaceStep>> FindRepository::WithAncestors(const std::vector<std::int64_t>& placeIds) const {
  return PlacesWithAncestors(db, placeIds);
}

}  // namespace nookery
